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

    friend constexpr bool operator==(const AIIRGBValue&, const AIIRGBValue&) = default;
};

static_assert(sizeof(AIIRGBValue) == 4, "frame pixels are four bytes");
