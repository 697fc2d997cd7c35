#include "core/AIINTSCScanline.h"

#include <algorithm>

#include "core/AIIRGBColorList.h"

namespace {

constexpr AIIRGBValue kBlack{0, 0, 0, 255};
constexpr AIIRGBValue kWhite{255, 255, 255, 255};

// The four colours of a dot next to an unlit one, by its phase against the colour burst.
constexpr AIIRGBValue kPhaseColors[4] = {
    {255, 0, 255, 255}, {0, 127, 255, 255}, {0, 255, 0, 255}, {255, 127, 0, 255},
};

AIIRGBValue Standard(int index)
{
    return AIIPalette::kStandard[static_cast<size_t>(index)];
}

uint8_t Mix(uint8_t to, uint8_t from, double f)
{
    double value = to * f + from * (1.0 - f) + 0.5;
    return static_cast<uint8_t>(std::min(value, 255.0));
}

} // namespace

void AIINTSCScanline::Add(std::vector<Transition>& list, int32_t position, AIIRGBValue color)
{
    while (!list.empty() && list.back().position >= position)
        list.pop_back();
    if (!list.empty() && list.back().color == color)
        return;
    list.push_back({position, color});
}

void AIINTSCScanline::Build(const uint8_t* bytes)
{
    mTransitions.clear();
    AIIRGBValue previousColor = kBlack;
    bool previousDot = false;
    for (int i = 0; i < 40; ++i) {
        const int hb = bytes[i] >> 7;
        const bool even = (i % 2) == 0;
        for (int j = 0; j < 7; ++j) {
            const int k = 14 * i + 2 * j;
            const bool bit = (bytes[i] >> j) & 1;
            int kind = (!previousDot && !bit) ? 0 : (previousDot && bit) ? 6 : 2;
            if (j == 0 && i >= 1 && kind != 0) {
                const uint8_t p = bytes[i - 1];
                const int pb = p >> 7;
                if (hb == 1 || pb == 0) {
                    if (!bit && hb == 1 && pb == 0)
                        kind -= 1;
                } else if (bit && (p & 0x70) == 0x20) {
                    kind = 4;
                } else {
                    kind |= 1;
                }
            }
            AIIRGBValue color = kBlack;
            int offset = 0;
            switch (kind) {
            case 1: color = Standard(even ? AIIPalette::kYellow : AIIPalette::kLightBlue); offset = -2; break;
            case 2: color = kPhaseColors[(k + hb + (bit ? 0 : 2)) % 4]; break;
            case 3: color = Standard(even ? AIIPalette::kBrown : AIIPalette::kDarkBlue); offset = -1; break;
            case 4: color = Standard(AIIPalette::kGrey1); offset = -1; break;
            case 5:
            case 6: color = kWhite; break;
            case 7: color = Standard(even ? AIIPalette::kPink : AIIPalette::kAqua); offset = -1; break;
            default: break;
            }
            if (k == 558 && (bytes[39] >> 4) == 0xC) {
                color = Standard(AIIPalette::kBrown);
                offset = 0;
            }
            if (!(color == previousColor))
                Add(mTransitions, k + hb + offset, color);
            previousColor = color;
            previousDot = bit;
        }
    }
    Blend();
}

void AIINTSCScanline::Blend()
{
    if (mTransitions.size() < 2)
        return;
    const AIIRGBValue grey = Standard(AIIPalette::kGrey1);
    mScratch.clear();
    mScratch.push_back(mTransitions.front());
    AIIRGBValue from = mTransitions.front().color;
    for (size_t t = 1; t < mTransitions.size(); ++t) {
        const int32_t position = mTransitions[t].position;
        const AIIRGBValue to = mTransitions[t].color;
        const bool fromBlack = from == kBlack, fromWhite = from == kWhite;
        int d;
        double f;
        if (fromWhite && !(to == kBlack)) {
            d = 1, f = 0.1;
        } else if (fromBlack && !(to == kWhite)) {
            d = 0, f = 0.7;
        } else if (!fromBlack && !fromWhite && to == kWhite) {
            d = -1, f = 0.9;
        } else if (!fromBlack && !fromWhite && to == kBlack) {
            d = 0, f = 0.7;
        } else if (from == grey) {
            d = 1, f = 0.1;
        } else if (to == grey) {
            d = -1, f = 0.9;
        } else {
            d = 0, f = 0.5;
        }
        const AIIRGBValue blended{Mix(to.r, from.r, f), Mix(to.g, from.g, f), Mix(to.b, from.b, f),
                                  Mix(to.a, from.a, f)};
        Add(mScratch, position + d, blended);
        Add(mScratch, position + d + 1, to);
        from = to;
    }
    mTransitions.swap(mScratch);
}

void AIINTSCScanline::Fill(AIIRGBValue* pixels) const
{
    AIIRGBValue current = kBlack;
    int x = 0;
    for (const Transition& t : mTransitions) {
        const int end = std::clamp(t.position, 0, 560);
        for (; x < end; ++x)
            pixels[x] = current;
        current = t.color;
    }
    for (; x < 560; ++x)
        pixels[x] = current;
}
