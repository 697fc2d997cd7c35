/*
 * Turns recorded video bytes and per-line display flags into frame pixels and tracks which parts
 * changed. Render gives each group of eight scan lines to a Band on the shared thread pool; the
 * band picks text, lores or hires drawing, skips what matches the previous frame, stores only
 * pixels that differ, and merges its rectangles into the frame's tiles. Skipped pixels keep their
 * old contents, so the previous memory and settings passed in must describe what the buffer
 * already shows. Render does not reset the rectangles: they grow until ClearDirtyRects or a frame
 * copy replaces them.
 */
#include "core/AIIVideoRendering.h"

#include <algorithm>
#include <cstring>

#include "core/AIICharacterSet.h"
#include "core/AIIComputerPart.h"
#include "core/AIINTSCScanline.h"
#include "core/AIIStream.h"
#include "core/AIIVideoMemory.h"
#include "core/AIIVideoScreenSettings.h"
#include "core/KXException.h"
#include "core/KXThreadPool.h"

namespace {

using Settings = AIIVideoScanlineSettings;

// Copies the colour's bytes in memory order, so a stored pixel has the same byte layout on any
// processor. The number itself is only for storing and comparing, not for arithmetic.
uint32_t ToPixel(AIIRGBValue color)
{
    uint32_t pixel;
    std::memcpy(&pixel, &color, sizeof pixel);
    return pixel;
}

// Double-resolution colours: the four dots of a colour cycle are the nibble's bits in
// burst phase order, which is the lores nibble rotated left by one bit (Apple IIe
// Technical Reference, chapter 2, double high resolution).
constexpr int RotateNibbleLeft(int value)
{
    // Example: 3 (0011) becomes 6 (0110), and 8 (1000) wraps round to 1.
    return ((value << 1) | (value >> 3)) & 15;
}

// Five-dot window colour tables. A dot is 0 (off), 1 (on, bit 7 clear) or 2 (on, bit 7
// set); the window (x-2 .. x+2) as a base-3 number indexes the pair of palette entries of
// dot x's two pixels. A lone dot shows the colour of its column parity and delay; runs of
// lit dots are white; an unlit dot between coloured neighbours takes their colours.
struct FiveDotEntry {
    // Palette indices of the dot's left and right pixel, not colours.
    uint8_t first;
    uint8_t second;
};

// Five dots of three states give 3^5 = 243 windows. Even and odd columns need their own table
// because the same window shows different colours in each.
struct FiveDotTables {
    std::array<FiveDotEntry, 243> even{};
    std::array<FiveDotEntry, 243> odd{};
};

// A state 2 dot takes a different palette entry from a state 1 dot in the same column; state 0
// gives entry 0, the dark one.
constexpr int EvenColor(int v) { return v == 1 ? 17 : v == 2 ? 19 : 0; }
constexpr int OddColor(int v) { return v == 1 ? 16 : v == 2 ? 18 : 0; }

// Picks the two pixels of dot c from its neighbours. parity gives the colour of c's own column;
// other gives that of l and r, which sit in columns of the opposite parity.
constexpr FiveDotEntry FiveDotRule(int ll, int l, int c, int r, int rr, bool evenX)
{
    auto parity = [evenX](int v) { return evenX ? EvenColor(v) : OddColor(v); };
    auto other = [evenX](int v) { return evenX ? OddColor(v) : EvenColor(v); };
    if (c != 0) {
        if (l == 0 && r == 0)
            return {static_cast<uint8_t>(parity(c)), static_cast<uint8_t>(parity(c))};
        // Lit on both sides: the inside of a run, white throughout.
        if (l != 0 && r != 0)
            return {15, 15};
        // Right end of a run. The outer pixel is coloured only if another lit dot follows the gap:
        // on an even column the window 0 1 1 0 1 gives 15 and 17, while 0 1 1 0 0 gives 15 twice.
        if (l != 0)
            return {15, static_cast<uint8_t>(rr != 0 ? parity(c) : 15)};
        // Left end of a run, the mirror image: here ll decides about the left pixel.
        return {static_cast<uint8_t>(ll != 0 ? parity(c) : 15), 15};
    }
    // An unlit dot is filled if at least one side has a lone lit dot. On an even column 0 1 0 1 0
    // gives 16 and 16, so alternating dots become a solid colour; 0 1 0 0 0 gives 16 and 0;
    // between two runs, 1 1 0 1 1, it stays dark.
    if ((ll == 0 && l != 0) || (r != 0 && rr == 0))
        return {static_cast<uint8_t>(other(l)), static_cast<uint8_t>(other(r))};
    return {0, 0};
}

constexpr FiveDotTables MakeFiveDotTables()
{
    FiveDotTables tables;
    for (int index = 0; index < 243; ++index) {
        // Takes the base-3 digits apart, ll having weight 81 and rr weight 1. DrawHires builds its
        // index with the same weights; for example 90 = 81 + 9 means ll and c are lit.
        const int ll = index / 81, l = index / 27 % 3, c = index / 9 % 3, r = index / 3 % 3, rr = index % 3;
        tables.even[static_cast<size_t>(index)] = FiveDotRule(ll, l, c, r, rr, true);
        tables.odd[static_cast<size_t>(index)] = FiveDotRule(ll, l, c, r, rr, false);
    }
    return tables;
}

constexpr FiveDotTables kFiveDot = MakeFiveDotTables();

enum class LineKind { Text, Lores, Hires };

LineKind EffectiveKind(int mode, int line)
{
    switch (mode) {
    case Settings::cModeAllLoResGraphics: return LineKind::Lores;
    case Settings::cModeAllHiResGraphics: return LineKind::Hires;
    case Settings::cModeMixedTextLoRes: return line < 160 ? LineKind::Lores : LineKind::Text;
    case Settings::cModeMixedTextHiRes: return line < 160 ? LineKind::Hires : LineKind::Text;
    default: return LineKind::Text;
    }
}

} // namespace

