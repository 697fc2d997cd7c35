#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/printers/PaperGeometry.h"

// Dots of a graphics run, one bit each: rows of whole 16-bit words, the top row first in
// memory, the leftmost dot of a byte its high bit. Dot (x, y) counts y down from the top
// row, as paper coordinates do.
class QNBMutableBitmap {
public:
    // An empty bitmap of no dots.
    QNBMutableBitmap() = default;

    // Sizes truncate to whole dots; none below one dot wide or high.
    static std::optional<QNBMutableBitmap> mutableBitmapWithSize(double width, double height);

    // 0 or 1; 0 outside.
    int getPixel(int x, int y) const;
    // Ignored outside.
    void setPixel(bool value, int x, int y);
    // False outside; else the byte of the dot and its mask.
    bool indexAndMaskOf(int x, int y, int& index, int& mask) const;

    PaperSize size() const { return {double(mWidth), double(mHeight)}; }
    int Width() const { return mWidth; }
    int Height() const { return mHeight; }
    int RowBytes() const { return mBitmapRowBytes; }
    const uint8_t* Data() const { return mData.data(); }

private:
    QNBMutableBitmap(int width, int height);

    int mBitmapRowBytes = 0;
    int mWidth = 0;
    int mHeight = 0;
    std::vector<uint8_t> mData;
};
