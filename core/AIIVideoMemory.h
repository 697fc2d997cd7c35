#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class AIIStream;
class IAIIVideoMemoryReader;

// A snapshot of the video memory as the scanner saw it during one frame.
//   $0000-$3FFF  main text/lores memory: 8 slices of 2 KB; slice s holds $0400-$07FF and
//                $0800-$0BFF as they were on scan line s of each text row
//   $4000-$7FFF  auxiliary text/lores memory, same layout
//   $8000-$9FFF  main hires memory in the layout of a hires page, each line from the page
//                that line displayed
//   $A000-$BFFF  auxiliary hires memory, same layout
class AIIVideoMemory {
public:
    static constexpr int kAreaSize = 0xC000;
    static constexpr int kSliceSize = 0x800;
    static constexpr int kAuxiliaryText = 0x4000;
    static constexpr int kMainHires = 0x8000;
    static constexpr int kAuxiliaryHires = 0xA000;
    static constexpr int kModelIIe = 2;

    // Offset of text row r (0-23) within a 1 KB text page: the scanner's interleave
    // (Understanding the Apple II, 5-10).
    static constexpr std::array<uint16_t, 24> kRowBase = {
        0, 128, 256, 384, 512, 640, 768, 896, 40, 168, 296, 424,
        552, 680, 808, 936, 80, 208, 336, 464, 592, 720, 848, 976,
    };
    // Offset of scan line y (0-191) within an 8 KB hires page.
    static constexpr int HiresOffset(int line) { return (line % 8) * 1024 + kRowBase[static_cast<size_t>(line / 8)]; }

    explicit AIIVideoMemory(int model);

    int GetModel() const { return mModel; }
    bool HasAuxiliary() const { return mModel == kModelIIe; }
    bool IsChanged() const { return mChanged; }
    void SetChanged(bool changed) { mChanged = changed; }

    // Offset of a character byte in the area.
    static constexpr int TextIndex(bool auxiliary, int slice, bool page2, int row, int column)
    {
        return (auxiliary ? kAuxiliaryText : 0) + slice * kSliceSize + (page2 ? 0x400 : 0) +
               kRowBase[static_cast<size_t>(row)] + column;
    }
    static constexpr int HiresIndex(bool auxiliary, int line, int column)
    {
        return (auxiliary ? kAuxiliaryHires : kMainHires) + HiresOffset(line) + column;
    }

    const uint8_t* Area() const { return mArea.data(); }
    uint8_t* Area() { return mArea.data(); }
    uint8_t At(int index) const { return mArea[static_cast<size_t>(index)]; }

    // Every slice receives both text pages ($0400-$0BFF) of main memory, and on a IIe the
    // auxiliary slices those of auxiliary memory.
    void FillText(const IAIIVideoMemoryReader& ram);
    // FillText, then the hires areas from page 1 ($2000) or page 2 ($4000).
    void FillAll(const IAIIVideoMemoryReader& ram, bool page2);
    // The scanner's copy for one scan line with the given display flags: the 40 bytes (80
    // with auxiliary memory) the line shows, stored where they differ.
    void CopyScanline(const IAIIVideoMemoryReader& ram, int line, uint8_t flags);

    // Copies area, model and changed flag.
    void CopyFrom(const AIIVideoMemory& other);

    // int32 3, the 32 KB text areas, the 16 KB hires areas, bool changed. Versions 1 and 2
    // held 4 KB of text pages (main, then auxiliary) that fill every slice of their bank;
    // version 1 has a second hires block that replaces the first.
    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

private:
    void CopyPiece(const IAIIVideoMemoryReader& ram, uint16_t address, int bank, int index);

    int mModel;
    std::vector<uint8_t> mArea;
    bool mChanged = false;
};
