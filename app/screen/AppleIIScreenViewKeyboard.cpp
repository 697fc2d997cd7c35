// The screen view's keyboard: host keys to the machine's keyboard. Characters up to 127,
// the control keys, the arrows, DELETE and RESET are typed here; characters above 127 go
// through the language's keyboard table; the modifier keys drive the any-key-down state,
// the shift-key modification and the push buttons (the Apple keys).
#include "app/screen/AppleIIScreenView.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>

#include "app/international/QNBInternational.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"

namespace {

// Indexes of the machine's key table.
constexpr int kLeftArrowKey = 36;
constexpr int kRightArrowKey = 37;
constexpr int kUpArrowKey = 48;
constexpr int kDownArrowKey = 49;

constexpr int kAppleIIe = 2;

bool CommandIsOpenApple()
{
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    return delegate && delegate->useCommandKeyAsOpenApple();
}

} // namespace

bool AppleIIScreenView::machineTakesInput() const
{
    AIIComputer* machine = computer();
    return machine && !machine->IsFrozen() && !mDocument->isInBreak();
}

void AppleIIScreenView::updateKeyState(const QNBKeyEvent& event)
{
    if (!machineTakesInput())
        return;
    AIIKeyboardFeed* feed = computer()->GetKeyboardFeed();
    if (event.type == QNBKeyEvent::KeyDown && !event.isARepeat) {
        if (mNumKeysDown++ == 0 && feed)
            feed->SetAnyKeyDown(true);
    } else if (event.type == QNBKeyEvent::KeyUp) {
        mNumKeysDown = std::max(mNumKeysDown - 1, 0);
        if (mNumKeysDown == 0 && feed)
            feed->SetAnyKeyDown(false);
    }
}

void AppleIIScreenView::keyDown(const QNBKeyEvent& event)
{
    if (!machineTakesInput())
        return;
    updateKeyState(event);
    // A dead key: the input method composes, and its text comes as inputMethodEvent.
    if (event.characters.empty())
        return;
    AIIKeyboardFeed* feed = computer()->GetKeyboardFeed();
    if (!feed)
        return;
    const char16_t c = event.characters[0];
    // Keys typed while a paste is typed are dropped; Escape ends the paste instead, for a
    // program that never takes the pasted keys.
    if (c == kEscapeCharacter && feed->IsPasting()) {
        feed->EndPaste();
        return;
    }
    if (!mCursorHiddenByTyping) {
        mCursorHiddenByTyping = true;
        setCursor(Qt::BlankCursor);
    }
    if (useArrowKeysForGameControl() && !event.isARepeat)
        handleArrowKeyDownForGameControl(c);

    const bool shift = event.modifierFlags & kShiftKeyFlag;
    const bool control = event.modifierFlags & kControlKeyFlag;
    const bool repeat = event.isARepeat;
    const bool isIIe = computer()->GetComputerType() == kAppleIIe;
    switch (c) {
    case kUpArrowCharacter:
        if (isIIe)
            feed->EnterKey(kUpArrowKey, shift, control, repeat);
        break;
    case kDownArrowCharacter:
        if (isIIe)
            feed->EnterKey(kDownArrowKey, shift, control, repeat);
        break;
    case kLeftArrowCharacter: feed->EnterKey(kLeftArrowKey, shift, control, repeat); break;
    case kRightArrowCharacter: feed->EnterKey(kRightArrowKey, shift, control, repeat); break;
    // RESET holds only with Control; on the II and II Plus DELETE sits where RESET was.
    case kF12Character: mDocument->PressReset(shift, control); break;
    case kClearCharacter: feed->EnterCharacter(27, repeat); break;
    case kDeleteCharacter:
        if (mDocument->configuration()->GetBackspaceIsLeftArrow())
            feed->EnterKey(kLeftArrowKey, shift, control, repeat);
        else if (isIIe)
            feed->EnterCharacter(127, repeat);
        else
            mDocument->PressReset(shift, control);
        break;
    default:
        if (event.keyCode == kKeypadEnterKeyCode)
            feed->EnterCharacter(13, repeat);
        else if (c == kBackTabCharacter && shift && !control)
            feed->EnterCharacter(9, repeat);
        else if (c <= 31)
            feed->EnterCharacter(c, repeat);
        else if (!IsFunctionKeyCharacter(c))
            insertText(event.characters);
        break;
    }
}

