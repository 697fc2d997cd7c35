// The machine window's menu shortcuts act from the first key in a new window, before any
// menu was opened, and a key that belongs to a command never reaches the machine, also
// while the command is disabled.
#include "app/shell/QNBMainMenu.h"

#include <gtest/gtest.h>

#include <QTest>

#include <algorithm>

#include <QMenu>
#include <QMenuBar>

#include "app/config/QNBDiskPanels.h"
#include "app/shell/QNBActions.h"
#include "app/screen/AppleIIScreenView.h"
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

std::string Joined(const std::vector<std::string>& calls)
{
    std::string text;
    for (const std::string& call : calls)
        text += call + "\n";
    return text;
}

bool Logged(const std::vector<std::string>& calls, const std::string& prefix)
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
        {Qt::Key_R, "Reset presses RESET", [&] { return Logged(kit.log->Calls(), "PressReset control=1"); }},
        // Copy is disabled while the screen shows no picture yet: its key goes nowhere.
        {Qt::Key_C, "Copy does nothing", [] { return true; }},
        // Last: a frozen machine takes no keys at all.
        {Qt::Key_F, "Freeze freezes", [&] { return DocumentTestKit::Fake(*document).IsFrozen(); }},
    };
    for (const Case& c : cases) {
        QTest::keyClick(view, c.key, kCtrlShift);
        EXPECT_TRUE(TestApplication::ProcessEventsUntil(c.done, 1000)) << c.what << "\n" << Joined(kit.log->Calls());
        EXPECT_FALSE(Logged(kit.log->Calls(), "EnterCharacter")) << c.what << ": its key was typed into the machine";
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