// One band's rendering: its pixels, its own changed rectangles (one tile row), merged into
// the frame's once at the end.
class AIIVideoRendering::Band {
public:
    // Keeps a raw pointer into the frame's pixels, so the pixel buffer must not be replaced while
    // a band is in use.
    Band(AIIVideoRendering& rendering, const AIIFrameInputs& inputs, const uint32_t* palette, int band)
        : mRendering(rendering), mIn(inputs), mPalette(palette), mBand(band),
          mPixels(rendering.mPixels.data())
    {
    }

    void Render();
    // A band is 16 frame rows high, so four bands share a tile row: band 5 starts at row 80 and
    // belongs to tile row 1. Tiles are numbered down the columns, so column 2 of that row is tile
    // 2 * 6 + 1 = 13.
    void Merge()
    {
        const int tileRow = (mBand * 16) / kTileHeight;
        for (int column = 0; column < kTileColumns; ++column)
            if (!mRects[static_cast<size_t>(column)].IsEmpty())
                mRendering.MergeRect(column * kTileRows + tileRow, mRects[static_cast<size_t>(column)]);
    }

    // Both frame rows of scan line `line`, pixels x .. x+count-1, one colour.
    void PutSpan(int line, int x, int count, uint32_t color)
    {
        uint32_t* top = mPixels + static_cast<size_t>(2 * line) * kWidth;
        uint32_t* bottom = top + kWidth;
        int changedFirst = -1, changedLast = -1;
        for (int i = x; i < x + count; ++i) {
            // Both rows are compared because they need not agree, for example after loading a
            // saved state. Equal pixels are left alone, so drawing the same picture again marks
            // nothing as changed.
            if (top[i] != color || bottom[i] != color) {
                top[i] = color;
                bottom[i] = color;
                if (changedFirst < 0)
                    changedFirst = i;
                changedLast = i;
            }
        }
        // The reported span runs from the first to the last differing pixel and includes equal
        // ones in between.
        if (changedFirst >= 0)
            Widen(line, changedFirst, changedLast);
    }
    void Put(int line, int x, uint32_t color) { PutSpan(line, x, 1, color); }
    // Both frame rows of scan line `line`, pixels x .. x+count-1 from colors.
    void PutPixels(int line, int x, const uint32_t* colors, int count)
    {
        uint32_t* top = mPixels + static_cast<size_t>(2 * line) * kWidth + x;
        uint32_t* bottom = top + kWidth;
        int changedFirst = -1, changedLast = -1;
        for (int i = 0; i < count; ++i) {
            if (top[i] != colors[i] || bottom[i] != colors[i]) {
                top[i] = colors[i];
                bottom[i] = colors[i];
                if (changedFirst < 0)
                    changedFirst = i;
                changedLast = i;
            }
        }
        if (changedFirst >= 0)
            Widen(line, x + changedFirst, x + changedLast);
    }

private:
    void Widen(int line, int first, int last)
    {
        // A span never crosses a tile edge except in the hires renderers, which split it.
        for (int column = first / kTileWidth; column <= last / kTileWidth; ++column) {
            Rect& rect = mRects[static_cast<size_t>(column)];
            const int left = std::max(first, column * kTileWidth);
            const int right = std::min(last + 1, (column + 1) * kTileWidth);
            rect.left = std::min(rect.left, left);
            rect.right = std::max(rect.right, right);
            rect.top = std::min(rect.top, 2 * line);
            rect.bottom = std::max(rect.bottom, 2 * line + 2);
        }
    }

