#include "core/AIIVideoScreenSettings.h"

#include "core/AIIComputerPart.h"
#include "core/AIIStream.h"

using Flags = AIIVideoScanlineSettings;

void AIIVideoScreenSettings::MarkChanged(int line)
{
    mScanlinesMayDiffer = true;
    mScanlinesInGroupMayDiffer[static_cast<size_t>(line / 8)] = true;
    const int mode = Line(line).GetMode();
    if (mode == Flags::cModeAllHiResGraphics || (mode == Flags::cModeMixedTextHiRes && line < 160))
        mHiresChanged = true;
}

bool AIIVideoScreenSettings::SetLineFlags(int line, uint8_t flags)
{
    AIIVideoScanlineSettings& settings = mScanLineSettings[static_cast<size_t>(line)];
    if (settings.GetFlags() == flags)
        return false;
    settings.SetFlags(flags);
    MarkChanged(line);
    return true;
}

void AIIVideoScreenSettings::PropagateLine(int source, int first)
{
    if (source < 0 || source >= kLines || first >= kLines)
        return;
    // With no differences marked, one matching line stands for the whole screen, so the loop can
    // be skipped.
    if (!mScanlinesMayDiffer && first >= 0 && Line(first) == Line(source))
        return;
    if (first < 0)
        first = 0;
    if (first == 0) {
        mScanlinesMayDiffer = false;
        mScanlinesInGroupMayDiffer.fill(false);
        mHiresChanged = false;
    }
    const uint8_t flags = Flags(source);
    for (int line = first; line < kLines; ++line)
        SetLineFlags(line, flags);
}

// Each line's new flags come from its own old ones, so bits that the change leaves alone may still
// vary down the screen. A start at or past kLines changes nothing.
template <typename Change>
void AIIVideoScreenSettings::ChangeLines(int first, Change change)
{
    if (first < 0)
        first = 0;
    for (int line = first; line < kLines; ++line)
        SetLineFlags(line, change(Flags(line)));
}

void AIIVideoScreenSettings::SetMode(int mode, int first)
{
    ChangeLines(first, [mode](uint8_t f) { return Flags::WithMode(f, mode); });
}

namespace {
uint8_t WithBit(uint8_t flags, uint8_t bit, bool on)
{
    return static_cast<uint8_t>(on ? (flags | bit) : (flags & ~bit));
}
} // namespace

void AIIVideoScreenSettings::SetPage(bool page2, int first)
{
    ChangeLines(first, [page2](uint8_t f) { return WithBit(f, Flags::kPage2, page2); });
}

void AIIVideoScreenSettings::SetAnnunciator3(bool on, int first)
{
    ChangeLines(first, [on](uint8_t f) { return WithBit(f, Flags::kAnnunciator3, on); });
}

void AIIVideoScreenSettings::Set80ColumnDisplay(bool on, int first)
{
    ChangeLines(first, [on](uint8_t f) { return WithBit(f, Flags::k80ColumnDisplay, on); });
}

void AIIVideoScreenSettings::SetAlternateCharSet(bool on, int first)
{
    ChangeLines(first, [on](uint8_t f) { return WithBit(f, Flags::kAlternateCharSet, on); });
}

// Bypasses SetLineFlags, so even lines that change leave no mark.
void AIIVideoScreenSettings::SetAll(uint8_t flags)
{
    for (AIIVideoScanlineSettings& line : mScanLineSettings)
        line.SetFlags(flags);
    mScanlinesMayDiffer = false;
    mScanlinesInGroupMayDiffer.fill(false);
    mHiresChanged = false;
}

void AIIVideoScanlineSettings::Serialize(AIIStream& stream) const
{
    stream.WriteInt32(1);
    stream.WriteInt32(GetMode());
    stream.WriteInt32(GetPage());
    stream.WriteBool(GetAnnunciator3());
    stream.WriteBool(Get80ColumnDisplay());
    stream.WriteBool(GetAlternateCharSet());
    stream.WriteBool(false);
}

void AIIVideoScanlineSettings::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        AIIComputerPart::ThrowStateError();
    const int32_t mode = stream.ReadInt32();
    const int32_t page = stream.ReadInt32();
    if (mode < cModeAllText || mode > cModeMixedTextHiRes || (page != cPage1 && page != cPage2))
        AIIComputerPart::ThrowStateError();
    // Rebuilds the byte from its parts: mode 4, page 2 and AN3 on give 0x40 + 0x08 + 0x04 = 0x4C.
    uint8_t flags = WithMode(0, mode);
    if (page == cPage2)
        flags |= kPage2;
    if (stream.ReadBool())
        flags |= kAnnunciator3;
    if (stream.ReadBool())
        flags |= k80ColumnDisplay;
    if (stream.ReadBool())
        flags |= kAlternateCharSet;
    // Must still be consumed, or the next line's record would start one value early.
    stream.ReadBool(); // reserved
    mFlags = flags;
}

void AIIVideoScreenSettings::Serialize(AIIStream& stream) const
{
    stream.WriteInt32(1);
    // The line count is not stored, so a reader must expect the same number of lines.
    for (const AIIVideoScanlineSettings& line : mScanLineSettings)
        line.Serialize(stream);
    stream.WriteBool(mScanlinesMayDiffer);
    for (bool band : mScanlinesInGroupMayDiffer)
        stream.WriteBool(band);
    stream.WriteBool(mHiresChanged);
}

void AIIVideoScreenSettings::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        AIIComputerPart::ThrowStateError();
    // Read into a copy: a failure part-way leaves these settings as they were.
    AIIVideoScreenSettings read;
    for (AIIVideoScanlineSettings& line : read.mScanLineSettings)
        line.Deserialize(stream);
    read.mScanlinesMayDiffer = stream.ReadBool();
    for (size_t band = 0; band < read.mScanlinesInGroupMayDiffer.size(); ++band)
        read.mScanlinesInGroupMayDiffer[band] = stream.ReadBool();
    read.mHiresChanged = stream.ReadBool();
    *this = read;
}
