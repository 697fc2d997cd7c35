#include "app/config/QNBGCConfigWindowController.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QHeaderView>

#include <functional>
#include <optional>

#include "app/config/QNBGameControlManager.h"
#include "libs/gamecontroller/KXGCConfigurationManager.h"
#include "libs/gamecontroller/KXGCHIDManager.h"
#include "libs/gamecontroller/KXHIDDevice.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/app/GamePadTestSupport.h"
#include "tests/app/TestApplication.h"
#include "tests/gamecontroller/FakeHIDPlatform.h"
#include "tests/gamecontroller/TestHelpers.h"

using namespace joyvane::test;
using Window = QNBGCConfigWindowController;
using GCConfigWindowStrings = std::vector<std::string>;
using GCConfigWindowDict = KXGCPropertyList::Dictionary;

namespace {

// The manager delivering on the main thread, as in the application.
struct GCConfigWindowRig : GamePadRig {
    GCConfigWindowRig() : GamePadRig(Loop::Qt) {}
};

std::string IndexText(const QModelIndex& index) { return index.data().toString().toStdString(); }

// A table's row count and its selected row's text.
std::string Rows(const QTableView* table)
{
    std::string text = std::to_string(table->model()->rowCount());
    const QModelIndexList selected = table->selectionModel()->selectedRows();
    for (const QModelIndex& row : selected)
        text += " at " + IndexText(row);
    return text;
}

// The window as the user sees it, in one line.
std::string GCConfigWindowShown(const Window& window)
{
    std::string text = "devices:";
    const QListView* list = window.connectedDevicesView();
    for (int item = 0; item < list->model()->rowCount(); ++item) {
        const QModelIndex index = list->model()->index(item, 0);
        text += " " + IndexText(index) + (list->selectionModel()->isSelected(index) ? "*" : "");
    }
    text += "; elements: " + Rows(window.gamePadElementsTable());
    text += "; actions: " + Rows(window.appleIIActionsTable());
    const bool mapping[] = {!window.elementMappingText()->isHidden(), !window.linkButton()->isHidden(),
                            !window.actionMappingText()->isHidden()};
    if (!mapping[0] && !mapping[1] && !mapping[2]) {
        text += "; mapping hidden";
    } else if (mapping[0] && mapping[1] && mapping[2]) {
        const QPushButton* link = window.linkButton();
        text += "; " + window.elementMappingText()->text().toStdString() + " [" + link->text().toStdString() + " " +
                std::to_string(link->property("tag").toInt()) + (link->isEnabled() ? "" : " off") + "] " +
                window.actionMappingText()->text().toStdString();
    } else {
        text += "; mapping partly shown";
    }
    const QCheckBox* reverse = window.reverseDirectionChoice();
    if (!reverse->isHidden())
        text += std::string("; reverse ") + (reverse->isChecked() ? "on" : "off") +
                (reverse->isEnabled() ? "" : " disabled");
    const bool calibrate = window.calibrateButton()->isEnabled();
    const bool reset = window.resetToDefaultsButton()->isEnabled();
    text += calibrate == reset ? (calibrate ? "; device buttons on" : "; device buttons off") : "; device buttons differ";
    return text;
}

// Picks the row showing the text, as a click would.
void GCConfigWindowSelect(QTableView* table, const std::string& text)
{
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QModelIndex index = table->model()->index(row, 0);
        if (IndexText(index) == text) {
            table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    ADD_FAILURE() << "no row " << text;
}

void SelectElement(Window& window, const std::string& name) { GCConfigWindowSelect(window.gamePadElementsTable(), name); }
void SelectAction(Window& window, const std::string& name) { GCConfigWindowSelect(window.appleIIActionsTable(), name); }

} // namespace

TEST(QNBGCConfigWindowController, WhatTheWindowShowsAndDoes)
{
    TestApplication application;
    struct Case {
        const char* what;
        int controllers; // connected before the window opens
        std::function<void(GCConfigWindowRig&, Window&)> act;
        const char* shown;
    };
    const auto none = [](GCConfigWindowRig&, Window&) {};
    const Case cases[] = {
        {"no controller", 0, none, "devices:; elements: 0; actions: 0; mapping hidden; device buttons off"},
        {"two controllers: the first is chosen", 2, none,
         "devices: Pad* Pad; elements: 10; actions: 9; mapping hidden; device buttons on"},
        {"a linked stick shows its action, to unlink", 1, [](GCConfigWindowRig&, Window& w) { SelectElement(w, "X"); },
         "devices: Pad*; elements: 10 at X; actions: 9 at Paddle 0; X [Unlink 2] Paddle 0; reverse off; "
         "device buttons on"},
        {"another paddle for it, to link", 1,
         [](GCConfigWindowRig&, Window& w) {
             SelectElement(w, "X");
             SelectAction(w, "Paddle 3");
         },
         "devices: Pad*; elements: 10 at X; actions: 9 at Paddle 3; X [Link 1] Paddle 3; reverse off disabled; "
         "device buttons on"},
        {"a button cannot drive a paddle", 1,
         [](GCConfigWindowRig&, Window& w) {
             SelectElement(w, "Button 1");
             SelectAction(w, "Paddle 0");
         },
         "devices: Pad*; elements: 10 at Button 1; actions: 9 at Paddle 0; Button 1 [Link 1 off] Paddle 0; "
         "device buttons on"},
        {"a button can press another push button", 1,
         [](GCConfigWindowRig&, Window& w) {
             SelectElement(w, "Button 1");
             SelectAction(w, "Pause / Resume");
         },
         "devices: Pad*; elements: 10 at Button 1; actions: 9 at Pause / Resume; Button 1 [Link 1] Pause / Resume; "
         "device buttons on"},
        {"linking replaces the button's link", 1,
         [](GCConfigWindowRig&, Window& w) {
             SelectElement(w, "Button 1");
             SelectAction(w, "Push Button 2");
             w.linkButton()->click();
             SelectElement(w, "Button 2");
             SelectElement(w, "Button 1");
         },
         "devices: Pad*; elements: 10 at Button 1; actions: 9 at Push Button 2; Button 1 [Unlink 2] Push Button 2; "
         "device buttons on"},
        {"unlinking leaves the button without action", 1,
         [](GCConfigWindowRig&, Window& w) {
             SelectElement(w, "Button 1");
             w.linkButton()->click();
             SelectElement(w, "Button 2");
             SelectElement(w, "Button 1");
         },
         "devices: Pad*; elements: 10 at Button 1; actions: 9; mapping hidden; device buttons on"},
        {"a reversed stick", 1,
         [](GCConfigWindowRig&, Window& w) {
             SelectElement(w, "Y");
             w.reverseDirectionChoice()->click();
             SelectElement(w, "X");
             SelectElement(w, "Y");
         },
         "devices: Pad*; elements: 10 at Y; actions: 9 at Paddle 1; Y [Unlink 2] Paddle 1; reverse on; "
         "device buttons on"},
        {"reset to defaults undoes links and clears the tables", 1,
         [](GCConfigWindowRig&, Window& w) {
             SelectElement(w, "X");
             SelectAction(w, "Paddle 3");
             w.linkButton()->click();
             w.resetToDefaultsButton()->click();
             EXPECT_EQ(Rows(w.gamePadElementsTable()) + " " + Rows(w.appleIIActionsTable()), "10 9");
             SelectElement(w, "X");
         },
         "devices: Pad*; elements: 10 at X; actions: 9 at Paddle 0; X [Unlink 2] Paddle 0; reverse off; "
         "device buttons on"},
        {"the first report of a stick picks nothing", 1, [](GCConfigWindowRig& r, Window&) { r.Send(r.pads[0], GamePadRig::kY, 127); },
         "devices: Pad*; elements: 10; actions: 9; mapping hidden; device buttons on"},
        {"its next report picks it", 1,
         [](GCConfigWindowRig& r, Window&) {
             r.Send(r.pads[0], GamePadRig::kY, 127);
             r.Send(r.pads[0], GamePadRig::kY, -127);
         },
         "devices: Pad*; elements: 10 at Y; actions: 9 at Paddle 1; Y [Unlink 2] Paddle 1; reverse off; "
         "device buttons on"},
        {"a pressed button picks itself at once", 1, [](GCConfigWindowRig& r, Window&) { r.Send(r.pads[0], GamePadRig::kButton1 + 2, 1); },
         "devices: Pad*; elements: 10 at Button 3; actions: 9 at Push Button 2; Button 3 [Unlink 2] Push Button 2; "
         "device buttons on"},
        {"the controller not chosen picks nothing", 2,
         [](GCConfigWindowRig& r, Window&) {
             r.Send(r.PadOfItem(1), GamePadRig::kButton1, 1);
             r.Send(r.PadOfItem(1), GamePadRig::kX, 127);
             r.Send(r.PadOfItem(1), GamePadRig::kX, -127);
         },
         "devices: Pad* Pad; elements: 10; actions: 9; mapping hidden; device buttons on"},
        {"plugged in while open: listed and chosen", 0, [](GCConfigWindowRig& r, Window&) { r.Connect("New Pad"); },
         "devices: New Pad*; elements: 10; actions: 9; mapping hidden; device buttons on"},
        {"the only one unplugged: as if there had been none", 1,
         [](GCConfigWindowRig& r, Window& w) {
             SelectElement(w, "X");
             r.Disconnect(r.pads[0]);
         },
         "devices:; elements: 0; actions: 0; mapping hidden; device buttons off"},
        {"a controller without a name", 0, [](GCConfigWindowRig& r, Window&) { r.Connect(std::nullopt); },
         "devices: Unnamed Gamepad*; elements: 10; actions: 9; mapping hidden; device buttons on"},
    };
    for (const Case& c : cases) {
        GCConfigWindowRig rig;
        for (int i = 0; i < c.controllers; ++i)
            rig.Connect();
        // Raw values flow while the window runs; here the test switches them on itself.
        rig.manager->hidManager().setReportRawValues(true);
        Window window(*rig.manager);
        ASSERT_TRUE(window.window()) << c.what;
        c.act(rig, window);
        EXPECT_EQ(GCConfigWindowShown(window), c.shown) << c.what;
    }
}

TEST(QNBGCConfigWindowController, ActionsAreListedByStoredName)
{
    TestApplication application;
    GCConfigWindowRig rig;
    rig.Connect();
    Window window(*rig.manager);
    ASSERT_TRUE(window.window());
    GCConfigWindowStrings names;
    const QAbstractItemModel* actions = window.appleIIActionsTable()->model();
    for (int row = 0; row < actions->rowCount(); ++row)
        names.push_back(IndexText(actions->index(row, 0)));
    EXPECT_EQ(names, (GCConfigWindowStrings{"Paddle 0", "Push Button 0", "Paddle 1", "Push Button 1", "Paddle 2", "Push Button 2",
                              "Paddle 3", "Pause / Resume", "Pause and Configure"}));
    EXPECT_EQ(window.gamePadElementsTable()->property("tag").toInt(), Window::kElementsTableTag);
    EXPECT_EQ(window.appleIIActionsTable()->verticalHeader()->defaultSectionSize(), Window::kRowHeight);
}

TEST(QNBGCConfigWindowController, CalibrationRunsWhileItsAlertIsUp)
{
    TestApplication application;
    // Notes what Joyvane was doing while the alert was up.
    class CalibrationAlerts : public RecordingAlertPresenter {
    public:
        KXGCHIDManager* hid = nullptr;
        std::string during;
        bool RunAlert(const AlertRequest& request) override
        {
            during = std::string(hid->calibrationMode() ? "calibrating" : "idle") + (hid->modalMode() ? ", modal" : "");
            return RecordingAlertPresenter::RunAlert(request);
        }
    } alerts;
    struct Installed {
        explicit Installed(IAlertPresenter* presenter) { AlertPresenters::Install(presenter); }
        ~Installed() { AlertPresenters::Install(nullptr); }
    } installed(&alerts);
    for (const std::optional<std::string>& name : {std::optional<std::string>("Pad"), std::optional<std::string>()}) {
        GCConfigWindowRig rig;
        rig.Connect(name);
        alerts.hid = &rig.manager->hidManager();
        alerts.Clear();
        Window window(*rig.manager);
        ASSERT_TRUE(window.window());
        window.calibrateButton()->click();
        ASSERT_EQ(alerts.Alerts().size(), 1u);
        const AlertRequest request = alerts.Alerts()[0].request;
        EXPECT_EQ(request.title, LocalizedText("GCCalibrationTitle") + " " + name.value_or(""));
        EXPECT_EQ(request.text, LocalizedText("GCCalibrationInfo"));
        EXPECT_EQ(request.style, AlertStyle::Informational);
        EXPECT_EQ(alerts.during, "calibrating, modal");
        EXPECT_FALSE(rig.manager->hidManager().calibrationMode());
        EXPECT_FALSE(rig.manager->hidManager().modalMode());
    }
}

namespace {

QTableView* TableTagged(QWidget* window, int tag)
{
    for (QTableView* table : window->findChildren<QTableView*>())
        if (table->property("tag").toInt() == tag)
            return table;
    return nullptr;
}

QPushButton* GCConfigWindowButtonTitled(QWidget* window, const std::string& key)
{
    for (QPushButton* button : window->findChildren<QPushButton*>())
        if (button->text() == QString::fromStdString(LocalizedText(key)))
            return button;
    return nullptr;
}

// The mapping of the pad's X, Y, Z and first button in a store, Y's direction with it.
std::string Mapping(KXGCConfigurationManager& store, const GCConfigWindowRig& rig)
{
    std::string text;
    for (uint32_t cookie : {GamePadRig::kX, GamePadRig::kY, GamePadRig::kZ, GamePadRig::kButton1}) {
        const auto element = rig.Element(0, cookie);
        text += element->name() + "=" + store.actionString(*element).value_or("-") +
                (store.mustReverseDirection(*element) ? " reversed" : "") + " ";
    }
    return text;
}

} // namespace

TEST(QNBGCConfigWindowController, OKReturnsTheEditedCopyAndCancelNothing)
{
    TestApplication application;
    const std::string stored = "X=paddle3analog Y=paddle1analog Z=paddle2analog Button 1=paddle0button ";
    struct Case {
        const char* what;
        std::function<void(QWidget*)> edit;
        const char* ending; // key of the button that ends the dialog
        const char* returned;
    };
    const auto select = [](QWidget* window, int tag, const std::string& text) { GCConfigWindowSelect(TableTagged(window, tag), text); };
    const auto editLinks = [&](QWidget* window) {
        select(window, Window::kElementsTableTag, "Button 1");
        select(window, Window::kActionsTableTag, "Push Button 2");
        GCConfigWindowButtonTitled(window, "LinkElementToAction")->click();
        select(window, Window::kElementsTableTag, "Z");
        GCConfigWindowButtonTitled(window, "UnlinkElementAndAction")->click();
        select(window, Window::kElementsTableTag, "Y");
        window->findChild<QCheckBox*>()->click();
    };
    const auto reset = [](QWidget* window) { GCConfigWindowButtonTitled(window, "GCResetToDefaultsButton")->click(); };
    const Case cases[] = {
        {"link, unlink, reverse, then Cancel", editLinks, "CancelButtonText", nullptr},
        {"link, unlink, reverse, then OK", editLinks, "OKButtonText",
         "X=paddle3analog Y=paddle1analog reversed Z=- Button 1=paddle2button "},
        {"reset, then Cancel", reset, "CancelButtonText", nullptr},
        {"reset, then OK", reset, "OKButtonText",
         "X=paddle0analog Y=paddle1analog Z=paddle2analog Button 1=paddle0button "},
    };
    for (const Case& c : cases) {
        GCConfigWindowRig rig;
        rig.defaults->values[KXGCConfigurationManager::prefsKey] = GCConfigWindowDict{
            {"1118-654.S0",
             GCConfigWindowDict{{KXGCConfigurationManager::mappingsKey, GCConfigWindowDict{{"10", "paddle3analog"}, {"11", "paddle1analog"}, {"12", "paddle2analog"},
                                        {"20", "paddle0button"}}},
                  {KXGCConfigurationManager::elementSettingsKey,
                   GCConfigWindowDict{{"10", GCConfigWindowDict{}}, {"11", GCConfigWindowDict{}}, {"12", GCConfigWindowDict{}}, {"20", GCConfigWindowDict{}}}}}}};
        rig.Make();
        rig.Connect();
        const auto before = rig.manager->configManager();
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            c.edit(window);
            GCConfigWindowButtonTitled(window, c.ending)->click();
        });
        const auto returned = Window::runConfigurationDialogWithGcManager(*rig.manager);
        EXPECT_EQ(rig.manager->configManager().get(), before.get()) << c.what;
        EXPECT_EQ(Mapping(*before, rig), stored) << c.what;
        if (!c.returned) {
            EXPECT_FALSE(returned) << c.what;
            continue;
        }
        ASSERT_TRUE(returned) << c.what;
        EXPECT_NE(returned.get(), before.get()) << c.what;
        EXPECT_EQ(Mapping(*returned, rig), c.returned) << c.what;
    }
}

