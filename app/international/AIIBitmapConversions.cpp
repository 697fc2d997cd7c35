#include "app/international/AIIBitmapConversions.h"

QImage aiiCompatibleCharactersBitmap(const QImage& image)
{
    if (image.isNull())
        return QImage();
    // Premultiplied colour is the colour laid over black; read as opaque RGB it is the
    // composited picture, which a plain grey conversion (that ignores alpha) then takes.
    const QImage premultiplied = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage overBlack(premultiplied.constBits(), premultiplied.width(), premultiplied.height(),
                           premultiplied.bytesPerLine(), QImage::Format_RGB32);
    return overBlack.convertToFormat(QImage::Format_Grayscale8);
}

QImage aiiCompatibleScreenBitmap(const QImage& image)
{
    if (image.isNull())
        return QImage();
    // Qt pads rows to 4 bytes, which four-byte pixels always fill exactly.
    return image.convertToFormat(QImage::Format_RGBA8888);
}