    bool BandUniform(const AIIVideoScreenSettings& settings) const
    {
        const uint8_t first = settings.Flags(8 * mBand);
        for (int line = 8 * mBand + 1; line < 8 * mBand + 8; ++line)
            if (settings.Flags(line) != first)
                return false;
        return true;
    }

    void DrawLine(int line, uint8_t flags, LineKind kind, bool comparable)
    {
        switch (kind) {
        case LineKind::Text: DrawText(line, flags, comparable); break;
        case LineKind::Lores: DrawLores(line, flags, comparable); break;
        case LineKind::Hires: DrawHires(line, flags, comparable); break;
        }
    }

    void DrawText(int line, uint8_t flags, bool comparable);
    void DrawGlyphLine(int line, int x, int cellWidth, uint8_t value, uint8_t flags);
    void DrawLores(int line, uint8_t flags, bool comparable);
    void DrawHires(int line, uint8_t flags, bool comparable);

    AIIVideoRendering& mRendering;
    const AIIFrameInputs& mIn;
    const uint32_t* mPalette;
    int mBand;
    uint32_t* mPixels;
    std::array<Rect, kTileColumns> mRects{};
};

void AIIVideoRendering::Band::Render()
{
    const AIIVideoScreenSettings& settings = *mIn.settings;
    const AIIVideoScreenSettings* previous = mIn.previousSettings;
    const int firstLine = 8 * mBand;
    const uint8_t firstFlags = settings.Flags(firstLine);
    const int firstMode = Settings::ModeOf(firstFlags);

    // Hires lines are judged one by one, so a flag change on one line does not force the other
    // seven to be redrawn.
    bool eachLine = firstMode == Settings::cModeAllHiResGraphics ||
                    (firstMode == Settings::cModeMixedTextHiRes && firstLine < 160);
    // The eight flags are compared only if the settings say that this group may differ. That mark
    // has to be set whenever lines of a band get unequal flags; otherwise the whole band is drawn
    // with the first line's.
    if (!eachLine && settings.ScanlinesInGroupMayDiffer(mBand) && !BandUniform(settings))
        eachLine = true;

    if (eachLine) {
        for (int line = firstLine; line < firstLine + 8; ++line) {
            const uint8_t flags = settings.Flags(line);
            // Equal bytes mean equal pixels only if the line was shown under the same flags
            // before; with other flags, or no previous frame, everything is drawn.
            const bool comparable = previous != nullptr && previous->Flags(line) == flags;
            DrawLine(line, flags, EffectiveKind(Settings::ModeOf(flags), line), comparable);
        }
        return;
    }
    // A uniform text or lores band: drawn as a whole row, compared with the previous
    // frame only when that frame showed the same row the same way.
    const bool comparable = previous != nullptr && BandUniform(*previous) && previous->Flags(firstLine) == firstFlags;
    const LineKind kind = EffectiveKind(firstMode, firstLine);
    for (int line = firstLine; line < firstLine + 8; ++line)
        DrawLine(line, firstFlags, kind, comparable);
}

