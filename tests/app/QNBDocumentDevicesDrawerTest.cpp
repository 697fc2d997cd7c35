// The devices drawer of a machine window as its user meets it: a button of its own for
// every device, whole and inside the drawer, after the first build, after a restart that
// adds or removes devices, after the window changes size and after the drawer moves to
// another edge; and its buttons leave the keyboard with the machine.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDockWidget>
#include <QMainWindow>
#include <QMenu>
#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

#include "app/config/AppleIIDevicesView.h"
#include "app/config/QNBDiskDriveButton.h"
#include "app/printers/QNBSerialPipeFolder.h"
#include "app/printers/QNBSerialPortButton.h"
#include "app/screen/AppleIIScreenView.h"
#include "cards/AIICardType.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/Fixtures.h"

using quenby::test::DocumentTestKit;
using quenby::test::MachineWithDrives;
using quenby::test::OpenFakeWith;
using quenby::test::TestTempDir;

namespace fs = std::filesystem;

namespace {

const char* const kEdgeNames[] = {"left", "bottom", "right", "top"};

// A machine with that many device buttons: two drives per card (Disk II cards from slot
// 6 down, hard disks in slot 7), and the cassette recorder for an odd count.
QNBConfiguration DrawerMachine(int devices)
{
    QNBConfiguration configuration = devices < 2   ? MachineWithDrives({})
                                     : devices < 4 ? MachineWithDrives({6})
                                     : devices < 6 ? MachineWithDrives({6}, {7})
                                     : devices < 8 ? MachineWithDrives({5, 6}, {7})
                                                   : MachineWithDrives({4, 5, 6}, {7});
    configuration.FixedDevice(0).SetDeviceType(devices % 2 ? QNBDeviceCassette : QNBDeviceNone);
    return configuration;
}

AppleIIDevicesView& DevicesView(QNBDocument& document)
{
    return *dynamic_cast<AppleIIDevicesView*>(document.devicesView());
}

// Runs the event loop until the window, its drawer and the drawer's buttons keep their
// places: a resize reaches the drawer's layout, which may have the buttons placed again.
void Settle(QNBDocument& document)
{
    auto places = [&document] {
        std::vector<QRect> rects{document.mainWindow()->geometry(), document.devicesDrawer()->geometry(),
                                 document.devicesView()->geometry()};
        for (QWidget* button : DevicesView(document).deviceButtons())
            rects.push_back(button->geometry());
        return rects;
    };
    std::vector<QRect> before = places();
    for (int steady = 0, passes = 0; steady < 3 && passes < 200; ++passes) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        const std::vector<QRect> now = places();
        steady = now == before ? steady + 1 : 0;
        before = now;
    }
}

std::string Place(const QRect& rect)
{
    return std::to_string(rect.x()) + "," + std::to_string(rect.y()) + " " + std::to_string(rect.width()) + "x" +
           std::to_string(rect.height());
}

// Every device has its own button: shown, whole inside the drawer and the window, over no
// other button and none of the media buttons.
void ExpectAWholeButtonForEachDevice(QNBDocument& document, int devices, const std::string& what)
{
    Settle(document);
    QMainWindow* window = document.mainWindow();
    QDockWidget* drawer = document.devicesDrawer();
    AppleIIDevicesView& view = DevicesView(document);
    ASSERT_TRUE(drawer->isVisible()) << what;
    const std::vector<QWidget*> buttons = view.deviceButtons();
    EXPECT_EQ(int(buttons.size()), devices) << what;
    std::vector<QRect> taken;
    for (QWidget* media : view.mediaView()->findChildren<QWidget*>())
        taken.emplace_back(media->mapTo(window, QPoint(0, 0)), media->size());
    const QRect inDrawer = drawer->geometry().intersected(window->rect());
    for (size_t i = 0; i < buttons.size(); ++i) {
        const QRect place(buttons[i]->mapTo(window, QPoint(0, 0)), buttons[i]->size());
        const std::string which = what + ": button " + std::to_string(i) + " at " + Place(place) + " in a drawer at " +
                                  Place(drawer->geometry()) + " of a window of " + Place(window->rect());
        EXPECT_TRUE(buttons[i]->isVisibleTo(window)) << which;
        EXPECT_TRUE(inDrawer.contains(place)) << which;
        for (const QRect& other : taken)
            EXPECT_FALSE(place.intersects(other)) << which << " covers " << Place(other);
        taken.push_back(place);
    }
}

// The named pipes of a serial card, in the test's own folder.
std::string PipesFolder() { return QNBSerialPipeFolder::FileURLForPath((TestTempDir() / "pipes").string() + "/"); }

void SetDrawerEdge(int edge) { UserDefaults::Standard().setInteger(kDevicesDrawerEdgeKey, edge); }

