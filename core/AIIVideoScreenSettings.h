#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/AIIVideoScanlineSettings.h"

// The settings of one frame: the display settings of each of the 192 visible scan lines,
// recorded as the scanner passed them, and hints for the renderer about where lines may
// differ from their neighbours.
class AIIVideoScreenSettings {
public:
    static constexpr int kLines = 192;
    static constexpr int kBands = 24;

    const AIIVideoScanlineSettings& Line(int line) const { return mScanLineSettings[static_cast<size_t>(line)]; }
    uint8_t Flags(int line) const { return Line(line).GetFlags(); }

    bool ScanlinesMayDiffer() const { return mScanlinesMayDiffer; }
    bool ScanlinesInGroupMayDiffer(int band) const { return mScanlinesInGroupMayDiffer[static_cast<size_t>(band)]; }
    bool HiresChanged() const { return mHiresChanged; }

    // Notes that a line changed: the frame and the line's band may now hold lines of
    // different settings, and a line in a hires mode changed.
    void MarkChanged(int line);

    // Replaces the flags of one line, marking it changed when they differ; returns whether
    // they did (the scan-line hook of the generator).
    bool SetLineFlags(int line, uint8_t flags);

    // Gives lines first..191 the settings of line source. Nothing happens when no line may
    // differ and line first already equals line source. With first = 0 the hints are
    // cleared first.
    void PropagateLine(int source, int first);

    // Set one field on lines first..191, marking each line that changes.
    void SetMode(int mode, int first);
    void SetPage(bool page2, int first);
    void SetAnnunciator3(bool on, int first);
    void Set80ColumnDisplay(bool on, int first);
    void SetAlternateCharSet(bool on, int first);

    // Every line the same flags, hints cleared.
    void SetAll(uint8_t flags);

    friend bool operator==(const AIIVideoScreenSettings&, const AIIVideoScreenSettings&) = default;

    // int32 1, the 192 lines, bool may-differ, 24 bools of the bands, bool hires-changed.
    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

private:
    template <typename Change>
    void ChangeLines(int first, Change change);

    std::array<AIIVideoScanlineSettings, kLines> mScanLineSettings{};
    bool mScanlinesMayDiffer = false;
    std::array<bool, kBands> mScanlinesInGroupMayDiffer{};
    bool mHiresChanged = false;

};
