#pragma once

#include <cstdint>
#include <memory>

// A read-only view of one rendered frame: 560 x 384 pixels of four bytes (red, green,
// blue, alpha), 2240 bytes a row. Apple scan line y is frame rows 2y and 2y + 1; a
// 40-column dot is two pixels wide, an 80-column or double-resolution dot one pixel.
// The frame keeps one changed rectangle per tile (5 columns x 6 rows of 112 x 64 pixels)
// so that a host redraws only what changed.
class AIIVideoInfo {
public:
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 384;
    static constexpr int kBytesPerPixel = 4;
    static constexpr int kBytesPerRow = kWidth * kBytesPerPixel;
    static constexpr int kBufferSize = kBytesPerRow * kHeight;
    static constexpr int kMaxChangedRects = 30;

    virtual ~AIIVideoInfo() = default;

    // A new frame with a copy of pixels, changed rectangles, monochrome flag and palette.
    virtual std::unique_ptr<AIIVideoInfo> Clone() const = 0;
    // Copies, tile by tile, the pixels inside the newer frame's changed rectangles into
    // this frame and takes over its changed rectangles, monochrome flag and palette.
    virtual void CopyChangedRects(const AIIVideoInfo& newer) = 0;
    // Copies the pixels inside every tile's changed rectangle into a buffer of the frame's
    // layout.
    virtual void CopyPixels(void* destination) const = 0;
    // Writes each non-empty changed rectangle as four int32 (left, top, right, bottom;
    // right and bottom exclusive), tiles column by column; returns their number (0-30).
    virtual int GetChangedRects(void* destination) const = 0;
    virtual const uint8_t* GetPixels() const = 0;

    virtual int GetWidth() const { return kWidth; }
    virtual int GetHeight() const { return kHeight; }
    virtual int GetBitsPerComponent() const { return 8; }
    virtual int GetBytesPerPixel() const { return kBytesPerPixel; }
    virtual bool HasAlpha() const { return true; }
    virtual int GetBytesPerRow() const { return kBytesPerRow; }
    virtual int GetBufferSize() const { return kBufferSize; }
};
