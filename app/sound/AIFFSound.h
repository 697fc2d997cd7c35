#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A sound read from an AIFF file, or an AIFF-C file without compression ("NONE"), as
// signed 16-bit mono samples: sample sizes of 1 to 32 bits keep their top 16 bits, and
// channels are averaged. (Audio Interchange File Format 1.3, Apple Computer, 1989;
// AIFF-C draft of 1991.)
struct AIFFSound {
    double sampleRate = 0;
    std::vector<int16_t> samples;

    // The sound, or nullopt with the reason in error when the bytes are not a sound we
    // can play.
    static std::optional<AIFFSound> Parse(const uint8_t* data, size_t size, std::string& error);
    static std::optional<AIFFSound> Load(const std::string& path, std::string& error);

    // The file's numbers are big-endian.
    static uint16_t Big16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
    static uint32_t Big32(const uint8_t* p)
    {
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
};

// The COMM chunk's sample rate, an 80-bit IEEE 754 extended number (ten bytes, big-endian):
// sign and 15-bit exponent, then a 64-bit mantissa with its integer bit. Reading gives NaN
// for infinities and NaNs; writing takes a positive finite value.
double AIFFExtendedToDouble(const uint8_t* bytes);
void AIFFDoubleToExtended(double value, uint8_t* bytes);