// Draws one scan line of one character cell, 14 pixels wide in 40 columns and 7 in 80. The byte is
// split into a glyph code and a kind, and the kind only decides which of the two colours is the
// background.
void AIIVideoRendering::Band::DrawGlyphLine(int line, int x, int cellWidth, uint8_t v, uint8_t flags)
{
    const bool alternate = flags & Settings::kAlternateCharSet;
    int code;
    int kind; // 0 normal, 1 inverse, 2 flashing
    if (v >= 0xE0 && mIn.lowercaseGlyphs) {
        // With lower-case glyphs $E1 keeps its code $61; without them, and without the alternate
        // set, it falls through to the rules below and ends as $21.
        code = v & 0x7F;
        kind = 0;
    } else {
        code = v & 0x7F;
        // The codes below $20 hold no letters of their own: $01 and $81 both become $41, the first
        // inverse, the second normal.
        if (code < 0x20)
            code |= 0x40;
        if (alternate) {
            // The alternate set has no flashing: $00-$3F and $60-$7F are inverse, the rest normal.
            kind = (v < 0x40 || (v >= 0x60 && v < 0x80)) ? 1 : 0;
        } else {
            kind = v < 0x40 ? 1 : v < 0x80 ? 2 : 0;
            // The primary set folds $60-$7F back to $20-$3F, so $61 is a flashing $21.
            if (code >= 0x60)
                code ^= 0x40;
        }
    }
    // Only $40-$5F under the alternate flag come from the second set; the other codes use the
    // primary glyphs there too.
    const AIICharacterSet* set = (alternate && v >= 0x40 && v < 0x60) ? mIn.alternateSet : mIn.primarySet;
    const bool inverted = kind == 1 || (kind == 2 && mIn.flashPhase);
    const uint32_t lit = mPalette[inverted ? 0 : 15];
    const uint32_t dark = mPalette[inverted ? 15 : 0];

    int glyphRow = line % 8;
    // Without lower-case glyphs the 40-column capitals sit one line lower, as on the
    // II and II Plus character generator.
    if (cellWidth == 14 && !mIn.lowercaseGlyphs)
        glyphRow -= 1;
    // The cell's background is still painted, since returning without drawing would leave the
    // pixels of whatever stood here before.
    if (glyphRow < 0 || set == nullptr) {
        PutSpan(line, x, cellWidth, dark);
        return;
    }
    const uint8_t* glyph = set->Glyph(code);
    const uint8_t* row = glyph + glyphRow * AIICharacterSet::kRowBytes;
    uint32_t colors[14];
    // Glyph rows are stored 14 dots wide; an 80-column cell takes every second dot, 0, 2, ... 12.
    const int step = cellWidth == 14 ? 1 : 2;
    for (int i = 0; i < cellWidth; ++i)
        colors[i] = row[i * step] ? lit : dark;
    PutPixels(line, x, colors, cellWidth);
}

void AIIVideoRendering::Band::DrawText(int line, uint8_t flags, bool comparable)
{
    const AIIVideoMemory& current = *mIn.current;
    const AIIVideoMemory& previous = *mIn.previous;
    const bool page2 = flags & Settings::kPage2;
    const bool alternate = flags & Settings::kAlternateCharSet;
    // The flash phase the last frame was drawn with matters as much as the bytes: if it differs,
    // flashing cells must be redrawn although their memory is the same.
    const bool flashChanged = mIn.flashPhase != mIn.renderedFlashPhase;
    const int row = line / 8, slice = line % 8;
    if (comparable && (alternate || !flashChanged)) {
        // An unchanged line with no flashing to turn: nothing to compare byte by byte.
        const int main = AIIVideoMemory::TextIndex(false, slice, page2, row, 0);
        bool same = std::memcmp(current.Area() + main, previous.Area() + main, 40) == 0;
        if (same && (flags & Settings::k80ColumnDisplay)) {
            const int aux = AIIVideoMemory::TextIndex(true, slice, page2, row, 0);
            same = std::memcmp(current.Area() + aux, previous.Area() + aux, 40) == 0;
        }
        if (same)
            return;
    }
    // Decides cell by cell: redraw on a changed byte, or on a turned phase if the byte is in
    // $40-$7F, the range that flashes in the primary set.
    auto needsDrawing = [&](int index) {
        const uint8_t v = current.At(index);
        return !comparable || v != previous.At(index) || (!alternate && flashChanged && v >= 0x40 && v < 0x80);
    };
    if (flags & Settings::k80ColumnDisplay) {
        for (int k = 0; k < 40; ++k) {
            // The auxiliary byte is the left character of each pair: for k = 3 it covers pixels
            // 42-48 and the main byte 49-55.
            const int aux = AIIVideoMemory::TextIndex(true, slice, page2, row, k);
            const int main = AIIVideoMemory::TextIndex(false, slice, page2, row, k);
            if (needsDrawing(aux))
                DrawGlyphLine(line, 14 * k, 7, current.At(aux), flags);
            if (needsDrawing(main))
                DrawGlyphLine(line, 14 * k + 7, 7, current.At(main), flags);
        }
        return;
    }
    for (int k = 0; k < 40; ++k) {
        const int index = AIIVideoMemory::TextIndex(false, slice, page2, row, k);
        if (needsDrawing(index))
            DrawGlyphLine(line, 14 * k, 14, current.At(index), flags);
    }
}

