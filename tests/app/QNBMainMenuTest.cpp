// The machine window's menu shortcuts act from the first key in a new window, before any
// menu was opened, and a key that belongs to a command never reaches the machine, also
// while the command is disabled.
#include "app/shell/QNBMainMenu.h"

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

#include <QApplication>
#include <QMenu>
#include <QMenuBar>

#include "app/config/QNBDiskPanels.h"
#include "app/shell/QNBActions.h"
#include "app/screen/AppleIIScreenView.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"

using quenby::test::DocumentTestKit;
using quenby::test::MachineWithDrives;
using quenby::test::OpenFakeWith;

namespace {

// The disk panels: which kind of drive a panel was asked for; the panel is cancelled.
class ShortcutTestPanels : public IDiskPanelChooser {
public:
    ShortcutTestPanels() { DiskPanelChoosers::Install(this); }
    ~ShortcutTestPanels() override { DiskPanelChoosers::Install(nullptr); }
    void runOpenPanel(QWidget*, const QNBConfiguration&, int deviceType, bool, QNBDiskOpenCompletion completion) override
    {
        asked.push_back(deviceType);
        completion(0, {});
    }
    void runSavePanel(QWidget*, const QNBConfiguration&, int deviceType, QNBDiskSaveCompletion completion) override
    {
        asked.push_back(deviceType);
        completion(0, {});
    }
    std::vector<int> asked;
};

std::string MainMenuTestJoined(const std::vector<std::string>& calls)
{
    std::string text;
    for (const std::string& call : calls)
        text += call + "\n";
    return text;
}

bool MainMenuTestLogged(const std::vector<std::string>& calls, const std::string& prefix)
{
    return std::any_of(calls.begin(), calls.end(), [&](const std::string& call) { return call.rfind(prefix, 0) == 0; });
}

} // namespace

TEST(QNBMainMenu, ShortcutsActFromTheFirstKeyAndTheirKeysNeverReachTheMachine)
{
    DocumentTestKit kit;
    ShortcutTestPanels panels;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    AppleIIScreenView* view = document->appleIIScreenView();
    view->setFocus();
    constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

    // No menu has been opened: the window was made before its machine.
    struct Case {
        Qt::Key key;
        const char* what;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {Qt::Key_O, "Insert Diskette asks for a diskette",
         [&] { return panels.asked == std::vector<int>{QNBDeviceDiskII}; }},
        {Qt::Key_R, "Reset presses RESET", [&] { return MainMenuTestLogged(kit.log->Calls(), "PressReset control=1"); }},
        // Copy is disabled while the screen shows no picture yet: its key goes nowhere.
        {Qt::Key_C, "Copy does nothing", [] { return true; }},
        // Last: a frozen machine takes no keys at all.
        {Qt::Key_F, "Freeze freezes", [&] { return DocumentTestKit::Fake(*document).IsFrozen(); }},
    };
    for (const Case& c : cases) {
        QTest::keyClick(view, c.key, kCtrlShift);
        EXPECT_TRUE(TestApplication::ProcessEventsUntil(c.done, 1000)) << c.what << "\n" << MainMenuTestJoined(kit.log->Calls());
        EXPECT_FALSE(MainMenuTestLogged(kit.log->Calls(), "EnterCharacter")) << c.what << ": its key was typed into the machine";
    }
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

TEST(QNBMainMenu, TheCapsLockItemIsTickedWhileLowerCaseTypingIsOff)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QAction* capsLock = nullptr;
    QMenu* machineMenu = nullptr;
    for (QAction* top : document->appleIIScreenView()->window()->findChild<QMenuBar*>()->actions())
        for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>{})
            if (ActionItemOf(*item).action == "OnCanEnterLowercase") {
                capsLock = item;
                machineMenu = top->menu();
            }
    ASSERT_TRUE(capsLock);
    EXPECT_EQ(capsLock->text(), QString("Caps Lock"));
    for (bool lowercase : {true, false}) {
        DocumentTestKit::Fake(*document).canEnterLowercase = lowercase;
        ValidateMenu(*machineMenu, document.get());
        EXPECT_EQ(capsLock->isChecked(), !lowercase) << "lower-case typing " << (lowercase ? "on" : "off");
    }
}

