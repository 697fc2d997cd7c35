/*
 * Checks the preferences object through its public getters and setters: the defaults each machine
 * type starts with, the inputs that are clamped, rounded down or ignored, the lookups by card
 * type, and the independence of copies. Tables of given and expected values drive most tests.
 * Objects are built inside each test, so no state passes between tests and their order does not
 * matter.
 */
#include "core/AIIPrefs.h"

#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

namespace {

// One row of expected defaults beside the object that should have them. Only values that differ
// between machine types have a field; the shared ones are checked as constants in the loop. The
// initialisers are positional, so field order must match the rows.
struct Column {
    const char* what;
    AIIPrefs prefs;
    int32_t ramSize;
    // Stands for both displaying and typing lowercase, which have separate getters but equal
    // defaults here.
    bool lowercase;
    bool shiftToPB2;
    bool videoSwitch;
    int32_t computerType;
    int32_t processor;
    int32_t aux;
    std::array<int32_t, 8> slots;
    AIIRGBValue phosphor;
};

TEST(AIIPrefs, DefaultsPerMachineType)
{
    const AIIRGBValue green{0x32, 0xFF, 0x32, 0xFF};
    // The first two rows both report computer type 0 yet differ: the default constructor gives 4
    // for RAM and empty slots, while passing 0 explicitly gives 48 and a filled set.
    const Column columns[] = {
        {"no model", AIIPrefs(), 4, false, false, false, 0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}, green},
        {"II", AIIPrefs(0), 48, false, true, true, 0, 0, 0, {3, 14, 8, 5, 15, 7, 1, 17}, green},
        {"II Plus", AIIPrefs(1), 48, false, true, true, 1, 0, 0, {3, 14, 8, 5, 15, 7, 1, 17}, green},
        {"IIe", AIIPrefs(2), 48, true, false, false, 2, 1, 6, {0, 14, 8, 0, 15, 7, 1, 17},
         {0x2B, 0xFD, 0x99, 0xFF}},
        // Any other value takes the II column and keeps its number.
        {"7", AIIPrefs(7), 48, false, true, true, 7, 0, 0, {3, 14, 8, 5, 15, 7, 1, 17}, green},
    };
    for (const Column& c : columns) {
        const AIIPrefs& p = c.prefs;
        // EXPECT lets the loop go on after a mismatch, so the row name in the message tells which
        // machine type failed.
        EXPECT_EQ(p.GetRamSize(), c.ramSize) << c.what;
        EXPECT_EQ(p.GetCanDisplayLowercase(), c.lowercase) << c.what;
        EXPECT_EQ(p.GetCanTypeLowercase(), c.lowercase) << c.what;
        EXPECT_EQ(p.GetShiftConnectedToPB2(), c.shiftToPB2) << c.what;
        EXPECT_EQ(p.GetVideoSwitchEnabled(), c.videoSwitch) << c.what;
        EXPECT_EQ(p.GetComputerType(), c.computerType) << c.what;
        EXPECT_EQ(p.GetMainProcessorType(), c.processor) << c.what;
        EXPECT_EQ(p.GetAuxSlotContents(), c.aux) << c.what;
        for (int slot = 0; slot < 8; ++slot) {
            EXPECT_EQ(p.GetSlotContents(slot), c.slots[size_t(slot)]) << c.what << " slot " << slot;
            EXPECT_EQ(p.GetCardOptions(slot), AIIDictionary()) << c.what << " slot " << slot;
        }
        EXPECT_EQ(p.GetPhosphorColor(), c.phosphor) << c.what;
        // The same in every column.
        EXPECT_EQ(p.GetMonitorColor(), 1) << c.what;
        EXPECT_FALSE(p.GetShowScanlines()) << c.what;
        EXPECT_FALSE(p.GetUseSpecificROM()) << c.what;
        // EXPECT_STREQ fails on a null pointer against "", so an unset path has to come back as an
        // empty string.
        EXPECT_STREQ(p.GetROMPath(), "") << c.what;
        EXPECT_STREQ(p.GetDefaultROMPath(), "") << c.what;
        EXPECT_TRUE(p.GetBuiltInVideoPrimary()) << c.what;
        EXPECT_EQ(p.GetCassetteInAmpThreshold(), 20) << c.what;
        EXPECT_EQ(p.GetZ80MHz(), 2) << c.what;
        EXPECT_EQ(p.Get6502MHz(), 1) << c.what;
        EXPECT_EQ(p.GetVideoScanFreq(), 30u) << c.what;
        EXPECT_EQ(p.GetRamWorksBanks(), 1) << c.what;
        EXPECT_EQ(p.GetSpeakerVolume(), 1.0f) << c.what;
        EXPECT_FALSE(p.GetHasNoSlotClock()) << c.what;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(p.GetGamePaddleAnalogOffset(i), 0.0) << c.what;
    }
    EXPECT_EQ(AIIPrefs::DefaultCassetteInAmpThreshold(), 20);
}

TEST(AIIPrefs, FrameRateKeepsOnlyTheOfferedRates)
{
    // A rate drops to the nearest of 10, 15, 20, 30 and 60 at or below it, and anything under 10
    // becomes 10: 29 gives 20, 61 gives 60. The largest unsigned value must give 60; read as
    // signed it would be -1 and land at 10.
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 10}, {14, 10}, {15, 15}, {19, 15}, {20, 20}, {29, 20}, {30, 30},
        {59, 30}, {60, 60}, {61, 60}, {0xFFFFFFFFu, 60},
    };
    for (auto [given, stored] : cases) {
        AIIPrefs p;
        p.SetVideoScanFreq(given);
        EXPECT_EQ(p.GetVideoScanFreq(), stored) << given;
    }
}

