#pragma once

#include <cstdint>

// Four-character codes ('DISK', 'Spe1') as the big-endian numbers that HFS type and creator
// fields and scripts carry.
constexpr uint32_t FourCharCode(const char (&code)[5])
{
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}
