// The keyboard road as the window system delivers it: Qt key events on the screen view,
// and what the machine's keyboard and game port receive.
#include "app/screen/AppleIIScreenView.h"

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QTest>

#include <map>

#include "app/configuration/QNBConfiguration.h"
#include "tests/app/DocumentTestKit.h"

using quenby::test::DocumentTestKit;

namespace {

// What the machine saw: the keys typed and RESET, and the push buttons' changes (every
// modifier change releases the buttons none of whose sources is held, again and again).
std::vector<std::string> MachineInput(const std::vector<std::string>& calls)
{
    // The log is read in call order. For one button, "SetButton 1 0", "SetButton 1 1", "SetButton
    // 1 1" and "SetButton 1 0" leave just the second and the last. Calls that match no prefix
    // here, such as SetAnyKeyDown, are dropped.
    std::vector<std::string> kept;
    std::map<char, char> buttons;
    for (const std::string& call : calls) {
        if (call.rfind("SetButton ", 0) == 0) {
            // The button's digit stands at index 10, right after "SetButton ", and its new state
            // at index 12. A button not met before is entered as released, so a release that comes
            // first is no change. The reference points into the map, so assigning to it updates
            // the stored state.
            char& state = buttons.try_emplace(call[10], '0').first->second;
            if (call[12] != state)
                kept.push_back(call);
            state = call[12];
            continue;
        }
        // None of these names is a prefix of another, so a call is kept at most once, with its
        // arguments.
        for (const char* name : {"EnterCharacter", "EnterKey", "PressReset", "ReleaseReset", "EndPaste"})
            if (call.rfind(name, 0) == 0)
                kept.push_back(call);
    }
    return kept;
}

// Opens a fake document under the given preferences, waits for its machine to be on, and leaves
// the log empty for the test's own key events.
struct ScreenViewKeyboardMachine {
    ScreenViewKeyboardMachine(DocumentTestKit& kit, int model, bool commandIsOpenApple = false)
    {
        // Both preferences are written before the document opens, and even when they are at their
        // defaults, so that a value from an earlier row or test does not carry over.
        UserDefaults::Standard().setInteger(kStartupActionKey, model);
        UserDefaults::Standard().setBool(kCommandKeyIsOpenAppleKey, commandIsOpenApple);
        document = kit.OpenFakeDocument();
        // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed wait is recorded
        // here and construction goes on.
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        view = document->appleIIScreenView();
        kit.log->Clear();
    }
    std::shared_ptr<QNBDocument> document;
    // Borrowed from the document and not deleted here; the tests use it before they close the
    // document.
    AppleIIScreenView* view;
};

} // namespace

TEST(AppleIIScreenViewKeyboard, KeysReachTheMachineAsTheModelTypesThem)
{
    const struct {
        const char* what;
        // In the rows below, 1 is a II Plus and 2 is a IIe.
        int model;
        bool backspaceIsLeftArrow;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // An empty list means that the key must leave no trace in the filtered log, not that the
        // row is unchecked.
        std::vector<std::string> calls;
    } cases[] = {
        {"a letter", 1, false, Qt::Key_A, {}, {"EnterCharacter 97"}},
        {"Control-A", 1, false, Qt::Key_A, Qt::ControlModifier, {"EnterCharacter 1"}},
        {"Tab", 1, false, Qt::Key_Tab, {}, {"EnterCharacter 9"}},
        {"Shift-Tab", 1, false, Qt::Key_Backtab, Qt::ShiftModifier, {"EnterCharacter 9"}},
        {"Return", 1, false, Qt::Key_Return, {}, {"EnterCharacter 13"}},
        {"the keypad's Enter", 1, false, Qt::Key_Enter, Qt::KeypadModifier, {"EnterCharacter 13"}},
        {"Clear", 1, false, Qt::Key_Clear, {}, {"EnterCharacter 27"}},
        {"Escape", 1, false, Qt::Key_Escape, {}, {"EnterCharacter 27"}},
        {"Delete on a IIe", 2, false, Qt::Key_Backspace, {}, {"EnterCharacter 127"}},
        {"Control-Delete on a II Plus is RESET", 1, false, Qt::Key_Backspace, Qt::ControlModifier,
         {"PressReset control=1", "ReleaseReset"}},
        {"Delete as the left arrow", 1, true, Qt::Key_Backspace, {}, {"EnterKey 36 shift=0 control=0"}},
        {"the forward Delete key", 2, false, Qt::Key_Delete, {}, {}},
        {"Control-F12 is RESET on a IIe", 2, false, Qt::Key_F12, Qt::ControlModifier,
         {"PressReset control=1", "ReleaseReset"}},
        {"F12 without Control", 1, false, Qt::Key_F12, {}, {"PressReset control=0", "ReleaseReset"}},
        {"another function key", 2, false, Qt::Key_F3, {}, {}},
        {"up on a II Plus", 1, false, Qt::Key_Up, {}, {}},
        {"up on a IIe", 2, false, Qt::Key_Up, {}, {"EnterKey 48 shift=0 control=0"}},
        {"Shift-left", 1, false, Qt::Key_Left, Qt::ShiftModifier, {"EnterKey 36 shift=1 control=0"}},
        {"right", 1, false, Qt::Key_Right, {}, {"EnterKey 37 shift=0 control=0"}},
    };
    // The rows share this kit and its log; each opens its own machine, whose constructor clears
    // what the row before it logged.
    DocumentTestKit kit;
    for (const auto& c : cases) {
        ScreenViewKeyboardMachine machine(kit, c.model);
        // Set on the open document's configuration, so the setting has to take effect on a machine
        // that is already running.
        machine.document->configuration()->SetBackspaceIsLeftArrow(c.backspaceIsLeftArrow);
        QTest::keyClick(machine.view, c.key, c.modifiers);
        EXPECT_EQ(MachineInput(kit.log->Calls()), c.calls) << c.what;
        machine.document->close();
    }
}

