/*
 * Builds and keeps the snapshot of video bytes that a frame is drawn from. The fill methods load
 * whole pages, while CopyScanline fetches just the bytes one line shows, following its display
 * flags, and CopyPiece stores them where they differ. Filling and copying lines only raise the
 * changed flag; SetChanged, CopyFrom or Deserialize can lower it. The constructor and Deserialize
 * both keep the area at exactly kAreaSize bytes, which the raw copies rely on.
 */
#include "core/AIIVideoMemory.h"

#include <cstring>

#include "core/AIIComputerPart.h"
#include "core/AIIStream.h"
#include "core/AIIVideoScanlineSettings.h"
#include "core/IAIIVideoMemoryReader.h"

AIIVideoMemory::AIIVideoMemory(int model) : mModel(model), mArea(kAreaSize, 0) {}

void AIIVideoMemory::FillText(const IAIIVideoMemoryReader& ram)
{
    for (int slice = 0; slice < 8; ++slice) {
        ram.ReadVideoBytes(0x0400, kSliceSize, mArea.data() + slice * kSliceSize, IAIIVideoMemoryReader::kMainBank);
        if (HasAuxiliary())
            ram.ReadVideoBytes(0x0400, kSliceSize, mArea.data() + kAuxiliaryText + slice * kSliceSize,
                               IAIIVideoMemoryReader::kAuxiliaryBank);
    }
    mChanged = true;
}

void AIIVideoMemory::FillAll(const IAIIVideoMemoryReader& ram, bool page2)
{
    FillText(ram);
    // The hires area has room for one page per bank, so page 2 lands at the same offsets page 1
    // would.
    const uint16_t page = page2 ? 0x4000 : 0x2000;
    ram.ReadVideoBytes(page, 0x2000, mArea.data() + kMainHires, IAIIVideoMemoryReader::kMainBank);
    if (HasAuxiliary())
        ram.ReadVideoBytes(page, 0x2000, mArea.data() + kAuxiliaryHires, IAIIVideoMemoryReader::kAuxiliaryBank);
    mChanged = true;
}

void AIIVideoMemory::CopyPiece(const IAIIVideoMemoryReader& ram, uint16_t address, int bank, int index)
{
    uint8_t piece[40];
    ram.ReadVideoBytes(address, 40, piece, bank);
    uint8_t* target = mArea.data() + index;
    if (std::memcmp(piece, target, sizeof piece) != 0) {
        std::memcpy(target, piece, sizeof piece);
        mChanged = true;
    }
}

void AIIVideoMemory::CopyScanline(const IAIIVideoMemoryReader& ram, int line, uint8_t flags)
{
    using Settings = AIIVideoScanlineSettings;
    const int mode = Settings::ModeOf(flags);
    const bool page2 = flags & Settings::kPage2;
    const bool mixedText = line >= 160 && (mode == Settings::cModeMixedTextLoRes || mode == Settings::cModeMixedTextHiRes);
    const bool hires = !mixedText && (mode == Settings::cModeAllHiResGraphics || mode == Settings::cModeMixedTextHiRes);
    // Modes above the mixed hires one count as text, as in the renderer's EffectiveKind; the two
    // must agree, or the bytes copied would not be the bytes drawn.
    const bool text = mode == Settings::cModeAllText || mixedText || mode > Settings::cModeMixedTextHiRes;
    const bool auxiliary = HasAuxiliary() &&
                           (text ? (flags & Settings::k80ColumnDisplay) != 0 : Settings::IsDoubleResolution(flags));
    if (hires) {
        const int offset = HiresOffset(line);
        const uint16_t address = static_cast<uint16_t>((page2 ? 0x4000 : 0x2000) + offset);
        CopyPiece(ram, address, IAIIVideoMemoryReader::kMainBank, kMainHires + offset);
        if (auxiliary)
            CopyPiece(ram, address, IAIIVideoMemoryReader::kAuxiliaryBank, kAuxiliaryHires + offset);
        return;
    }
    const int row = line / 8;
    const uint16_t address = static_cast<uint16_t>((page2 ? 0x0800 : 0x0400) + kRowBase[static_cast<size_t>(row)]);
    const int index = TextIndex(false, line % 8, page2, row, 0);
    CopyPiece(ram, address, IAIIVideoMemoryReader::kMainBank, index);
    if (auxiliary)
        CopyPiece(ram, address, IAIIVideoMemoryReader::kAuxiliaryBank, kAuxiliaryText + index);
}

void AIIVideoMemory::CopyFrom(const AIIVideoMemory& other)
{
    mModel = other.mModel;
    std::memcpy(mArea.data(), other.mArea.data(), kAreaSize);
    mChanged = other.mChanged;
}

void AIIVideoMemory::Serialize(AIIStream& stream) const
{
    // The model is not written, and both banks' areas are, whatever the model.
    stream.WriteInt32(3);
    stream.WriteBytes(mArea.data(), kMainHires);
    stream.WriteBytes(mArea.data() + kMainHires, kAreaSize - kMainHires);
    stream.WriteBool(mChanged);
}

void AIIVideoMemory::Deserialize(AIIStream& stream)
{
    const int32_t version = stream.ReadInt32();
    if (version < 1 || version > 3)
        AIIComputerPart::ThrowStateError();
    // Reads go to a local area first, so an exception part-way leaves this object as it was.
    std::vector<uint8_t> area(kAreaSize);
    // Versions 1 and 2 carry no flag and count as changed.
    bool changed = true;
    if (version == 3) {
        stream.ReadBytes(area.data(), kAreaSize);
        changed = stream.ReadBool();
    } else {
        uint8_t pages[2][kSliceSize];
        stream.ReadBytes(pages[0], kSliceSize);
        stream.ReadBytes(pages[1], kSliceSize);
        for (int slice = 0; slice < 8; ++slice) {
            std::memcpy(area.data() + slice * kSliceSize, pages[0], kSliceSize);
            std::memcpy(area.data() + kAuxiliaryText + slice * kSliceSize, pages[1], kSliceSize);
        }
        stream.ReadBytes(area.data() + kMainHires, kAreaSize - kMainHires);
        if (version == 1)
            stream.ReadBytes(area.data() + kMainHires, kAreaSize - kMainHires);
    }
    mArea.swap(area);
    mChanged = changed;
}
