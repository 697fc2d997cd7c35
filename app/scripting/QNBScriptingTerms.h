#pragma once

#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "platform/FourCharCode.h"

// The terms both ends of scripting share: the values each settable property takes and the
// classes a machine can be made of. The application checks what a script sends against
// them (QNBDocumentScripting, QNBScriptCommands, the service); quenby-script, which links
// nothing of the application, names them in its help and when the application refuses a
// value, whose reply then carries the error's number alone. Header only.
namespace QNBScriptingTerms {

// The values of an enumeration, as four-character codes, and what they stand for.
struct Enumeration {
    std::span<const uint32_t> codes;
    const char* meaning;
};

// In the machine's speed modes 0, 2 and 1 (QNBDocumentScripting maps them by this order).
inline constexpr uint32_t kSpeedCodes[] = {FourCharCode("Spe1"), FourCharCode("Spe2"), FourCharCode("Spe3")};
inline constexpr Enumeration kSpeeds{kSpeedCodes, "regular, high and maximum speed"};

// Character set n is the n-th ('CSt0' + n). 'CStX' (any other set, or no machine) is
// only read.
inline constexpr uint32_t kCharacterSetCodes[] = {
    FourCharCode("CSt1"), FourCharCode("CSt2"), FourCharCode("CSt3"), FourCharCode("CSt4"), FourCharCode("CSt5"),
    FourCharCode("CSt6"), FourCharCode("CSt7"), FourCharCode("CSt8"), FourCharCode("CSt9")};
inline constexpr Enumeration kCharacterSets{kCharacterSetCodes, "character sets 1 to 9"};

// How the high-resolution graphics of every machine get their colours.
inline constexpr uint32_t kHiresRenderingModeCodes[] = {FourCharCode("HRNT"), FourCharCode("HRGB")};
inline constexpr Enumeration kHiresRenderingModes{kHiresRenderingModeCodes, "NTSC and RGB colours"};

enum class ValueKind {
    Truth,       // true or false
    Number,      // any number
    WholeNumber, // a number without a fraction
    Colour,      // red, green and blue, each 0 ... 1
    Enumeration, // one of the codes of `values`
};

// A property a script can set. `object` names its owner as quenby-script does: "app",
// "machine" (a machine document), "device".
struct SettableProperty {
    std::string_view object;
    std::string_view key;
    ValueKind kind;
    const Enumeration* values = nullptr;
};

inline constexpr SettableProperty kSettableProperties[] = {
    {"app", "soundEffectsEnabled", ValueKind::Truth},
    {"app", "hiresRenderingMode", ValueKind::Enumeration, &kHiresRenderingModes},
    {"machine", "speed", ValueKind::Enumeration, &kSpeeds},
    {"machine", "charSet", ValueKind::Enumeration, &kCharacterSets},
    {"machine", "monochromeScreen", ValueKind::Truth},
    {"machine", "softCapsLock", ValueKind::Truth},
    {"machine", "scanlines", ValueKind::Truth},
    {"machine", "secondaryVideo", ValueKind::Truth},
    {"machine", "printToClipboard", ValueKind::Truth},
    {"machine", "tint", ValueKind::Colour},
    {"machine", "speakerVolume", ValueKind::Number},
    {"machine", "keyboardDelay", ValueKind::Number},
    {"device", "online", ValueKind::Truth},
    {"device", "autoLF", ValueKind::Truth},
    {"device", "paperLength", ValueKind::WholeNumber},
};

// None for a key no object can set.
constexpr const SettableProperty* FindSettableProperty(std::string_view key)
{
    for (const SettableProperty& property : kSettableProperties)
        if (property.key == key)
            return &property;
    return nullptr;
}

// The classes the make command takes, with the machine type each makes (kDefaultMachine:
// the kind every new machine gets, the "StartupAction" setting).
inline constexpr int kDefaultMachine = -1;
struct MachineClass {
    const char* name;
    int machineType;
    const char* meaning;
};
inline constexpr MachineClass kMachineClasses[] = {
    {"AppleIIMachine", 0, "an Apple II"},
    {"AppleIIPlusMachine", 1, "an Apple II Plus"},
    {"AppleIIeMachine", 2, "an Apple IIe"},
    {"QNBDocument", kDefaultMachine, "a machine of the kind new machines are"},
};

// None for a class no machine is made of.
constexpr const MachineClass* FindMachineClass(std::string_view name)
{
    for (const MachineClass& machineClass : kMachineClasses)
        if (machineClass.name == name)
            return &machineClass;
    return nullptr;
}

// "AppleIIMachine, AppleIIPlusMachine, AppleIIeMachine and QNBDocument".
inline std::string MachineClassNames()
{
    std::string names;
    for (const MachineClass& machineClass : kMachineClasses) {
        if (!names.empty())
            names += &machineClass == std::end(kMachineClasses) - 1 ? " and " : ", ";
        names += machineClass.name;
    }
    return names;
}

} // namespace QNBScriptingTerms
