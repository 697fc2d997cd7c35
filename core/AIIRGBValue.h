#pragma once

#include <cstdint>

// A colour as the frame buffer stores it: red, green, blue, alpha in this byte order.
// The phosphor colour of the configuration, the monochrome tint of the video sources and
// every palette entry of the renderer use it.
struct AIIRGBValue {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    // The colour as one word of the frame buffer, red in its lowest byte.
    constexpr uint32_t Word() const { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16 | uint32_t(a) << 24; }
    static constexpr AIIRGBValue FromWord(uint32_t word)
    {
        return AIIRGBValue{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
    }

    friend constexpr bool operator==(const AIIRGBValue&, const AIIRGBValue&) = default;
};

static_assert(sizeof(AIIRGBValue) == 4, "frame pixels are four bytes");
