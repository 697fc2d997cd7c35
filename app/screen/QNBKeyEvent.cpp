#include "app/screen/QNBKeyEvent.h"

#include <QKeyEvent>

#include <array>
#include <utility>

namespace {

// Keys whose character does not come from the text they type: backspace is the Apple's
// DELETE, Shift-Tab types 25, and the keys without text are private-use characters.
constexpr std::array<std::pair<int, char16_t>, 11> kSpecialKeys = {{
    {Qt::Key_Backspace, kDeleteCharacter},
    {Qt::Key_Backtab, kBackTabCharacter},
    {Qt::Key_Tab, 9},
    {Qt::Key_Return, 13},
    {Qt::Key_Enter, 13},
    {Qt::Key_Escape, 27},
    {Qt::Key_Up, kUpArrowCharacter},
    {Qt::Key_Down, kDownArrowCharacter},
    {Qt::Key_Left, kLeftArrowCharacter},
    {Qt::Key_Right, kRightArrowCharacter},
    {Qt::Key_Clear, kClearCharacter},
}};

constexpr std::array<std::pair<int, uint32_t>, 8> kModifierKeys = {{
    {Qt::Key_Shift, kShiftKeyFlag},
    {Qt::Key_Control, kControlKeyFlag},
    {Qt::Key_Alt, kOptionKeyFlag},
    {Qt::Key_AltGr, kOptionKeyFlag},
    {Qt::Key_Meta, kCommandKeyFlag},
    {Qt::Key_Super_L, kCommandKeyFlag},
    {Qt::Key_Super_R, kCommandKeyFlag},
    {Qt::Key_Hyper_L, kCommandKeyFlag},
}};

// The keys of Apple's control characters: letters and @ [ \ ] ^ _.
bool HasControlCharacter(int key) { return key >= Qt::Key_At && key <= Qt::Key_Underscore; }

} // namespace

uint32_t ModifierFlagsFromQt(int qtModifiers)
{
    uint32_t flags = 0;
    if (qtModifiers & Qt::ShiftModifier)
        flags |= kShiftKeyFlag;
    if (qtModifiers & Qt::ControlModifier)
        flags |= kControlKeyFlag;
    if (qtModifiers & Qt::AltModifier)
        flags |= kOptionKeyFlag;
    if (qtModifiers & Qt::MetaModifier)
        flags |= kCommandKeyFlag;
    return flags;
}

uint32_t ModifierFlagOfKey(int qtKey)
{
    for (const auto& [key, flag] : kModifierKeys)
        if (key == qtKey)
            return flag;
    return 0;
}

std::optional<QNBKeyEvent> KeyEventFromQt(const QKeyEvent& event)
{
    const int key = event.key();
    if (key == Qt::Key_Delete)
        return std::nullopt;
    QNBKeyEvent result;
    result.type = event.type() == QEvent::KeyRelease ? QNBKeyEvent::KeyUp : QNBKeyEvent::KeyDown;
    result.modifierFlags = ModifierFlagsFromQt(int(event.modifiers()));
    result.isARepeat = event.isAutoRepeat();
    if (key == Qt::Key_Enter && (event.modifiers() & Qt::KeypadModifier))
        result.keyCode = kKeypadEnterKeyCode;

    std::optional<char16_t> character;
    for (const auto& [special, c] : kSpecialKeys)
        if (special == key)
            character = c;
    if (!character && key >= Qt::Key_F1 && key <= Qt::Key_F35)
        character = char16_t(kF1Character + (key - Qt::Key_F1));
    if (character) {
        result.characters = result.charactersIgnoringModifiers = std::u16string(1, *character);
        return result;
    }

    const bool shift = result.modifierFlags & kShiftKeyFlag;
    if (key < 0x80) {
        char16_t plain = char16_t(key);
        if (plain >= 'A' && plain <= 'Z' && !shift)
            plain = char16_t(plain - 'A' + 'a');
        result.charactersIgnoringModifiers = std::u16string(1, plain);
    }
    // Ctrl with a letter types its control character whatever text the platform made of it.
    if ((result.modifierFlags & kControlKeyFlag) && HasControlCharacter(key)) {
        result.characters = std::u16string(1, char16_t(key & 0x1F));
        return result;
    }
    const QString text = event.text();
    result.characters = text.toStdU16String();
    if (result.charactersIgnoringModifiers.empty())
        result.charactersIgnoringModifiers = result.characters;
    return result;
}