void AIIVideoRendering::Band::DrawLores(int line, uint8_t flags, bool comparable)
{
    const AIIVideoMemory& current = *mIn.current;
    const AIIVideoMemory& previous = *mIn.previous;
    const bool page2 = flags & Settings::kPage2;
    const int row = line / 8, slice = line % 8;
    // The upper four lines of a row show the low nibble, the lower four the high one: $21 is a
    // block of colour 1 above a block of colour 2.
    const int shift = slice < 4 ? 0 : 4;
    if (Settings::IsDoubleResolution(flags)) {
        for (int k = 0; k < 40; ++k) {
            const int aux = AIIVideoMemory::TextIndex(true, slice, page2, row, k);
            const int main = AIIVideoMemory::TextIndex(false, slice, page2, row, k);
            // Only the auxiliary nibble is rotated, so an auxiliary 8 and a main 1 show the same
            // palette entry.
            if (!comparable || current.At(aux) != previous.At(aux))
                PutSpan(line, 14 * k, 7, mPalette[RotateNibbleLeft((current.At(aux) >> shift) & 15)]);
            if (!comparable || current.At(main) != previous.At(main))
                PutSpan(line, 14 * k + 7, 7, mPalette[(current.At(main) >> shift) & 15]);
        }
        return;
    }
    for (int k = 0; k < 40; ++k) {
        const int index = AIIVideoMemory::TextIndex(false, slice, page2, row, k);
        // The whole byte is compared though one nibble is shown. A change in the other nibble
        // costs a call, but PutSpan finds equal pixels and marks nothing.
        if (!comparable || current.At(index) != previous.At(index))
            PutSpan(line, 14 * k, 14, mPalette[(current.At(index) >> shift) & 15]);
    }
}

// Works on whole lines: one changed byte redraws all 560 pixels, because a byte can also affect
// pixels of its neighbours. PutPixels then narrows the result to the pixels that really differ.
void AIIVideoRendering::Band::DrawHires(int line, uint8_t flags, bool comparable)
{
    const AIIVideoMemory& current = *mIn.current;
    const AIIVideoMemory& previous = *mIn.previous;
    const bool doubleResolution = Settings::IsDoubleResolution(flags);
    const int mainIndex = AIIVideoMemory::HiresIndex(false, line, 0);
    const int auxIndex = AIIVideoMemory::HiresIndex(true, line, 0);
    const uint8_t* bytes = current.Area() + mainIndex;
    const uint8_t* auxBytes = current.Area() + auxIndex;
    if (comparable) {
        bool same = std::memcmp(bytes, previous.Area() + mainIndex, 40) == 0;
        if (same && doubleResolution)
            same = std::memcmp(auxBytes, previous.Area() + auxIndex, 40) == 0;
        if (same)
            return;
    }
    uint32_t colors[kWidth];
    const bool monochrome = mRendering.mMonochrome;
    if (doubleResolution) {
        // 560 dots: aux 0, main 0, aux 1, main 1 ..., bits 0-6 of each, low bit first.
        uint8_t bits[kWidth + 3] = {};
        // Even i are auxiliary bytes and odd i main bytes, both taken from column i / 2; 80 bytes
        // of 7 dots fill the 560 positions.
        for (int i = 0; i < 80; ++i) {
            const uint8_t byte = (i % 2 == 0) ? auxBytes[i / 2] : bytes[i / 2];
            for (int j = 0; j < 7; ++j)
                bits[7 * i + j] = (byte >> j) & 1;
        }
        for (int x = 0; x < kWidth; ++x) {
            if (monochrome) {
                colors[x] = mPalette[bits[x] ? 15 : 0];
            } else if (x > 556) {
                colors[x] = mPalette[0];
            } else {
                int value = 0;
                // Each dot goes to the bit of its position within the colour cycle, not within the
                // window, so a steady pattern gives the same value at every x. At x = 5, dots 5,
                // 6, 7 and 8 set bits 1, 2, 3 and 0.
                for (int i = x; i < x + 4; ++i)
                    value |= bits[i] << (i % 4);
                colors[x] = mPalette[RotateNibbleLeft(value)];
            }
        }
    } else if (monochrome) {
        // The last dot of the byte before, which fills the half-dot gap in front of a delayed
        // byte; the first byte of a line has darkness there.
        uint32_t previousDot = mPalette[0];
        for (int i = 0; i < 40; ++i) {
            uint32_t dots[7];
            for (int j = 0; j < 7; ++j)
                dots[j] = mPalette[((bytes[i] >> j) & 1) ? 15 : 0];
            uint32_t* out = colors + 14 * i;
            if (bytes[i] & 0x80) {
                // The delayed byte: its dots start half a dot later and its last dot is cut.
                out[0] = previousDot;
                for (int j = 0; j < 7; ++j) {
                    out[1 + 2 * j] = dots[j];
                    // Dot 6 gets a single pixel, out[13]. A second one would land in the next
                    // byte's cell and, for byte 39, past the end of colors.
                    if (j < 6)
                        out[2 + 2 * j] = dots[j];
                }
            } else {
                for (int j = 0; j < 7; ++j)
                    out[2 * j] = out[2 * j + 1] = dots[j];
            }
            previousDot = dots[6];
        }
    } else if (mIn.hiresColorMode != 0) {
        uint8_t dots[280 + 4] = {};
        for (int i = 0; i < 40; ++i) {
            // Bit 7 of a byte applies to all seven of its dots, so the state is chosen once per
            // byte.
            const uint8_t on = (bytes[i] & 0x80) ? 2 : 1;
            // The offset of 2 leaves two dark dots at each end, so the windows at x = 0 and x =
            // 279 need no special case.
            for (int j = 0; j < 7; ++j)
                dots[2 + 7 * i + j] = ((bytes[i] >> j) & 1) ? on : 0;
        }
        for (int x = 0; x < 280; ++x) {
            const uint8_t* w = dots + x; // w[0..4] = dots x-2 .. x+2
            // A lone dot with bit 7 clear has index 9, which gives entry 17 twice on an even
            // column and 16 twice on an odd one.
            const int index = w[0] * 81 + w[1] * 27 + w[2] * 9 + w[3] * 3 + w[4];
            const FiveDotEntry entry = (x % 2 == 0) ? kFiveDot.even[static_cast<size_t>(index)]
                                                    : kFiveDot.odd[static_cast<size_t>(index)];
            colors[2 * x] = mPalette[entry.first];
            colors[2 * x + 1] = mPalette[entry.second];
        }
    } else {
        // One per rendering thread: its transition lists keep their room from line to line.
        thread_local AIINTSCScanline scanline;
        scanline.Build(bytes);
        AIIRGBValue rgb[kWidth];
        scanline.Fill(rgb);
        static_assert(sizeof rgb == sizeof colors, "pixels are the colours' four bytes");
        std::memcpy(colors, rgb, sizeof colors);
    }
    PutPixels(line, 0, colors, kWidth);
}