void AppleIIScreenView::keyUp(const QNBKeyEvent& event)
{
    if (!machineTakesInput())
        return;
    updateKeyState(event);
    if (event.characters.empty())
        return;
    const char16_t c = event.characters[0];
    if (useArrowKeysForGameControl())
        handleArrowKeyUpForGameControl(c);
    AIIKeyboardFeed* feed = computer()->GetKeyboardFeed();
    const bool deleteIsReset = c == kDeleteCharacter && computer()->GetComputerType() != kAppleIIe &&
                               !mDocument->configuration()->GetBackspaceIsLeftArrow();
    if (feed && (c == kF12Character || deleteIsReset))
        mDocument->ReleaseReset();
}

void AppleIIScreenView::flagsChanged(const QNBKeyEvent& event)
{
    const uint32_t flags = event.modifierFlags;
    // Recorded even while the machine takes no input, so that a button held across a
    // pause is released afterwards.
    updateTriggerState(flags);
    mCommandHeld = flags & kCommandKeyFlag;
    if (!machineTakesInput())
        return;
    if (AIIKeyboardFeed* feed = computer()->GetKeyboardFeed(); feed && feed->IsShiftKeyModEnabled()) {
        if (flags & kShiftKeyFlag)
            feed->ShiftKeyDown();
        else
            feed->ShiftKeyUp();
    }
    mMouseEscapeFlag = flags & kCommandKeyFlag;
    const bool isIIe = mDocument->configuration()->GetComputerType() == kAppleIIe;
    if (isIIe) {
        SetPBValues(flags & kOptionKeyFlag, QNBConfiguration::kOptionKey);
        // On the IIe Command presses its button only as the Open-Apple key, or while the
        // arrow keys play the joystick.
        if (CommandIsOpenApple() || useArrowKeysForGameControl())
            SetPBValues(flags & kCommandKeyFlag, QNBConfiguration::kCommandKey);
    }
    SetPBValues(flags & kControlKeyFlag, QNBConfiguration::kControlKey);
    if (!isIIe) {
        SetPBValues(flags & kOptionKeyFlag, QNBConfiguration::kOptionKey);
        SetPBValues(flags & kCommandKeyFlag, QNBConfiguration::kCommandKey);
    }
}

void AppleIIScreenView::onWindowLostKeyStatus()
{
    QNBKeyEvent released;
    released.type = QNBKeyEvent::FlagsChanged;
    flagsChanged(released);
}

// The key's character as a control key: Control with an ASCII character gives its
// control character.
static char16_t KeyEquivalentCharacter(const QNBKeyEvent& event)
{
    char16_t g = event.charactersIgnoringModifiers.empty() ? 0 : event.charactersIgnoringModifiers[0];
    if (g <= 127 && (event.modifierFlags & kControlKeyFlag))
        g = char16_t((g > 95 ? g - 32 : g) & 0xBF);
    return g;
}

bool AppleIIScreenView::claimsShortcut(const QNBKeyEvent& event) const
{
    if (!machineTakesInput())
        return false;
    const uint32_t modifiers = event.modifierFlags & (kShiftKeyFlag | kControlKeyFlag | kOptionKeyFlag | kCommandKeyFlag);
    // Ctrl with a key types a control character; menus use Ctrl+Shift or function keys.
    if (modifiers == kControlKeyFlag)
        return true;
    const char16_t g = KeyEquivalentCharacter(event);
    return (event.modifierFlags & kCommandKeyFlag) && mDocument->configuration()->GetComputerType() == kAppleIIe &&
           CommandIsOpenApple() && g != kF12Character && g != kF5Character;
}

bool AppleIIScreenView::performKeyEquivalent(const QNBKeyEvent& event)
{
    if (!machineTakesInput())
        return false;
    const char16_t g = KeyEquivalentCharacter(event);
    const bool keyDown = event.type == QNBKeyEvent::KeyDown;
    const bool forMachine = mDocument->configuration()->GetComputerType() == kAppleIIe && keyDown &&
                            CommandIsOpenApple() && g != kF12Character && g != kF5Character;
    if (useArrowKeysForGameControl() && keyDown && !event.isARepeat)
        handleArrowKeyDownForGameControl(g);
    if (!forMachine)
        return false;
    AIIKeyboardFeed* feed = computer()->GetKeyboardFeed();
    if (!feed)
        return true;
    const bool repeat = event.isARepeat;
    switch (g) {
    case kUpArrowCharacter: feed->EnterKey(kUpArrowKey, false, false, repeat); break;
    case kDownArrowCharacter: feed->EnterKey(kDownArrowKey, false, false, repeat); break;
    case kLeftArrowCharacter: feed->EnterKey(kLeftArrowKey, false, false, repeat); break;
    case kRightArrowCharacter: feed->EnterKey(kRightArrowKey, false, false, repeat); break;
    default:
        if (event.keyCode == kKeypadEnterKeyCode)
            feed->EnterCharacter(13, repeat);
        else
            translateAndEnterUnicode(g, &event);
        break;
    }
    return true;
}

