#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "libs/movie/ReelwrightImage.h"

// A test picture that carries its frame number: eight 32 x 32 squares across the top band
// are its bits (white for 1), below them colour bars under a vertical ramp, and at the
// right (below the band) a grey ramp that moves with the number. Edges fall on 16-pixel boundaries, where
// 4:2:0 chroma keeps them.
namespace movietest {

std::shared_ptr<ReelwrightImage> MakePattern(int number, int width, int height);

// Turns a pattern picture into the one of `number`, redrawing only what the number changes:
// cheap enough for a provider to do on every tick of a large movie.
void DrawPatternNumber(ReelwrightImage& image, int number);

// The frame number read back from a decoded RGB frame of the pattern.
int ReadPatternNumber(const std::vector<uint8_t>& rgb, int width);

// Squared error summed over every channel of a decoded frame against the pattern.
double SquaredError(const std::vector<uint8_t>& rgb, const ReelwrightImage& pattern);

} // namespace movietest
