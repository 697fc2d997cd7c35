#pragma once

#include <cstdint>
#include <vector>

#include "core/AIIRGBValue.h"

// One hires scan line as a television shows it: the ordered colour transitions along the
// line, positions in frame pixels (half dots, 560 a line; offsets may put the first few a
// little below 0). The colour of a run comes from the pattern of neighbouring dots and the
// half-dot delay of bit 7, as the colour-burst demodulator sees it (Understanding the
// Apple II, 8-20); edges between colours are softened with one blended pixel.
class AIINTSCScanline {
public:
    struct Transition {
        int32_t position;
        AIIRGBValue color;
    };

    AIINTSCScanline() { mTransitions.reserve(100); }

    // Builds the transitions of the 40 bytes of a hires line, then blends the edges.
    void Build(const uint8_t* bytes);
    const std::vector<Transition>& Transitions() const { return mTransitions; }

    // The colour of each of the 560 pixels, from opaque black at pixel 0.
    void Fill(AIIRGBValue* pixels) const;

private:
    // Appends a transition, dropping trailing ones at or beyond its position, and skipping
    // it when the colour would not change.
    static void Add(std::vector<Transition>& list, int32_t position, AIIRGBValue color);
    void Blend();

    std::vector<Transition> mTransitions;
    std::vector<Transition> mScratch;
};
