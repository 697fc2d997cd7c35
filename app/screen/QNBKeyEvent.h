#pragma once

#include <cstdint>
#include <optional>
#include <string>

class QKeyEvent;

// A key event in the form the keyboard road works on: the characters a key types, with
// the special keys as the private-use characters below, the modifier flags, the keypad's
// Enter by its key code, and whether the key repeats.
struct QNBKeyEvent {
    enum Type { KeyDown = 10, KeyUp = 11, FlagsChanged = 12 };

    Type type = KeyDown;
    // Empty for a key that types nothing by itself (a dead key).
    std::u16string characters;
    // The character of the key with Shift alone applied.
    std::u16string charactersIgnoringModifiers;
    uint32_t modifierFlags = 0;
    int keyCode = 0;
    bool isARepeat = false;
};

// Modifier flags. On this system Control is Ctrl, Option is Alt and Command is Super.
inline constexpr uint32_t kShiftKeyFlag = 1u << 17;
inline constexpr uint32_t kControlKeyFlag = 1u << 18;
inline constexpr uint32_t kOptionKeyFlag = 1u << 19;
inline constexpr uint32_t kCommandKeyFlag = 1u << 20;

// The characters of special keys.
inline constexpr char16_t kUpArrowCharacter = 0xF700;
inline constexpr char16_t kDownArrowCharacter = 0xF701;
inline constexpr char16_t kLeftArrowCharacter = 0xF702;
inline constexpr char16_t kRightArrowCharacter = 0xF703;
inline constexpr char16_t kF1Character = 0xF704; // F1-F35 follow in order
inline constexpr char16_t kF5Character = 0xF708;
inline constexpr char16_t kF12Character = 0xF70F;
inline constexpr char16_t kClearCharacter = 0xF739;
inline constexpr char16_t kBackTabCharacter = 25;
inline constexpr char16_t kDeleteCharacter = 127;
inline constexpr char16_t kEscapeCharacter = 27;
// Special keys are characters in this private-use range; none of them is text.
inline constexpr bool IsFunctionKeyCharacter(char16_t c) { return c >= 0xF700 && c <= 0xF8FF; }
// The key code of the keypad's Enter key.
inline constexpr int kKeypadEnterKeyCode = 76;

uint32_t ModifierFlagsFromQt(int qtModifiers);
// The flag a modifier key (Shift, Ctrl, Alt, Super ...) drives; 0 for any other key.
uint32_t ModifierFlagOfKey(int qtKey);
// A key press or release of a key that is not a modifier; none for a key that the machine
// never receives (the forward Delete key).
std::optional<QNBKeyEvent> KeyEventFromQt(const QKeyEvent& event);