// The monochrome palette is made from mMonochromeColor, so that member must be declared before the
// palette. The pixels start as zero bytes, alpha included.
AIIVideoRendering::AIIVideoRendering()
    : mPixels(static_cast<size_t>(kWidth) * kHeight, 0),
      mPalette(AIIRGBColorList::MakeStandard()),
      mMonochromePalette(AIIRGBColorList::MakeMonochrome(mMonochromeColor))
{
}

// Written out because the tile mutexes cannot be copied; the new frame gets its own. Pixels and
// rectangles are read without locks, so nothing may be rendering into other meanwhile.
AIIVideoRendering::AIIVideoRendering(const AIIVideoRendering& other)
    : AIIVideoInfo(other),
      mPixels(other.mPixels),
      mMonochrome(other.mMonochrome),
      mRects(other.mRects),
      mPalette(other.mPalette),
      mMonochromeColor(other.mMonochromeColor),
      mMonochromePalette(other.mMonochromePalette)
{
}

AIIVideoRendering::~AIIVideoRendering() = default;

std::unique_ptr<AIIVideoInfo> AIIVideoRendering::Clone() const
{
    return std::make_unique<AIIVideoRendering>(*this);
}

// Correct only if this frame already equals the newer one outside its rectangles; a frame skipped
// in between would leave stale pixels.
void AIIVideoRendering::CopyChangedRects(const AIIVideoInfo& newer)
{
    const auto* rendering = dynamic_cast<const AIIVideoRendering*>(&newer);
    const uint32_t* source = reinterpret_cast<const uint32_t*>(newer.GetPixels());
    for (int tile = 0; tile < kTiles; ++tile) {
        // For another kind of frame each tile is emptied here, and MarkAllDirty fills them all in
        // again below.
        const Rect rect = rendering ? rendering->mRects[static_cast<size_t>(tile)] : Rect{};
        mRects[static_cast<size_t>(tile)] = rect;
        if (rect.IsEmpty())
            continue;
        for (int y = rect.top; y < rect.bottom; ++y)
            std::memcpy(&mPixels[static_cast<size_t>(y * kWidth + rect.left)], source + y * kWidth + rect.left,
                        static_cast<size_t>(rect.right - rect.left) * 4);
    }
    if (rendering) {
        mMonochrome = rendering->mMonochrome;
        mPalette = rendering->mPalette;
    } else {
        // Another kind of frame names no tiles: take it whole.
        std::memcpy(mPixels.data(), source, kBufferSize);
        MarkAllDirty();
    }
}

