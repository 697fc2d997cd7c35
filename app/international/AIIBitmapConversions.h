#pragma once

#include <QImage>

// Conversions of pictures into the bitmap layouts the machine and the comparisons use.

// A character-set picture as the character generator takes it: 8-bit grey
// (QImage::Format_Grayscale8, one byte a pixel, white 255), of the picture's size, with
// the picture laid over black so that its transparent parts are dark. Null for a null
// picture.
QImage aiiCompatibleCharactersBitmap(const QImage& image);

// A screen picture as the screen comparisons take it: 8-bit RGBA
// (QImage::Format_RGBA8888, four bytes a pixel, width × 4 bytes a row) of the picture's
// size. Null for a null picture.
QImage aiiCompatibleScreenBitmap(const QImage& image);
