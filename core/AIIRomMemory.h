#pragma once

#include <array>
#include <cstddef>

#include "core/AIIAddressbusObserver.h"

// The motherboard firmware for $C000-$FFFF. A 12 KB image of the II or II Plus fills
// $D000-$FFFF only: images are right-aligned, with zeros before them.
class AIIRomMemory : public AIIAddressbusObserver {
public:
    static constexpr size_t kImageSize = 16384;

    // Of an image longer than 16 KB the first 16 KB are taken.
    AIIRomMemory(IAIIMachine* computer, const uint8_t* image, size_t length);

    void Read(uint16_t address, uint8_t& value) override
    {
        if (address >= 0xC000)
            value = mImage[address - 0xC000];
    }
    void Write(uint16_t, uint8_t) override {}
    void Reset(int) override {}
    // Reads of $C000-$FFFF only; writes change nothing and stay with the part.
    const uint8_t* GetDirectReadPage(int page) override { return GetPage(page, nullptr); }

    // The image's page $C0-$FF, or fallback for any other page.
    const uint8_t* GetPage(int page, const uint8_t* fallback) const;

    // The observer's state, then int32 1; the image is not stored.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

protected:
    std::array<uint8_t, kImageSize> mImage{};
};