// Bytes outside the rectangles are not written, so the destination has to hold the earlier picture
// already. Each rectangle stays inside its own tile, so the parallel tasks write to separate
// memory.
void AIIVideoRendering::CopyPixels(void* destination) const
{
    auto* target = static_cast<uint8_t*>(destination);
    const uint8_t* source = GetPixels();
    KXThreadPool::Shared().ParallelFor(kTiles, [&](int tile) {
        const Rect rect = GetTileRect(tile);
        if (rect.IsEmpty())
            return;
        for (int y = rect.top; y < rect.bottom; ++y) {
            const size_t offset = static_cast<size_t>(y) * kBytesPerRow + static_cast<size_t>(rect.left) * 4;
            std::memcpy(target + offset, source + offset, static_cast<size_t>(rect.right - rect.left) * 4);
        }
    });
}

// The rectangles are packed without gaps, which is why count and not tile sets the output
// position. The destination needs room for all 30 of them, 480 bytes.
int AIIVideoRendering::GetChangedRects(void* destination) const
{
    auto* out = static_cast<int32_t*>(destination);
    int count = 0;
    for (int tile = 0; tile < kTiles; ++tile) {
        const Rect rect = GetTileRect(tile);
        if (rect.IsEmpty())
            continue;
        const int32_t values[4] = {rect.left, rect.top, rect.right, rect.bottom};
        std::memcpy(out + 4 * count, values, sizeof values);
        ++count;
    }
    return count;
}

// Returns a copy made under the tile's lock, so its four edges belong together even while bands
// are merging.
AIIVideoRendering::Rect AIIVideoRendering::GetTileRect(int tile) const
{
    std::lock_guard<std::mutex> lock(mTileMutexes[static_cast<size_t>(tile)]);
    return mRects[static_cast<size_t>(tile)];
}

// Up to four bands reach the same tile at once, hence the lock. The union can cover untouched
// rows: rows 0-16 from one band and 48-64 from another become 0-64.
void AIIVideoRendering::MergeRect(int tile, const Rect& rect)
{
    std::lock_guard<std::mutex> lock(mTileMutexes[static_cast<size_t>(tile)]);
    Rect& target = mRects[static_cast<size_t>(tile)];
    target.left = std::min(target.left, rect.left);
    target.top = std::min(target.top, rect.top);
    target.right = std::max(target.right, rect.right);
    target.bottom = std::max(target.bottom, rect.bottom);
}

void AIIVideoRendering::MarkAllDirty()
{
    for (int tile = 0; tile < kTiles; ++tile) {
        // Inverts Merge's numbering: tile 13 is column 2, row 1, with left 224, top 64, right 336
        // and bottom 128.
        const int column = tile / kTileRows, row = tile % kTileRows;
        std::lock_guard<std::mutex> lock(mTileMutexes[static_cast<size_t>(tile)]);
        mRects[static_cast<size_t>(tile)] = {column * kTileWidth, row * kTileHeight, (column + 1) * kTileWidth,
                                             (row + 1) * kTileHeight};
    }
}

void AIIVideoRendering::ClearDirtyRects()
{
    for (int tile = 0; tile < kTiles; ++tile) {
        std::lock_guard<std::mutex> lock(mTileMutexes[static_cast<size_t>(tile)]);
        mRects[static_cast<size_t>(tile)] = Rect{};
    }
}

// Leaves the rectangles alone, so on its own this does not report the cleared pixels as changed.
void AIIVideoRendering::ClearPixels()
{
    std::fill(mPixels.begin(), mPixels.end(), 0u);
}

