#include "libs/movie/RWPixelBuffer.h"

namespace {
constexpr size_t kRowAlignmentPixels = 16; // 64 bytes: the widest SIMD row access of the converter
}

RWPixelBuffer::RWPixelBuffer(int width, int height)
    : mWidth(width), mHeight(height),
      mPixelsPerRow((static_cast<size_t>(width) + kRowAlignmentPixels - 1) / kRowAlignmentPixels *
                    kRowAlignmentPixels),
      mPixels(mPixelsPerRow * static_cast<size_t>(height), 0xFF000000u)
{
}