namespace {

// The Disks menu's eject submenu, found by its command.
QMenu* EjectMenu(QNBDocument& document)
{
    for (QAction* top : document.appleIIScreenView()->window()->findChild<QMenuBar*>()->actions())
        for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>{})
            if (ActionItemOf(*item).action == "OnEjectDisk")
                return item->menu();
    return nullptr;
}

// Each item of a menu as the user reads it, with the drive its tag names.
std::vector<std::pair<QString, int>> MainMenuTestItems(QMenu& menu)
{
    std::vector<std::pair<QString, int>> items;
    for (QAction* item : menu.actions())
        items.emplace_back(item->text(), ActionItemOf(*item).tag);
    return items;
}

} // namespace

// Every drive that holds a disk has its item, which ejects it as the drive's button in the
// devices drawer does: a disk of the configuration asks first. Ctrl+Shift+J opens the list
// over the screen with its first item chosen, and Return ejects that one.
TEST(QNBMainMenu, TheDisksMenuEjectsEachDriveThatHoldsADiskAsItsButtonDoes)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({6}, {7}));
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    AppleIIScreenView* view = document->appleIIScreenView();
    QMenu* eject = EjectMenu(*document);
    ASSERT_TRUE(eject);
    QMenu* disks = qobject_cast<QMenu*>(eject->menuAction()->associatedObjects().value(0));
    ASSERT_TRUE(disks);
    constexpr Qt::KeyboardModifiers kCtrlShift = Qt::ControlModifier | Qt::ShiftModifier;

    // Nothing to eject: the item is grey, and its key opens nothing.
    ValidateMenu(*disks, document.get());
    EXPECT_FALSE(eject->menuAction()->isEnabled());
    view->setFocus();
    QTest::keyClick(view, Qt::Key_J, kCtrlShift);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    const std::string diskette = quenby::test::MakeSizedFile("Work & Play.dsk", 143360).string();
    const std::string hardDisk = quenby::test::MakeSizedFile("BIG.hdv", 1600 * 512).string();
    document->insertDisketteInDefaultDrive(diskette);
    document->insertHardDiskInDefaultDrive(hardDisk);
    document->makeDiskPartOfConfiguration(diskette, 6, 0);
    ValidateMenu(*disks, document.get());
    EXPECT_TRUE(eject->menuAction()->isEnabled());
    emit eject->aboutToShow();
    const std::vector<std::pair<QString, int>> both = {{"Slot 7, drive 1: BIG", 71},
                                                       {"Slot 6, drive 1: Work && Play", 61}};
    EXPECT_EQ(MainMenuTestItems(*eject), both);

    // The diskette is part of the configuration: the eject asks, and No keeps it.
    QAction* disketteItem = eject->actions().at(1);
    for (bool yes : {false, true}) {
        kit.alerts.Clear();
        kit.alerts.chooseFirstButton = yes;
        disketteItem->trigger();
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u) << yes;
        EXPECT_EQ(kit.alerts.Alerts()[0].request.text, Format(LocalizedFormat("ConfirmRemoveDiskFromConfig"), diskette));
        EXPECT_EQ(document->hasInsertedDiskette(diskette), !yes);
    }
    EXPECT_FALSE(document->configuration()->SlotDevice(6, 0).GetOption("FixededVolume"));

    // From the keyboard: the list of what is left, its first item chosen.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_J, kCtrlShift);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return QApplication::activePopupWidget() == eject; }, 1000));
    EXPECT_EQ(MainMenuTestItems(*eject), (std::vector<std::pair<QString, int>>{both[0]}));
    EXPECT_EQ(eject->activeAction(), eject->actions().value(0));
    QTest::keyClick(eject, Qt::Key_Return);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !document->hasInsertedHardDisk(hardDisk); }, 1000));
    ValidateMenu(*disks, document.get());
    EXPECT_FALSE(eject->menuAction()->isEnabled());
    EXPECT_FALSE(MainMenuTestLogged(kit.log->Calls(), "EnterCharacter")) << "the key was typed into the machine";
}
