#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/AIIRGBValue.h"

// A palette of the renderer. Renderings and the host's copies of frames share palettes;
// a palette never changes once made (a new tint makes a new list), so sharing is by
// std::shared_ptr to a const list.
class AIIRGBColorList {
public:
    static constexpr int kEntries = 21;

    explicit AIIRGBColorList(std::vector<AIIRGBValue> colors);

    int GetCount() const { return static_cast<int>(mColors.size()); }
    // Entry index, or opaque black beyond the table (and below 0).
    AIIRGBValue ColorAt(int index) const;
    const AIIRGBValue* GetColors() const { return mColors.data(); }

    // The sixteen lores colours in nibble order, then the four hires colours of the
    // five-dot renderer and a black.
    static std::shared_ptr<const AIIRGBColorList> MakeStandard();
    // The standard entries seen through a monochrome monitor of the given tint: each
    // entry is the tint scaled by its luminance factor; entry 20 is opaque black.
    static std::shared_ptr<const AIIRGBColorList> MakeMonochrome(AIIRGBValue tint);

private:
    std::vector<AIIRGBValue> mColors;
};

// Indexes into the standard table that the renderers name.
namespace AIIPalette {
inline constexpr int kBlack = 0;
inline constexpr int kMagenta = 1;
inline constexpr int kDarkBlue = 2;
inline constexpr int kPurple = 3;
inline constexpr int kDarkGreen = 4;
inline constexpr int kGrey1 = 5;
inline constexpr int kMediumBlue = 6;
inline constexpr int kLightBlue = 7;
inline constexpr int kBrown = 8;
inline constexpr int kOrange = 9;
inline constexpr int kGrey2 = 10;
inline constexpr int kPink = 11;
inline constexpr int kLightGreen = 12;
inline constexpr int kYellow = 13;
inline constexpr int kAqua = 14;
inline constexpr int kWhite = 15;
inline constexpr int kHiresGreen = 16;
inline constexpr int kHiresViolet = 17;
inline constexpr int kHiresOrange = 18;
inline constexpr int kHiresBlue = 19;
inline constexpr int kBlack2 = 20;

// The lores colours are the colour-burst phases of the nibble (Apple IIe Technical
// Reference, table 2-6); the four hires entries are the colours of a lone dot of each
// parity and delay.
inline constexpr std::array<AIIRGBValue, 21> kStandard = {{
    {0, 0, 0, 255},       {221, 0, 51, 255},    {0, 0, 153, 255},     {221, 34, 221, 255},
    {0, 119, 34, 255},    {85, 85, 85, 255},    {34, 34, 255, 255},   {102, 170, 255, 255},
    {136, 85, 0, 255},    {255, 102, 0, 255},   {170, 170, 170, 255}, {255, 153, 136, 255},
    {17, 221, 0, 255},    {255, 255, 0, 255},   {68, 255, 153, 255},  {255, 255, 255, 255},
    {40, 222, 40, 255},   {206, 49, 206, 255},  {255, 99, 0, 255},    {49, 49, 255, 255},
    {0, 0, 0, 255},
}};

// Brightness of each standard entry on a monochrome monitor (entry 20 is always black).
inline constexpr std::array<double, 20> kMonochromeFactors = {
    0.0, 0.28, 0.07, 0.43, 0.29, 0.33, 0.23, 0.62, 0.36, 0.54,
    0.67, 0.71, 0.53, 0.89, 0.74, 1.0, 1.0, 1.0, 1.0, 1.0,
};
} // namespace AIIPalette
