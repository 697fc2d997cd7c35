#pragma once

// What a matrix printer put on its paper, as a test reads it.

#include <string>

#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBMatrixPrinterView.h"
#include "app/printers/QNBPrintedCharSequence.h"

namespace quenby::test {

// The text on the paper and in the line buffer, lines joined by "|", as ASCII.
inline std::string PrintedText(QNBMatrixPrinter& printer)
{
    const auto snapshot = printer.View()->Snapshot();
    std::string text;
    const auto add = [&text](const QNBPrintedItem& item) {
        if (auto* run = dynamic_cast<const QNBPrintedCharSequence*>(&item); run && !run->Text().empty()) {
            if (!text.empty())
                text += '|';
            for (char32_t character : run->Text().Text())
                text += character < 0x80 ? char(character) : '?';
        }
    };
    for (size_t i = 0; i < snapshot->items.size(); ++i)
        add(snapshot->items[i]);
    for (const auto& item : snapshot->pending)
        add(*item);
    return text;
}

} // namespace quenby::test