// A paste into a program that never takes its keys would hold the keyboard: Escape ends
// it, and is not typed then. Other keys still go to the keyboard, which drops them.
TEST(AppleIIScreenViewKeyboard, EscapeEndsAPasteInsteadOfBeingTyped)
{
    DocumentTestKit kit;
    ScreenViewKeyboardMachine machine(kit, 2);
    // The cast is unchecked: it relies on the kit's machine having a FakeKeyboardFeed.
    auto* feed = static_cast<quenby::test::FakeKeyboardFeed*>(machine.document->computer()->GetKeyboardFeed());
    feed->pasting = true;
    QTest::keyClick(machine.view, Qt::Key_A);
    QTest::keyClick(machine.view, Qt::Key_Escape);
    // The second Escape shows that the first really ended the paste: it is typed, as 27.
    QTest::keyClick(machine.view, Qt::Key_Escape);
    // The extra parentheses keep the preprocessor from splitting the macro's argument at the
    // commas inside the braces.
    EXPECT_EQ(MachineInput(kit.log->Calls()), (std::vector<std::string>{"EnterCharacter 97", "EndPaste",
                                                                        "EnterCharacter 27"}));
}

TEST(AppleIIScreenViewKeyboard, TheAppleKeysArePushButtons)
{
    const struct {
        const char* what;
        int model;
        bool commandIsOpenApple;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The order matters: for Command-A the button must go down before the letter and come up
        // after it.
        std::vector<std::string> calls;
    } cases[] = {
        {"Option is the IIe's Closed-Apple key", 2, false, Qt::Key_Alt, {}, {"SetButton 1 1", "SetButton 1 0"}},
        {"Command is no key of the IIe's by default", 2, false, Qt::Key_Meta, {}, {}},
        {"Command as the Open-Apple key", 2, true, Qt::Key_Meta, {}, {"SetButton 0 1", "SetButton 0 0"}},
        {"Command on a II Plus", 1, false, Qt::Key_Meta, {}, {"SetButton 0 1", "SetButton 0 0"}},
        // The machine takes Command-A: the letter, typed with Open-Apple held.
        {"Command-A on a IIe", 2, true, Qt::Key_A, Qt::MetaModifier,
         {"SetButton 0 1", "EnterCharacter 97", "SetButton 0 0"}},
    };
    DocumentTestKit kit;
    for (const auto& c : cases) {
        ScreenViewKeyboardMachine machine(kit, c.model, c.commandIsOpenApple);
        // QTest also presses and releases the modifier keys named in the modifiers, which is how
        // the Command-A row gets its two button changes.
        QTest::keyClick(machine.view, c.key, c.modifiers);
        EXPECT_EQ(MachineInput(kit.log->Calls()), c.calls) << c.what;
        machine.document->close();
    }
}

