#pragma once

// An Epson FX-80 emulation on its own paper, for the tests: bytes in, printed items out.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "app/printers/QNBEpsonFX80PrinterView.h"
#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"

namespace quenby::test {

// One piece of a byte stream: a byte value, or the bytes of a text.
struct Bytes {
    Bytes(int byte) : bytes{char(byte)} {}
    Bytes(const char* text) : bytes(text) {}
    std::string bytes;
};

class FX80Printer {
public:
    // The factory switches unless told otherwise.
    explicit FX80Printer(int switches1 = 224, int switches2 = 3, bool hexMode = false)
        : view(nullptr, {{"Switches1", switches1}, {"Switches2", switches2}, {"HexMode", hexMode}})
    {
    }

    void Send(std::initializer_list<Bytes> pieces)
    {
        for (const Bytes& piece : pieces)
            for (char byte : piece.bytes)
                view.processByteReceived(uint8_t(byte));
    }
    void Send(const std::vector<uint8_t>& bytes)
    {
        for (uint8_t byte : bytes)
            view.processByteReceived(byte);
    }

    double X() { return view.currentPosition().x; }
    double Y() { return view.currentPosition().y; }

    // The text runs with characters in them, in print order.
    std::vector<const QNBPrintedCharSequence*> Texts()
    {
        std::vector<const QNBPrintedCharSequence*> texts;
        for (const QNBPrintedItem* item : Items())
            if (auto* text = dynamic_cast<const QNBPrintedCharSequence*>(item); text && !text->Text().empty())
                texts.push_back(text);
        return texts;
    }
    std::vector<const QNBPrintedGraphSequence*> Graphics()
    {
        std::vector<const QNBPrintedGraphSequence*> graphics;
        for (const QNBPrintedItem* item : Items())
            if (auto* dots = dynamic_cast<const QNBPrintedGraphSequence*>(item))
                graphics.push_back(dots);
        return graphics;
    }
    // Every item, empty text runs included; valid until the next call.
    std::vector<const QNBPrintedItem*> Items()
    {
        mSnapshot = view.Snapshot();
        std::vector<const QNBPrintedItem*> items;
        for (size_t i = 0; i < mSnapshot->items.size(); ++i)
            items.push_back(&mSnapshot->items[i]);
        return items;
    }
    // The characters of all text runs, lines joined by "|".
    std::u32string Printed()
    {
        std::u32string text;
        for (const QNBPrintedCharSequence* run : Texts()) {
            if (!text.empty())
                text += U'|';
            text += run->Text().Text();
        }
        return text;
    }

    QNBEpsonFX80PrinterView view;

private:
    std::shared_ptr<const QNBPaperSnapshot> mSnapshot;
};

} // namespace quenby::test
