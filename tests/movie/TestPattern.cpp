/*
 * Draws numbered test pictures, reads the number back from decoded RGB bytes and sums how far a
 * decoded frame is from its pattern. A picture starts from a still background kept per size; the
 * number's squares and the moving ramp are then painted over it. Drawing and reading place the
 * squares through one helper, so they agree on the layout. The cache of stills is the only state
 * shared between calls.
 */
#include "tests/movie/TestPattern.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace movietest {

namespace {

constexpr int kBits = 8;
constexpr int kSquare = 32;
constexpr int kBandHeight = 64;

// Left edges run from 16 for bit 0 to 464 for bit 7, so the last square ends at 496, inside the
// 512 columns of the bars.
int SquareLeft(int bit)
{
    return 16 + bit * 64;
}

} // namespace

namespace {

// Everything but the number's squares and the moving ramp, drawn once per size: drawing it
// afresh every tick would take longer than a tick in a sanitizer build.
uint32_t StillPixel(int x, int y, int height)
{
    static constexpr uint32_t kBars[8] = {0xBFBFBF, 0xBFBF00, 0x00BFBF, 0x00BF00,
                                          0xBF00BF, 0xBF0000, 0x0000BF, 0x101010};
    if (y < kBandHeight)
        return 0x606060;
    if (x >= 512)
        return 0;
    // Bars fade from half to full strength down the picture.
    const uint32_t bar = kBars[x / 64];
    // Rows reaching this point lie below the band, so height exceeds kBandHeight and the divisor
    // is positive. With height 480, row 64 gets 128 and row 479 gets 254, which takes a 0xBF
    // channel from 95 to 190.
    const uint32_t scale = static_cast<uint32_t>(128 + (y - kBandHeight) * 127 / (height - kBandHeight));
    const uint32_t r = ((bar >> 16) & 0xFF) * scale / 255;
    const uint32_t g = ((bar >> 8) & 0xFF) * scale / 255;
    const uint32_t b = (bar & 0xFF) * scale / 255;
    return (r << 16) | (g << 8) | b;
}

} // namespace

std::shared_ptr<ReelwrightImage> MakePattern(int number, int width, int height)
{
    static std::mutex mutex;
    static std::map<std::pair<int, int>, std::shared_ptr<const ReelwrightImage>> stills;
    std::shared_ptr<const ReelwrightImage> still;
    {
        // Held while the still is drawn, so threads asking for a new size together draw it once.
        std::lock_guard<std::mutex> lock(mutex);
        std::shared_ptr<const ReelwrightImage>& cached = stills[{width, height}];
        if (!cached) {
            auto image = std::make_shared<ReelwrightImage>(width, height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    image->Row(y)[x] = 0xFF000000u | StillPixel(x, y, height);
            cached = image;
        }
        still = cached;
    }
    auto image = std::make_shared<ReelwrightImage>(*still);
    DrawPatternNumber(*image, number);
    return image;
}

void DrawPatternNumber(ReelwrightImage& image, int number)
{
    const int width = image.Width();
    const int height = image.Height();
    for (int bit = 0; bit < kBits; ++bit) {
        // Zero bits are painted black, not skipped, so a number already in the image is fully
        // replaced.
        const uint32_t colour = (number >> bit) & 1 ? 0xFFFFFFFFu : 0xFF000000u;
        for (int y = 16; y < std::min(16 + kSquare, height); ++y)
            for (int x = SquareLeft(bit); x < std::min(SquareLeft(bit) + kSquare, width); ++x)
                image.Row(y)[x] = colour;
    }
    for (int y = kBandHeight; y < height; ++y) {
        const uint32_t level = static_cast<uint32_t>((y + number * 4) % 256);
        const uint32_t grey = 0xFF000000u | (level << 16) | (level << 8) | level;
        std::fill(image.Row(y) + std::min(512, width), image.Row(y) + width, grey);
    }
}

// Averages the middle 16 x 16 pixels of each square, staying 8 pixels clear of edges that
// compression blurs. Eight bits survive, so 300 reads back as 44. The bytes must be packed without
// row padding and reach row 39 and column 487.
int ReadPatternNumber(const std::vector<uint8_t>& rgb, int width)
{
    int number = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        long sum = 0;
        for (int y = 24; y < 40; ++y)
            for (int x = SquareLeft(bit) + 8; x < SquareLeft(bit) + 24; ++x)
                for (int channel = 0; channel < 3; ++channel)
                    sum += rgb[(static_cast<size_t>(y) * width + x) * 3 + channel];
        if (sum / (16 * 16 * 3) > 128)
            number |= 1 << bit;
    }
    return number;
}

double SquaredError(const std::vector<uint8_t>& rgb, const ReelwrightImage& pattern)
{
    double sum = 0;
    for (int y = 0; y < pattern.Height(); ++y) {
        const uint32_t* row = pattern.Row(y);
        for (int x = 0; x < pattern.Width(); ++x) {
            const uint8_t* decoded = &rgb[(static_cast<size_t>(y) * pattern.Width() + x) * 3];
            const int expected[3] = {static_cast<int>((row[x] >> 16) & 0xFF), static_cast<int>((row[x] >> 8) & 0xFF),
                                     static_cast<int>(row[x] & 0xFF)};
            for (int channel = 0; channel < 3; ++channel) {
                const double difference = decoded[channel] - expected[channel];
                sum += difference * difference;
            }
        }
    }
    return sum;
}

} // namespace movietest
