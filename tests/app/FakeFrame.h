#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/AIIVideoInfo.h"

namespace quenby::test {

// A rendered frame whose pixels and changed rectangles the test sets.
class FakeFrame final : public AIIVideoInfo {
public:
    FakeFrame() : pixels(size_t(kBufferSize)) {}

    std::unique_ptr<AIIVideoInfo> Clone() const override { return std::make_unique<FakeFrame>(*this); }
    void CopyChangedRects(const AIIVideoInfo&) override {}
    void CopyPixels(void* destination) const override
    {
        for (const auto& r : changed)
            for (int y = r[1]; y < r[3]; ++y)
                std::memcpy(static_cast<uint8_t*>(destination) + y * kBytesPerRow + r[0] * 4,
                            pixels.data() + y * kBytesPerRow + r[0] * 4, size_t(r[2] - r[0]) * 4);
    }
    int GetChangedRects(void* destination) const override
    {
        std::memcpy(destination, changed.data(), changed.size() * sizeof(changed[0]));
        return int(changed.size());
    }
    const uint8_t* GetPixels() const override { return pixels.data(); }

    // Every tile changed.
    void ChangeAll()
    {
        changed.clear();
        for (int column = 0; column < 5; ++column)
            for (int row = 0; row < 6; ++row)
                changed.push_back({column * 112, row * 64, column * 112 + 112, row * 64 + 64});
    }
    void Fill(uint8_t seed)
    {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 7 + seed);
    }

    std::vector<uint8_t> pixels;
    std::vector<std::array<int32_t, 4>> changed;
};

} // namespace quenby::test