// The window as a user resizes it by hand: narrower or wider along the drawer's edge.
void ResizeAlongTheDrawer(QNBDocument& document, int edge, int length)
{
    QMainWindow* window = document.mainWindow();
    const bool column = edge == 0 || edge == 2;
    window->resize(column ? window->width() : length, column ? length : window->height());
}

void SavePicture(QNBDocument& document, const std::string& name)
{
    fs::create_directories(QUENBY_TEST_PICTURES);
    const fs::path path = fs::path(QUENBY_TEST_PICTURES) /
                          ("devices-drawer-" + name + "-" + QGuiApplication::platformName().toStdString() + ".png");
    document.mainWindow()->grab().save(QString::fromStdString(path.string()));
}

// What the machine's keyboard received, as text ("EnterCharacter 80", ...).
std::vector<std::string> Typed(const quenby::test::CallLog& log)
{
    std::vector<std::string> typed;
    for (const std::string& call : log.Calls())
        if (call.rfind("EnterCharacter", 0) == 0 || call.rfind("EnterKey", 0) == 0)
            typed.push_back(call);
    return typed;
}

// Types a line into the window as the window system delivers keys: to an open menu, else
// to the widget that holds the keyboard. A menu the keys opened is closed again.
void TypeLine(QWidget& window, const std::string& line)
{
    for (char c : line)
        QTest::keyClick(window.windowHandle(), c);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QApplication::processEvents();
    if (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
}

std::vector<std::string> AsTyped(const std::string& line)
{
    std::vector<std::string> calls;
    for (char c : line + "\r")
        calls.push_back("EnterCharacter " + std::to_string(int(c)));
    return calls;
}

} // namespace

TEST(QNBDocumentDevicesDrawer, EveryDeviceKeepsAWholeButtonOfItsOwnOnEveryEdgeThroughRestartsAndResizes)
{
    DocumentTestKit kit;
    for (int edge = 0; edge < 4; ++edge) {
        SetDrawerEdge(edge);
        std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, DrawerMachine(1));
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        const std::string side = kEdgeNames[edge];
        ExpectAWholeButtonForEachDevice(*document, 1, side + ", first build");
        const bool column = edge == 0 || edge == 2;
        for (int devices = 1; devices <= 8; ++devices) {
            const std::string what = side + ", " + std::to_string(devices) + " devices";
            document->newConfiguration(DrawerMachine(devices), true);
            ExpectAWholeButtonForEachDevice(*document, devices, what + ", rebuilt by the sheet");
            document->OnRestart();
            ExpectAWholeButtonForEachDevice(*document, devices, what + ", restarted");
            for (int length : column ? std::vector<int>{420, 260, 1000} : std::vector<int>{600, 340, 1300}) {
                ResizeAlongTheDrawer(*document, edge, length);
                const std::string resized = what + ", window resized to " + std::to_string(length);
                ExpectAWholeButtonForEachDevice(*document, devices, resized);
            }
            // Display > Normal Screen: the window takes the drawer's lines beside the screen.
            document->SetScreenSize(2);
            ExpectAWholeButtonForEachDevice(*document, devices, what + ", normal screen");
            EXPECT_EQ(Place(document->appleIIScreenView()->rect()), "0,0 572x396") << what << ", normal screen";
        }
        // Fewer devices again: the drawer gives back the lines it no longer needs.
        document->newConfiguration(DrawerMachine(1), true);
        ExpectAWholeButtonForEachDevice(*document, 1, side + ", back to one device");
        EXPECT_EQ(column ? DevicesView(*document).width() : DevicesView(*document).height(),
                  column ? AppleIIDevicesView::getOneColumnViewWidth() : AppleIIDevicesView::getOneRowViewHeight())
            << side;

        // The preferences move the drawer; the next machine has it on the new edge.
        const int next = (edge + 1) % 4;
        document->newConfiguration(DrawerMachine(7), true);
        SetDrawerEdge(next);
        document->OnRestart();
        static constexpr Qt::DockWidgetArea kAreas[] = {Qt::LeftDockWidgetArea, Qt::BottomDockWidgetArea,
                                                        Qt::RightDockWidgetArea, Qt::TopDockWidgetArea};
        EXPECT_EQ(document->mainWindow()->dockWidgetArea(document->devicesDrawer()), kAreas[next]) << side;
        ExpectAWholeButtonForEachDevice(*document, 7, side + ", moved to the " + kEdgeNames[next] + " edge");
        document->close();
    }
}

