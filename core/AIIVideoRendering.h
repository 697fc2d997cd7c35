#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "core/AIIRGBColorList.h"
#include "core/AIIRGBValue.h"
#include "core/AIIVideoInfo.h"

class AIICharacterSet;
class AIIVideoMemory;
class AIIVideoScreenSettings;
class AIIStream;

// What one frame is rendered from: the settings of each scan line and the video memory
// the scanner saw, with the previous frame's of both for comparison.
struct AIIFrameInputs {
    const AIIVideoScreenSettings* settings = nullptr;
    const AIIVideoMemory* current = nullptr;
    const AIIVideoMemory* previous = nullptr;
    // The previous frame's settings, or null: then everything is drawn.
    const AIIVideoScreenSettings* previousSettings = nullptr;
    const AIICharacterSet* primarySet = nullptr;
    const AIICharacterSet* alternateSet = nullptr;
    bool lowercaseGlyphs = true;
    bool flashPhase = false;
    bool renderedFlashPhase = false;
    // 0 the television-like scan-line renderer, anything else the five-dot window.
    int hiresColorMode = 0;
};

// A rendered frame: turns the recorded settings and video memory into the 560 x 384
// picture, writing only pixels whose colour changes and widening the changed rectangle of
// their tile.
class AIIVideoRendering : public AIIVideoInfo {
public:
    static constexpr int kTileWidth = 112;
    static constexpr int kTileHeight = 64;
    static constexpr int kTileColumns = 5;
    static constexpr int kTileRows = 6;
    static constexpr int kTiles = 30;

    struct Rect {
        int32_t left = 32000;
        int32_t top = 32000;
        int32_t right = -1;
        int32_t bottom = -1;
        bool IsEmpty() const { return !(left < right && top < bottom); }
        friend bool operator==(const Rect&, const Rect&) = default;
    };

    AIIVideoRendering();
    AIIVideoRendering(const AIIVideoRendering& other);
    AIIVideoRendering& operator=(const AIIVideoRendering&) = delete;
    ~AIIVideoRendering() override;

    // AIIVideoInfo
    std::unique_ptr<AIIVideoInfo> Clone() const override;
    void CopyChangedRects(const AIIVideoInfo& newer) override;
    void CopyPixels(void* destination) const override;
    int GetChangedRects(void* destination) const override;
    const uint8_t* GetPixels() const override { return reinterpret_cast<const uint8_t*>(mPixels.data()); }

    void MarkAllDirty();
    void ClearDirtyRects();
    void ClearPixels();
    Rect GetTileRect(int tile) const;

    bool IsMonochrome() const { return mMonochrome; }
    void SetMonochrome(bool monochrome);
    AIIRGBValue GetMonochromeColor() const { return mMonochromeColor; }
    void SetMonochromeColor(const AIIRGBValue& color);
    const std::shared_ptr<const AIIRGBColorList>& GetPalette() const { return mPalette; }

    // Renders the 24 bands of a frame in parallel (band b is text row b, scan lines 8b to
    // 8b + 7).
    void Render(const AIIFrameInputs& inputs);

    // Draws lines firstLine..lastLine (0-7) of a glyph as an 80-column cell: left pixel
    // 7 x column, glyph line k on frame rows 16 x row + 2k and + 1, each dot one pixel; a
    // lit dot takes palette entry litColor, a dark one darkColor.
    void DrawCharacterRows(int column, int row, const uint8_t* glyph, int litColor, int darkColor,
                           int firstLine, int lastLine);

    // Frame state: int32 2, int32 size, the pixels, bool monochrome, the 4 colour bytes.
    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

private:
    class Band;
    friend class Band;

    void MergeRect(int tile, const Rect& rect);

    std::vector<uint32_t> mPixels;
    bool mMonochrome = false;
    std::array<Rect, kTiles> mRects;
    std::shared_ptr<const AIIRGBColorList> mPalette;
    AIIRGBValue mMonochromeColor{0, 0, 0, 255};
    std::shared_ptr<const AIIRGBColorList> mMonochromePalette;
    mutable std::array<std::mutex, kTiles> mTileMutexes;
};