TEST(AIIPrefs, RamWorksBanksAndVolumeAreClamped)
{
    // The accepted range is 1 to 256, both ends included.
    const std::pair<int32_t, int32_t> banks[] = {
        {INT32_MIN, 1}, {-1, 1}, {0, 1}, {1, 1}, {255, 255}, {256, 256}, {257, 256}, {300, 256}};
    for (auto [given, stored] : banks) {
        AIIPrefs p;
        p.SetRamWorksBanks(given);
        EXPECT_EQ(p.GetRamWorksBanks(), stored) << given;
    }
    const std::pair<float, float> volumes[] = {
        {1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
    for (auto [given, stored] : volumes) {
        AIIPrefs p;
        p.SetSpeakerVolume(given);
        EXPECT_EQ(p.GetSpeakerVolume(), stored) << given;
    }
    AIIPrefs p;
    // NaN comes back as NaN, not as either end of the range. It is unequal even to itself, so
    // EXPECT_EQ could not check this.
    p.SetSpeakerVolume(std::nanf(""));
    EXPECT_TRUE(std::isnan(p.GetSpeakerVolume()));
}

TEST(AIIPrefs, IndexesOutsideTheSlotsAndPaddlesAreIgnored)
{
    AIIPrefs p(2);
    AIIDictionary options;
    options.SetInt("x", 1);
    // -1 and 8 lie just outside slots 0 to 7. Setters must drop such an index and getters must
    // answer with 0 or an empty dictionary.
    for (int bad : {-1, 8, 100}) {
        p.SetSlotContents(bad, 13);
        p.SetCardOptions(bad, options);
        EXPECT_EQ(p.GetSlotContents(bad), 0);
        EXPECT_EQ(p.GetCardOptions(bad), AIIDictionary());
    }
    for (int bad : {-1, 4}) {
        p.SetGamePaddleAnalogOffset(bad, 3.5);
        EXPECT_EQ(p.GetGamePaddleAnalogOffset(bad), 0.0);
    }
    // A type 2 machine has no card 13 by default, so not finding it shows that no bad index was
    // wrapped or clamped onto a real slot.
    EXPECT_EQ(p.FindSlotWithCardType(13), -1);
    for (int slot = 0; slot < 8; ++slot)
        EXPECT_EQ(p.GetCardOptions(slot), AIIDictionary());

    // 3 is the last valid paddle index, and a negative offset is kept as given.
    p.SetGamePaddleAnalogOffset(3, -0.75);
    EXPECT_EQ(p.GetGamePaddleAnalogOffset(3), -0.75);
}

TEST(AIIPrefs, OnlyAIIeHasAnAuxiliarySlot)
{
    AIIPrefs p(1);
    p.SetAuxSlotContents(6);
    // The getter depends on the computer type: it reports 0 for type 1 even after 6 was set, and 6
    // once the type is 2.
    EXPECT_EQ(p.GetAuxSlotContents(), 0);
    p.SetComputerType(2);
    EXPECT_EQ(p.GetAuxSlotContents(), 6);
}

TEST(AIIPrefs, FindsTheLowestSlotOfACardType)
{
    AIIPrefs p(2);
    EXPECT_EQ(p.FindSlotWithCardType(0), 0); // slot 0 is empty
    EXPECT_EQ(p.FindSlotWithCardType(1), 6);
    EXPECT_EQ(p.FindSlotWithCardType(99), -1);
    // Card 1 now sits in slots 2 and 6, and the search must return the lower.
    p.SetSlotContents(2, 1);
    EXPECT_EQ(p.FindSlotWithCardType(1), 2);
}

TEST(AIIPrefs, ConnectionsPerCardType)
{
    // Indexed by type + 1 so that -1 has a place: type 1 reads element 2, which is 2, and type 17
    // reads element 18, the last.
    const int expected[] = {
        // -1, 0, then card types 1 to 17
        0, 0, 2, 0, 0, 0, 1, 1, 0, 1, 0, 2, 0, 0, 1, 1, 0, 1, 0,
    };
    for (int type = -1; type <= 17; ++type)
        EXPECT_EQ(AIIPrefs::NumberOfConnectionsForCardType(type), expected[type + 1]) << type;
}

TEST(AIIPrefs, CopiesOwnTheirOptionsAndPaths)
{
    AIIPrefs original(2);
    original.SetCardOptions(2, AIIPrefs::DefaultSSCOptions());
    std::string path = "/roms/apple2e.rom";
    original.SetROMPath(path.c_str());
    // Changes the caller's buffer after the call; preferences that had kept only the pointer would
    // lose the path.
    path.assign("changed");
    AIIPrefs copy = original;
    AIIDictionary options = original.GetCardOptions(2);
    // Edits a fetched dictionary and stores it back in the original only. The copy, made earlier,
    // must still hold 112.
    options.SetInt("SSCSwitchesBank1", 0);
    original.SetCardOptions(2, options);
    original.SetROMPath("/elsewhere");

    // Starting from 0 keeps a failed lookup from passing for the expected 112 or 11.
    int bank1 = 0, bank2 = 0;
    EXPECT_TRUE(copy.GetCardOptions(2).GetInt("SSCSwitchesBank1", bank1));
    EXPECT_TRUE(copy.GetCardOptions(2).GetInt("SSCSwitchesBank2", bank2));
    EXPECT_EQ(bank1, 112);
    EXPECT_EQ(bank2, 11);
    EXPECT_STREQ(copy.GetROMPath(), "/roms/apple2e.rom");
    EXPECT_EQ(copy.GetPhosphorColor(), (AIIRGBValue{0x2B, 0xFD, 0x99, 0xFF}));
}

} // namespace
