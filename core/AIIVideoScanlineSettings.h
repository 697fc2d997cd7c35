#pragma once

#include <cstdint>

class AIIStream;

// The display settings of one scan line: a flags byte in the layout of the video
// generator's display-mode byte.
//   bit 0     alternate character set (ALTCHAR)
//   bit 1     80-column display (80COL)
//   bit 2     annunciator 3 output; 80COL set with AN3 clear is a double-resolution mode
//   bit 3     page 2 displayed
//   bits 4-6  mode number
class AIIVideoScanlineSettings {
public:
    enum Mode : int {
        cModeAllText = 0,
        cModeAllLoResGraphics = 1,
        cModeAllHiResGraphics = 2,
        cModeMixedTextLoRes = 3,
        cModeMixedTextHiRes = 4,
    };
    enum Page : int { cPage1 = 0, cPage2 = 1 };

    static constexpr uint8_t kAlternateCharSet = 0x01;
    static constexpr uint8_t k80ColumnDisplay = 0x02;
    static constexpr uint8_t kAnnunciator3 = 0x04;
    static constexpr uint8_t kPage2 = 0x08;
    static constexpr uint8_t kModeMask = 0x70;
    static constexpr int kModeShift = 4;

    AIIVideoScanlineSettings() = default;
    explicit AIIVideoScanlineSettings(uint8_t flags) : mFlags(flags) {}

    uint8_t GetFlags() const { return mFlags; }
    void SetFlags(uint8_t flags) { mFlags = flags; }

    static int ModeOf(uint8_t flags) { return (flags & kModeMask) >> kModeShift; }
    static bool IsDoubleResolution(uint8_t flags) { return (flags & (k80ColumnDisplay | kAnnunciator3)) == k80ColumnDisplay; }
    static uint8_t WithMode(uint8_t flags, int mode)
    {
        return static_cast<uint8_t>((flags & ~kModeMask) | ((mode << kModeShift) & kModeMask));
    }

    int GetMode() const { return ModeOf(mFlags); }
    int GetPage() const { return (mFlags & kPage2) ? cPage2 : cPage1; }
    bool GetAnnunciator3() const { return mFlags & kAnnunciator3; }
    bool Get80ColumnDisplay() const { return mFlags & k80ColumnDisplay; }
    bool GetAlternateCharSet() const { return mFlags & kAlternateCharSet; }

    friend bool operator==(const AIIVideoScanlineSettings&, const AIIVideoScanlineSettings&) = default;

    // int32 1, int32 mode, int32 page, bool AN3, bool 80COL, bool ALTCHAR, bool reserved.
    // A mode outside 0-4 or a page outside 0-1 is refused like an unknown version.
    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

private:
    uint8_t mFlags = 0;
};
