/*
 * Builds pictures and checks their pixel store against the declared size; the constructors accept
 * any size, so IsWellFormed has to come before Row.
 */
#include "libs/movie/ReelwrightImage.h"

#include <algorithm>

ReelwrightImage::ReelwrightImage(int width, int height)
    : mWidth(width), mHeight(height), mPixelsPerRow(static_cast<size_t>(std::max(width, 0)))
{
    if (width > 0 && height > 0)
        mPixels.assign(mPixelsPerRow * static_cast<size_t>(height), 0xFF000000u);
}

ReelwrightImage::ReelwrightImage(int width, int height, size_t pixelsPerRow, std::vector<uint32_t> pixels)
    : mWidth(width), mHeight(height), mPixelsPerRow(pixelsPerRow), mPixels(std::move(pixels))
{
}

bool ReelwrightImage::IsWellFormed() const
{
    if (mWidth <= 0 || mHeight <= 0 || mPixelsPerRow < static_cast<size_t>(mWidth))
        return false;
    // Dividing first keeps the sum below from wrapping around SIZE_MAX.
    if (mPixelsPerRow > (SIZE_MAX - static_cast<size_t>(mWidth)) / static_cast<size_t>(mHeight))
        return false;
    // The last row needs only its own pixels, not a full stride.
    const size_t needed = mPixelsPerRow * static_cast<size_t>(mHeight - 1) + static_cast<size_t>(mWidth);
    // Width 4, height 3 and stride 6 need 6 * 2 + 4 = 16 pixels, not 18.
    return mPixels.size() >= needed;
}