void AppleIIScreenView::translateAndEnterUnicode(char16_t character, const QNBKeyEvent* event)
{
    AIIComputer* machine = computer();
    AIIKeyboardFeed* feed = machine ? machine->GetKeyboardFeed() : nullptr;
    if (!feed)
        return;
    const bool isIIe = mDocument->configuration()->GetComputerType() == kAppleIIe;
    const bool repeat = event && event->isARepeat;
    // Typing lets go of the buttons Option holds, unless Option itself still holds them.
    if (character <= 127) {
        if (isIIe)
            SetPBValues(false, QNBConfiguration::kOptionKey);
        feed->EnterCharacter(character, repeat);
        return;
    }
    const int translated = QNBInternational::translateUnicode(character, mDocument->keyboardTranslationTable());
    if (translated != -1) {
        if (isIIe)
            SetPBValues(false, QNBConfiguration::kOptionKey);
        feed->EnterCharacter(uint16_t(translated), repeat);
        return;
    }
    // Option made a character the language does not know: the key's own character.
    if (event && (event->modifierFlags & kOptionKeyFlag) && !event->charactersIgnoringModifiers.empty()) {
        const char16_t plain = event->charactersIgnoringModifiers[0];
        if (plain <= 127) {
            feed->EnterCharacter(plain, repeat);
        } else if (const int code = QNBInternational::translateUnicode(plain, mDocument->keyboardTranslationTable());
                   code != -1) {
            feed->EnterCharacter(uint16_t(code), repeat);
        }
    }
}

void AppleIIScreenView::insertText(const std::u16string& text)
{
    for (const char16_t character : text)
        translateAndEnterUnicode(character, mCurrentKeyEvent);
}

// ---- Qt's events ----

bool AppleIIScreenView::handleModifierKey(QKeyEvent* event, bool pressed)
{
    const uint32_t flag = ModifierFlagOfKey(event->key());
    if (!flag)
        return false;
    QNBKeyEvent modifiers;
    modifiers.type = QNBKeyEvent::FlagsChanged;
    // The platform may report the modifiers before or after the key's own change.
    modifiers.modifierFlags = ModifierFlagsFromQt(int(event->modifiers()));
    modifiers.modifierFlags = pressed ? (modifiers.modifierFlags | flag) : (modifiers.modifierFlags & ~flag);
    flagsChanged(modifiers);
    return true;
}

bool AppleIIScreenView::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (!ModifierFlagOfKey(key->key()))
            if (std::optional<QNBKeyEvent> ours = KeyEventFromQt(*key); ours && claimsShortcut(*ours)) {
                event->accept();
                return true;
            }
    }
    // Tab and Shift-Tab are keys of the machine, not focus moves.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

void AppleIIScreenView::keyPressEvent(QKeyEvent* event)
{
    noteArrowKey(event->key(), true);
    if (handleModifierKey(event, true))
        return;
    std::optional<QNBKeyEvent> key = KeyEventFromQt(*event);
    if (!key)
        return;
    mCurrentKeyEvent = &*key;
    if (!(key->modifierFlags & (kControlKeyFlag | kCommandKeyFlag)) || !performKeyEquivalent(*key))
        keyDown(*key);
    mCurrentKeyEvent = nullptr;
    beepIfKeyLost();
}

void AppleIIScreenView::beepIfKeyLost()
{
    AIIComputer* machine = computer();
    AIIKeyboardFeed* feed = machine ? machine->GetKeyboardFeed() : nullptr;
    if (feed && feed->TakeTypeAheadOverflow())
        QApplication::beep();
}

void AppleIIScreenView::keyReleaseEvent(QKeyEvent* event)
{
    // The window system repeats a held key as releases and presses: the releases go.
    if (event->isAutoRepeat())
        return;
    noteArrowKey(event->key(), false);
    if (handleModifierKey(event, false))
        return;
    if (std::optional<QNBKeyEvent> key = KeyEventFromQt(*event))
        keyUp(*key);
}

void AppleIIScreenView::inputMethodEvent(QInputMethodEvent* event)
{
    if (machineTakesInput() && !event->commitString().isEmpty()) {
        insertText(event->commitString().toStdU16String());
        beepIfKeyLost();
    }
    event->accept();
}
