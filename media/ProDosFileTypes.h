#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// ProDOS file types by the host file's extension, both ways (the ProDOS 8 Technical
// Reference Manual's type list).
struct ProDosExtensionType {
    std::string_view extension;
    uint8_t type;
};
inline constexpr std::array<ProDosExtensionType, 15> kProDosExtensionTypes{{
    {"TXT", 0x04}, {"BIN", 0x06}, {"DIR", 0x0F}, {"ADB", 0x19}, {"AWP", 0x1A},
    {"ASP", 0x1B}, {"S16", 0xB3}, {"PAS", 0xEF}, {"CMD", 0xF0}, {"INT", 0xFA},
    {"IVR", 0xFB}, {"BAS", 0xFC}, {"VAR", 0xFD}, {"REL", 0xFE}, {"SYS", 0xFF},
}};

// Text: lines end in a return ($0D).
inline constexpr uint8_t kProDosTextType = 0x04;
// A host text file ends its lines with a line feed instead.
inline constexpr uint8_t kReturnByte = 0x0D;
inline constexpr uint8_t kLineFeedByte = 0x0A;