TEST(QNBGCConfigWindowController, ReportingIsTheWindowsWhileOpenAndTheManagersAfterEveryWayOut)
{
    TestApplication application;
    struct Case {
        const char* what;
        bool modalBefore;
        std::function<void(QWidget*)> close;
    };
    const Case cases[] = {
        {"OK", false, [](QWidget* w) { GCConfigWindowButtonTitled(w, "OKButtonText")->click(); }},
        {"Cancel", true, [](QWidget* w) { GCConfigWindowButtonTitled(w, "CancelButtonText")->click(); }},
        {"the window closed", false, [](QWidget* w) { w->close(); }},
        {"Escape", false,
         [](QWidget* w) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(w, &escape);
         }},
        {"the application quits", false, [](QWidget*) { QCoreApplication::exit(0); }},
    };
    for (const Case& c : cases) {
        GCConfigWindowRig rig;
        auto pad = rig.Connect();
        RecordingGamePadTarget target;
        ActiveGamePadTarget active(target);
        KXGCHIDManager& hid = rig.manager->hidManager();
        hid.setModalMode(c.modalBefore);
        const auto device = rig.manager->gameDevices().at(0);
        std::string during;
        TestApplication::WhenModalWindowShows([&](QWidget* window) {
            rig.Send(pad, GamePadRig::kX, 127);
            during = std::string(hid.reportRawValues() ? "raw" : "") + (hid.reportMappedValues() ? " mapped" : "") +
                     (hid.modalMode() ? " modal" : "") +
                     (device->isInLimitedVRMode() ? " limited " + std::to_string(device->limitedVRHysteresis()) : "");
            // The stick moved, yet the machine's paddle heard nothing of it.
            EXPECT_TRUE(target.Take().empty()) << c.what;
            c.close(window);
        });
        Window::runConfigurationDialogWithGcManager(*rig.manager);
        EXPECT_EQ(during, "raw modal limited 0.200000") << c.what;
        EXPECT_FALSE(hid.reportRawValues()) << c.what;
        EXPECT_TRUE(hid.reportMappedValues()) << c.what;
        EXPECT_EQ(hid.modalMode(), c.modalBefore) << c.what;
        EXPECT_FALSE(device->isInLimitedVRMode()) << c.what;
        rig.Send(pad, GamePadRig::kX, -127);
        EXPECT_EQ(target.Take(), GCConfigWindowStrings{"analog 0 0"}) << c.what;
    }
    // An application that quit lets no nested loop run until its main loop runs again;
    // give the next test in this process a usable loop.
    QTimer::singleShot(0, [] { QCoreApplication::quit(); });
    QCoreApplication::exec();
}