TEST(QNBDocumentDevicesDrawerSlow, AIIPlusWithTwoHardDisksAndASerialCardShowsEachDeviceAfterItsRestart)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    fs::create_directories(AppFolders::ROMFolder());
    fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2plus.rom", fs::copy_options::overwrite_existing);
    // File > New Apple II Plus, below the window.
    UserDefaults::Standard().setInteger(kStartupActionKey, 1);
    SetDrawerEdge(1);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    ExpectAWholeButtonForEachDevice(*document, 4, "a new II Plus");

    // The sheet: a ProDOS hard-disk card in slot 7 with a hard disk on both connections, a
    // Super Serial Card in slot 2 on the named pipes; Restart.
    QNBConfiguration configuration = *document->configuration();
    configuration.SetSlotContents(7, AIICardProdosBlockDev);
    for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection)
        configuration.SlotDevice(7, connection).SetDeviceType(QNBDeviceHardDisk);
    configuration.SetSlotContents(2, AIICardSuperSerial);
    configuration.SlotDevice(2, 0).SetDeviceType(QNBDeviceSerial);
    configuration.SlotDevice(2, 0).SetOption("CfgSerialPortName", KXPlistValue(PipesFolder()));
    document->newConfiguration(configuration, true);
    ASSERT_TRUE(document->computer());
    ExpectAWholeButtonForEachDevice(*document, 7, "restarted with the hard disks and the serial card");
    // Slot 7's first drive, where Disks > Insert Hard Disk puts a volume, has its button.
    std::vector<int> tags;
    for (QWidget* button : DevicesView(*document).deviceButtons())
        if (auto* hardDisk = qobject_cast<QNBHardDiskDriveButton*>(button))
            tags.push_back(hardDisk->tag());
    EXPECT_EQ(tags, (std::vector<int>{71, 72}));
    SavePicture(*document, "restarted");

    document->OnRestart();
    ExpectAWholeButtonForEachDevice(*document, 7, "Machine > Restart");
    document->SetScreenSize(2);
    ExpectAWholeButtonForEachDevice(*document, 7, "Display > Normal Screen");
    SavePicture(*document, "normal-screen");
    ResizeAlongTheDrawer(*document, 1, 420);
    ExpectAWholeButtonForEachDevice(*document, 7, "narrowed by hand");
    SavePicture(*document, "narrowed");
    for (int edge : {2, 0, 3}) {
        SetDrawerEdge(edge);
        document->OnRestart();
        ExpectAWholeButtonForEachDevice(*document, 7, std::string("on the ") + kEdgeNames[edge] + " edge");
        SavePicture(*document, kEdgeNames[edge]);
    }
}

TEST(QNBDocumentDevicesDrawer, TheRS232ButtonsMenuLeavesTheKeyboardWithTheMachine)
{
    DocumentTestKit kit;
    QNBConfiguration configuration = MachineWithDrives({});
    configuration.SetSlotContents(2, AIICardSuperSerial);
    configuration.SlotDevice(2, 0).SetDeviceType(QNBDeviceSerial);
    configuration.SlotDevice(2, 0).SetOption("CfgSerialPortName", KXPlistValue(PipesFolder()));
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, configuration);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QMainWindow* window = document->mainWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    document->appleIIScreenView()->setFocus();
    QNBSerialPortButton* button = nullptr;
    for (QWidget* child : DevicesView(*document).deviceButtons())
        if (auto* serial = qobject_cast<QNBSerialPortButton*>(child))
            button = serial;
    ASSERT_TRUE(button);
    auto option = [&document](const char* key) {
        std::optional<KXPlistValue> value = document->configuration()->SlotDevice(2, 0).GetOption(key);
        return value && value->boolean() && *value->boolean();
    };
    auto openMenu = [&] {
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        return TestApplication::ProcessEventsUntil([&] { return QApplication::activePopupWidget() == button->Menu(); });
    };

    // Escape closes the menu: the line goes to the machine, the configuration stays as it was.
    kit.log->Clear();
    ASSERT_TRUE(openMenu());
    QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([] { return !QApplication::activePopupWidget(); }));
    TypeLine(*window, "PRINT 1");
    EXPECT_EQ(Typed(*kit.log), AsTyped("PRINT 1"));
    EXPECT_FALSE(option("CfgSerialForceDSROn"));
    EXPECT_FALSE(option("CfgSerialForceCTSOn"));
    EXPECT_FALSE(document->isDocumentReallyEdited());

    // An item chosen: that one setting changes, and the next line goes to the machine too.
    kit.log->Clear();
    ASSERT_TRUE(openMenu());
    QMenu* menu = button->Menu();
    QAction* forceCTS = nullptr;
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromStdString(LocalizedText("SerialPortMenuForceCTS")))
            forceCTS = action;
    ASSERT_TRUE(forceCTS);
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(forceCTS).center());
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([] { return !QApplication::activePopupWidget(); }));
    TypeLine(*window, "PRINT 2");
    EXPECT_EQ(Typed(*kit.log), AsTyped("PRINT 2"));
    EXPECT_TRUE(option("CfgSerialForceCTSOn"));
    EXPECT_FALSE(option("CfgSerialForceDSROn"));
    EXPECT_TRUE(document->isDocumentReallyEdited());
}