// Switches the palette but repaints nothing. Marking all tiles only makes the host fetch
// everything; for pixels to take the new colours, the next Render must run without previous
// settings.
void AIIVideoRendering::SetMonochrome(bool monochrome)
{
    if (monochrome != mMonochrome) {
        mMonochrome = monochrome;
        mPalette = monochrome ? mMonochromePalette : AIIRGBColorList::MakeStandard();
        MarkAllDirty();
    } else if (monochrome && mPalette != mMonochromePalette) {
        mPalette = mMonochromePalette;
    }
}

// Prepares the new palette without using it yet: drawing goes on with the old one until
// SetMonochrome(true) is called.
void AIIVideoRendering::SetMonochromeColor(const AIIRGBValue& color)
{
    if (color == mMonochromeColor)
        return;
    mMonochromeColor = color;
    mMonochromePalette = AIIRGBColorList::MakeMonochrome(color);
}

void AIIVideoRendering::Render(const AIIFrameInputs& inputs)
{
    // The colours are converted once and shared read-only by all bands.
    uint32_t palette[AIIRGBColorList::kEntries];
    for (int i = 0; i < AIIRGBColorList::kEntries; ++i)
        palette[i] = ToPixel(mPalette->ColorAt(i));
    // Bands write to separate pixel rows and need no lock for them; only Merge touches shared
    // rectangles. The tasks refer to locals of this call, so they rely on ParallelFor returning
    // after the last one has ended.
    KXThreadPool::Shared().ParallelFor(AIIVideoScreenSettings::kBands, [&](int band) {
        Band worker(*this, inputs, palette, band);
        worker.Render();
        worker.Merge();
    });
}

// Draws part of one 80-column cell directly, outside Render. Cells or glyphs that do not exist are
// ignored, and the line range is cut to 0-7, so a reversed range draws nothing.
void AIIVideoRendering::DrawCharacterRows(int column, int row, const uint8_t* glyph, int litColor, int darkColor,
                                          int firstLine, int lastLine)
{
    if (column < 0 || column >= 80 || row < 0 || row >= 24 || glyph == nullptr)
        return;
    const uint32_t lit = ToPixel(mPalette->ColorAt(litColor));
    const uint32_t dark = ToPixel(mPalette->ColorAt(darkColor));
    AIIFrameInputs none;
    uint32_t palette[1] = {0};
    Band band(*this, none, palette, row);
    for (int k = std::max(firstLine, 0); k <= std::min(lastLine, 7); ++k) {
        const uint8_t* dots = glyph + k * AIICharacterSet::kRowBytes;
        uint32_t colors[7];
        for (int d = 0; d < 7; ++d)
            colors[d] = dots[2 * d] ? lit : dark;
        band.PutPixels(8 * row + k, 7 * column, colors, 7);
    }
    band.Merge();
}

void AIIVideoRendering::Serialize(AIIStream& stream) const
{
    // Palettes and rectangles are left out, as Deserialize rebuilds the first from the flag and
    // colour and marks every tile.
    stream.WriteInt32(2);
    stream.WriteInt32(kBufferSize);
    stream.WriteBytes(mPixels.data(), kBufferSize);
    stream.WriteBool(mMonochrome);
    stream.WriteBytes(&mMonochromeColor, 4);
}

void AIIVideoRendering::Deserialize(AIIStream& stream)
{
    // Version 1 frames began with a 192-byte header before the pixels.
    constexpr int kVersion1Header = 192;
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        AIIComputerPart::ThrowStateError();
    const int32_t size = stream.ReadInt32();
    // Version 2 must match the buffer exactly. A version 1 block may be longer than its header and
    // pixels, 192 + 860160 bytes, and the surplus is skipped after the pixels.
    if (version == 2 ? size != kBufferSize : size < kVersion1Header + kBufferSize)
        AIIComputerPart::ThrowStateError();
    std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
    if (version == 1)
        stream.ReadBytes(nullptr, kVersion1Header);
    stream.ReadBytes(pixels.data(), kBufferSize);
    if (version == 1)
        stream.ReadBytes(nullptr, size - kVersion1Header - kBufferSize);
    const bool monochrome = stream.ReadBool();
    AIIRGBValue color;
    stream.ReadBytes(&color, 4);

    // The frame changes only from here on, after all reads are done, so a failed load leaves the
    // old picture intact.
    mPixels.swap(pixels);
    mMonochromeColor = color;
    mMonochromePalette = AIIRGBColorList::MakeMonochrome(color);
    mMonochrome = monochrome;
    mPalette = monochrome ? mMonochromePalette : AIIRGBColorList::MakeStandard();
    MarkAllDirty();
}