TEST(AppleIIScreenViewKeyboard, AnyKeyDownLastsWhileAKeyIsHeldAndRepeatsDoNotCount)
{
    DocumentTestKit kit;
    ScreenViewKeyboardMachine machine(kit, 2);
    // Events are built by hand because keyClick has no way to set the auto-repeat flag. sendEvent
    // delivers before it returns, so the event can live on the stack.
    auto send = [&](QEvent::Type type, Qt::Key key, const char* text, bool repeat) {
        QKeyEvent event(type, key, Qt::NoModifier, text, repeat);
        QApplication::sendEvent(machine.view, &event);
    };
    send(QEvent::KeyPress, Qt::Key_A, "a", false);
    send(QEvent::KeyPress, Qt::Key_B, "b", false);
    // The window system repeats a held key as a release and a press.
    send(QEvent::KeyRelease, Qt::Key_B, "b", true);
    send(QEvent::KeyPress, Qt::Key_B, "b", true);
    send(QEvent::KeyRelease, Qt::Key_A, "a", false);
    // The count goes 1, 2 with the presses, stays at 2 through the repeat's pair, and drops to 1
    // when A is released.
    EXPECT_EQ(machine.view->numKeysDown(), 1);
    send(QEvent::KeyRelease, Qt::Key_B, "b", false);
    EXPECT_EQ(machine.view->numKeysDown(), 0);
    // The repeat is typed as one, so that it never waits behind unread keys.
    std::vector<std::string> expected = {"SetAnyKeyDown 1", "EnterCharacter 97", "EnterCharacter 98",
                                         "EnterCharacter 98 repeat", "SetAnyKeyDown 0"};
    std::vector<std::string> calls;
    // MachineInput would drop SetAnyKeyDown, so this test filters for itself. One "1" and one "0"
    // must frame the typing, however many keys overlap.
    for (const std::string& call : kit.log->Calls())
        if (call.rfind("Enter", 0) == 0 || call.rfind("SetAnyKeyDown", 0) == 0)
            calls.push_back(call);
    EXPECT_EQ(calls, expected);
}

TEST(AppleIIScreenViewKeyboard, APausedMachineTakesNoKeysButAButtonHeldAcrossThePauseIsReleased)
{
    DocumentTestKit kit;
    ScreenViewKeyboardMachine machine(kit, 2);
    quenby::test::FakeComputer& fake = DocumentTestKit::Fake(*machine.document);
    // The machine learns of this press before the pause, so its button is down when it freezes.
    QTest::keyPress(machine.view, Qt::Key_Alt);
    fake.frozen = true;
    QTest::keyClick(machine.view, Qt::Key_A, Qt::AltModifier);
    QTest::keyRelease(machine.view, Qt::Key_Alt);
    // The view's own button state follows the release during the pause, although the machine has
    // not been told of it yet.
    EXPECT_EQ(machine.view->pbTriggersState(), 0u);
    fake.frozen = false;
    // The next modifier change lets go of the button Option held before the pause.
    QTest::keyClick(machine.view, Qt::Key_Shift);
    // No "EnterCharacter 97" appears: the letter clicked during the pause is lost, not kept for
    // later.
    EXPECT_EQ(MachineInput(kit.log->Calls()), (std::vector<std::string>{"SetButton 1 1", "SetButton 1 0"}));
}

TEST(AppleIIScreenViewKeyboard, MenuShortcutsKeepCtrlShiftWhileCtrlLettersTypeControlCharacters)
{
    DocumentTestKit kit;
    ScreenViewKeyboardMachine machine(kit, 1);
    // The controller is shared and already holds this machine's document, so the test compares
    // against a starting count.
    const size_t before = QNBDocumentController::shared().documents().size();
    QTest::keyClick(machine.view, Qt::Key_N, Qt::ControlModifier);
    // N is the 14th letter, hence control character 14.
    EXPECT_EQ(MachineInput(kit.log->Calls()), std::vector<std::string>{"EnterCharacter 14"});
    EXPECT_EQ(QNBDocumentController::shared().documents().size(), before);
    QTest::keyClick(machine.view, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QNBDocumentController::shared().documents().size(), before + 1) << "New Machine";
}
