#include "app/printers/QNBMutableBitmap.h"

QNBMutableBitmap::QNBMutableBitmap(int width, int height)
    : mBitmapRowBytes((width - 1) / 16 * 2 + 2), mWidth(width), mHeight(height),
      mData(size_t(mBitmapRowBytes) * size_t(height), 0)
{
}

std::optional<QNBMutableBitmap> QNBMutableBitmap::mutableBitmapWithSize(double width, double height)
{
    // Not `int(width) < 1`: a NaN or a huge size must not reach the conversion.
    if (!(width >= 1 && height >= 1 && width < 1 << 20 && height < 1 << 20))
        return std::nullopt;
    return QNBMutableBitmap(int(width), int(height));
}

bool QNBMutableBitmap::indexAndMaskOf(int x, int y, int& index, int& mask) const
{
    if (x < 0 || y < 0 || x >= mWidth || y >= mHeight)
        return false;
    index = y * mBitmapRowBytes + x / 8;
    mask = 0x80 >> (x % 8);
    return true;
}

int QNBMutableBitmap::getPixel(int x, int y) const
{
    int index, mask;
    if (!indexAndMaskOf(x, y, index, mask))
        return 0;
    return (mData[size_t(index)] & mask) ? 1 : 0;
}

void QNBMutableBitmap::setPixel(bool value, int x, int y)
{
    int index, mask;
    if (!indexAndMaskOf(x, y, index, mask))
        return;
    if (value)
        mData[size_t(index)] |= uint8_t(mask);
    else
        mData[size_t(index)] &= uint8_t(~mask);
}
