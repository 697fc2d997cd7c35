#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A picture that a frame provider hands to the recorder: rows of 32-bit pixels, each a
// native-endian 0xAARRGGBB value whose alpha byte is ignored (the layout of the machine's
// rendered frames and of a 32-bit RGB image in the usual toolkits). Rows may be longer
// than the picture is wide.
class ReelwrightImage {
public:
    // An opaque black picture with rows exactly `width` pixels long.
    ReelwrightImage(int width, int height);
    // A picture over `pixels`, whose rows begin every `pixelsPerRow` pixels.
    ReelwrightImage(int width, int height, size_t pixelsPerRow, std::vector<uint32_t> pixels);

    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    size_t PixelsPerRow() const { return mPixelsPerRow; }

    // True when the size is positive and the pixels cover every row: only such a picture
    // can be recorded.
    bool IsWellFormed() const;

    // Row y (0 at the top); valid only for a well-formed picture.
    const uint32_t* Row(int y) const { return mPixels.data() + static_cast<size_t>(y) * mPixelsPerRow; }
    uint32_t* Row(int y) { return mPixels.data() + static_cast<size_t>(y) * mPixelsPerRow; }

private:
    int mWidth;
    int mHeight;
    size_t mPixelsPerRow;
    std::vector<uint32_t> mPixels;
};
