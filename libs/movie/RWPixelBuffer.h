#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One frame's pixel buffer from the writer's pool: rows of 32-bit 0xAARRGGBB pixels
// (alpha ignored), each row padded to a multiple of 64 bytes for the colour converter.
// Its size is fixed when the recording starts.
class RWPixelBuffer {
public:
    RWPixelBuffer(int width, int height);

    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    size_t PixelsPerRow() const { return mPixelsPerRow; }
    size_t BytesPerRow() const { return mPixelsPerRow * sizeof(uint32_t); }

    uint32_t* Row(int y) { return mPixels.data() + static_cast<size_t>(y) * mPixelsPerRow; }
    const uint32_t* Row(int y) const { return mPixels.data() + static_cast<size_t>(y) * mPixelsPerRow; }
    const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(mPixels.data()); }

private:
    int mWidth;
    int mHeight;
    size_t mPixelsPerRow;
    std::vector<uint32_t> mPixels;
};
