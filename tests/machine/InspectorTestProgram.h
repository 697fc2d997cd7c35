#pragma once

#include <array>
#include <cstdint>

// InspectorTestProgram.s as ld65 links it for $0800; InspectorProgramMatchesItsSource
// checks these bytes against a fresh assembly when ca65 is installed.
namespace inspector_program {

inline constexpr uint16_t kOrigin = 0x0800;
inline constexpr std::array<uint8_t, 42> kBytes = {
    0xA9, 0x00, 0x85, 0x06, 0x85, 0x07, 0x85, 0x09, 0xA9, 0x11, 0xA2, 0x22, 0xA0, 0x33, 0x38, 0x69,
    0x01, 0xE6, 0x06, 0xD0, 0x02, 0xE6, 0x07, 0xA5, 0x08, 0xF0, 0xED, 0xA9, 0x00, 0x85, 0x08, 0xAD,
    0x55, 0xC0, 0x8D, 0x54, 0xC0, 0xE6, 0x09, 0x4C, 0x08, 0x08,
};

// Labels of the listing.
inline constexpr uint16_t kStart = 0x0800;
inline constexpr uint16_t kLoop = 0x0808;  // lda #$11, ldx #$22, ldy #$33, sec, adc #$01
inline constexpr uint16_t kCount = 0x0811; // inc COUNT
inline constexpr uint16_t kCheck = 0x0817;
inline constexpr uint16_t kIORead = 0x081F;  // lda $C055
inline constexpr uint16_t kIOWrite = 0x0822; // sta $C054

// Zero-page variables.
inline constexpr uint16_t kCountVar = 0x06; // 16 bits
inline constexpr uint16_t kIOFlag = 0x08;
inline constexpr uint16_t kIODone = 0x09;

} // namespace inspector_program
