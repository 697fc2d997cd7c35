#pragma once

#include <memory>

#include "app/printers/QNBAttributedText.h"
#include "app/printers/QNBPrintedItem.h"

// A run of text on one line, stretched to the printer's pitch by the font scales.
class QNBPrintedCharSequence : public QNBPrintedItem {
public:
    // location: the left end of the bottom of the text's line, in paper dots. The item is
    // the text's size times the scales, its bottom edge at location.y.
    static std::unique_ptr<QNBPrintedCharSequence> printedCharSequence(const QNBAttributedText& text,
                                                                       PaperPoint location, double fontScaleX,
                                                                       double fontScaleY);

    const QNBAttributedText& Text() const { return mText; }
    double FontScaleX() const { return mFontScaleX; }
    double FontScaleY() const { return mFontScaleY; }
    // Half a line above and below: accents and descenders of the host font may leave the
    // line.
    PaperRect InkRect() const override;
    // The line's bottom, when a character other than a blank, or an underline, prints.
    std::optional<double> LowestInk() const override;

protected:
    void DrawWith(IPrintedItemPainter& painter) const override { painter.drawCharSequence(*this); }

private:
    QNBPrintedCharSequence(const QNBAttributedText& text, PaperPoint location, double fontScaleX,
                           double fontScaleY);

    QNBAttributedText mText;
    double mFontScaleX;
    double mFontScaleY;
};
