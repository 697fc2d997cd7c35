/*
 * Checks which fields count when two memory bank configurations are compared. A table lists
 * single-field changes with the expected result; the test applies each one to a copy of a base
 * configuration and compares the two, once with the language card showing ROM and once with a slot
 * card in its place.
 */
#include "core/MemoryBankConfiguration.h"

#include <functional>

#include <gtest/gtest.h>

namespace {

struct Change {
    const char* name;
    std::function<void(MemoryBankConfiguration&)> apply;
    bool equalWithROM;  // still equal when the language card shows the ROM
    bool equalWithSlot; // still equal when a slot card is the language card
};

} // namespace

TEST(MemoryBankConfiguration, SlotAndSixteenKBankCountOnlyForASlotCard)
{
    // Each change must move its field off the default, or the copy would equal the base and the
    // false expectations would fail.
    const Change changes[] = {
        {"zero-page bank", [](auto& c) { c.mZPBank = 1; }, false, false},
        {"text bank", [](auto& c) { c.mVideoTextBank = 1; }, false, false},
        {"hires bank", [](auto& c) { c.mVideoHiResBank = 1; }, false, false},
        {"main bank", [](auto& c) { c.mMainMemoryBank = 1; }, false, false},
        {"slot ROMs", [](auto& c) { c.mSlotSpace = !c.mSlotSpace; }, false, false},
        {"slot 3 ROM", [](auto& c) { c.mC3SlotSpace = !c.mC3SlotSpace; }, false, false},
        {"expansion ROM", [](auto& c) { c.mExpansionROMSlot = -1; }, false, false},
        {"4 KB bank", [](auto& c) { c.mLanguageCardBank2 = !c.mLanguageCardBank2; }, false, false},
        {"language-card slot", [](auto& c) { c.mLCSlotNo = 3; }, true, false},
        {"16 KB bank", [](auto& c) { c.mLC16KBankNo = 5; }, true, false},
    };
    for (int32_t location : {MemoryBankConfiguration::kLanguageCardROM, MemoryBankConfiguration::kLanguageCardSlot}) {
        MemoryBankConfiguration base;
        base.mLanguageCardLocation = location;
        for (const Change& change : changes) {
            MemoryBankConfiguration other = base;
            change.apply(other);
            // With the ROM showing, a different mLC16KBankNo leaves the two equal; with a slot
            // card it makes them differ.
            const bool expected =
                location == MemoryBankConfiguration::kLanguageCardROM ? change.equalWithROM : change.equalWithSlot;
            EXPECT_EQ(base == other, expected) << change.name << " with location " << location;
            // Equality has to give the same answer with the sides swapped.
            EXPECT_EQ(other == base, expected) << change.name << " with location " << location;
        }
        EXPECT_TRUE(base == base);
    }
    MemoryBankConfiguration rom;
    MemoryBankConfiguration iie;
    iie.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardIIeRAM;
    EXPECT_FALSE(rom == iie);
}