// The controller's own pause-and-configure button opens the window from inside Joyvane's
// delivery of that button; the window still sees the controller, and afterwards the
// sticks drive the paddles again.
TEST(QNBGCConfigWindowController, OpenedFromTheControllersOwnButton)
{
    TestApplication application;
    GCConfigWindowRig rig;
    auto pad = rig.Connect();
    class Document : public RecordingGamePadTarget {
    public:
        explicit Document(QNBGameControlManager& manager) : mManager(manager) {}
        void onPauseAndConfigure(const QNBGamePadActionSender& sender) override
        {
            if (sender.value() != 0.0 && (mStore = Window::runConfigurationDialogWithGcManager(mManager)))
                mManager.setConfigManager(mStore);
        }
        std::shared_ptr<KXGCConfigurationManager> mStore;

    private:
        QNBGameControlManager& mManager;
    } document(*rig.manager);
    ActiveGamePadTarget active(document);
    std::string picked;
    TestApplication::WhenModalWindowShows([&](QWidget* window) {
        rig.Send(pad, GamePadRig::kButton1 + 2, 1);
        picked = Rows(TableTagged(window, Window::kElementsTableTag));
        GCConfigWindowButtonTitled(window, "OKButtonText")->click();
    });
    rig.Send(pad, GamePadRig::kButton1 + 4, 1);
    EXPECT_EQ(picked, "10 at Button 3");
    ASSERT_TRUE(document.mStore);
    EXPECT_EQ(rig.manager->configManager().get(), document.mStore.get());
    rig.Send(pad, GamePadRig::kX, 127);
    EXPECT_EQ(document.Take(), GCConfigWindowStrings{"analog 0 1"});
}

TEST(QNBGCConfigWindowController, WithoutAWidgetApplicationNothingChanges)
{
    GamePadRig rig; // its own loop: there is no application to run one
    rig.Connect();
    QNBGameControlManager& manager = *rig.manager;
    const auto store = manager.configManager();
    EXPECT_FALSE(Window::runConfigurationDialogWithGcManager(manager));
    KXGCHIDManager& hid = manager.hidManager();
    EXPECT_FALSE(hid.reportRawValues());
    EXPECT_TRUE(hid.reportMappedValues());
    EXPECT_FALSE(hid.modalMode());
    EXPECT_FALSE(manager.gameDevices().at(0)->isInLimitedVRMode());
    EXPECT_EQ(manager.configManager().get(), store.get());
}
