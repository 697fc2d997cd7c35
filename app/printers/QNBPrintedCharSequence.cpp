#include "app/printers/QNBPrintedCharSequence.h"

namespace {

PaperRect RectOf(const QNBAttributedText& text, PaperPoint location, double fontScaleX, double fontScaleY)
{
    const PaperSize size = text.size();
    const double height = size.height * fontScaleY;
    return {location.x, location.y - height, size.width * fontScaleX, height};
}

} // namespace

QNBPrintedCharSequence::QNBPrintedCharSequence(const QNBAttributedText& text, PaperPoint location,
                                               double fontScaleX, double fontScaleY)
    : QNBPrintedItem(RectOf(text, location, fontScaleX, fontScaleY)), mText(text), mFontScaleX(fontScaleX),
      mFontScaleY(fontScaleY)
{
}

std::unique_ptr<QNBPrintedCharSequence> QNBPrintedCharSequence::printedCharSequence(const QNBAttributedText& text,
                                                                                    PaperPoint location,
                                                                                    double fontScaleX,
                                                                                    double fontScaleY)
{
    return std::unique_ptr<QNBPrintedCharSequence>(
        new QNBPrintedCharSequence(text, location, fontScaleX, fontScaleY));
}

PaperRect QNBPrintedCharSequence::InkRect() const
{
    PaperRect rect = Rect();
    rect.y -= rect.height / 2;
    rect.height *= 2;
    return rect;
}

std::optional<double> QNBPrintedCharSequence::LowestInk() const
{
    for (const QNBAttributedText::Run& run : mText.Runs())
        if (run.style.underline || run.text.find_first_not_of(U' ') != std::u32string::npos)
            return Rect().Bottom();
    return std::nullopt;
}
