// Firmware images of real cards: fixed names in the ROM folders, sizes, the Thunderclock's
// 2048-byte dump; our own firmware when missing, and one error line when refused.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardFirmware.h"
#include "core/KXLogFile.h"
#include "tests/support/Fixtures.h"

namespace {

namespace fs = std::filesystem;

// Exercises the firmware loader end to end: helpers write synthetic ROM files into folders under
// the temp directory, the loader is pointed at them, and the tests check its found flag, the
// returned bytes and the log. The files hold a counting pattern, so the seed shows which file an
// image came from. Folders are created but not emptied, so files outlive a run and each test keeps
// to folder names of its own. The default search also depends on process-wide state: an
// environment variable and the extra folder.
fs::path MakeFolder(const char* name)
{
    const fs::path folder = fs::temp_directory_path() / name;
    fs::create_directories(folder);
    return folder;
}

// Byte i is seed + i modulo 256, so the pattern repeats every 256 bytes: seed 3 gives 3, 4, 5 and
// so on. Truncating drops whatever an earlier run left, which keeps the file exactly `size` bytes
// long.
void CardFirmwareWriteFile(const fs::path& path, size_t size, uint8_t seed)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < size; ++i)
        out.put(char(uint8_t(seed + i)));
}

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(AIICardFirmware, FixedNamesAndSizes)
{
    struct Case {
        AIICardFirmware::Kind kind;
        const char* name;
        size_t size;
    };
    const Case cases[] = {{AIICardFirmware::kDiskII, "diskii.rom", 256},
                          {AIICardFirmware::kClock, "clock.rom", 2048},
                          {AIICardFirmware::k80Column, "80column.rom", 2048},
                          {AIICardFirmware::kSuperSerial, "ssc.rom", 2048},
                          {AIICardFirmware::kGrappler, "grappler.rom", 4352},
                          {AIICardFirmware::kThunderclock, "thunderclock.rom", 2304}};
    const fs::path folder = MakeFolder("fw-sizes");
    for (const Case& c : cases) {
        EXPECT_STREQ(AIICardFirmware::FileName(c.kind), c.name);
        EXPECT_EQ(AIICardFirmware::ImageSize(c.kind), c.size);
        CardFirmwareWriteFile(folder / c.name, c.size, 3);
        const auto image = AIICardFirmware::Load(c.kind, {folder.string()});
        EXPECT_TRUE(image.found) << c.name;
        // Fatal on a mismatch, because the next line indexes into the vector.
        ASSERT_EQ(image.bytes.size(), c.size);
        // Seed 3 plus index 1 is 4, so the bytes came from the file just written.
        EXPECT_EQ(image.bytes[1], 4);
    }
}

TEST(AIICardFirmware, ThunderclockDumpMirrorsItsFirstPage)
{
    const fs::path folder = MakeFolder("fw-thunder");
    // 2048 bytes is 256 short of the full 2304, yet this size is accepted: the image becomes the
    // dump's first page followed by the whole dump.
    CardFirmwareWriteFile(folder / "thunderclock.rom", 2048, 0);
    const auto image = AIICardFirmware::Load(AIICardFirmware::kThunderclock, {folder.string()});
    ASSERT_TRUE(image.found);
    ASSERT_EQ(image.bytes.size(), 2304u);
    for (size_t i = 0; i < 256; ++i)
        ASSERT_EQ(image.bytes[i], uint8_t(i));
    for (size_t i = 0; i < 2048; ++i)
        ASSERT_EQ(image.bytes[256 + i], uint8_t(i));
}

TEST(AIICardFirmware, WrongSizesAndMissingFilesGiveOurOwnFirmware)
{
    const fs::path folder = MakeFolder("fw-bad");
    const fs::path later = MakeFolder("fw-later");
    // One byte short of 2048, so the search has to go on to the next folder.
    CardFirmwareWriteFile(folder / "ssc.rom", 2047, 1);
    CardFirmwareWriteFile(folder / "grappler.rom", 5000, 1);
    CardFirmwareWriteFile(later / "ssc.rom", 2048, 9); // a good file in a later folder still counts

    const fs::path log = fs::temp_directory_path() / "fw.log";
    KXLogFile file;
    ASSERT_TRUE(file.Open(log.c_str()));

    const auto ssc = AIICardFirmware::Load(AIICardFirmware::kSuperSerial, {folder.string(), later.string()});
    EXPECT_TRUE(ssc.found);
    // 9 is the seed of the later file; the short one starts with 1.
    EXPECT_EQ(ssc.bytes[0], 9);

    // Refused (grappler.rom) or missing, every kind gets our own firmware at its size.
    for (auto kind : {AIICardFirmware::kDiskII, AIICardFirmware::kClock, AIICardFirmware::k80Column,
                      AIICardFirmware::kGrappler, AIICardFirmware::kThunderclock}) {
        // The "none" folder is never created, so a search path that doesn't exist has to be
        // tolerated too.
        const auto image = AIICardFirmware::Load(kind, {folder.string(), (folder / "none").string()});
        EXPECT_FALSE(image.found) << AIICardFirmware::FileName(kind);
        EXPECT_EQ(image.bytes, AIICardFirmware::OwnImage(kind)) << AIICardFirmware::FileName(kind);
        EXPECT_EQ(image.bytes.size(), AIICardFirmware::ImageSize(kind));
        // Without this, an own image of nothing but zeros would pass the comparison above.
        EXPECT_NE(image.bytes, std::vector<uint8_t>(image.bytes.size(), 0)) << AIICardFirmware::FileName(kind);
    }
    // Closed before reading, so that the text is complete.
    file.Close();

    // One error line, for the refused file; a missing one is no error.
    const std::string text = ReadText(log);
    EXPECT_NE(text.find("grappler.rom"), std::string::npos) << text;
    size_t errors = 0;
    for (size_t at = text.find(" E "); at != std::string::npos; at = text.find(" E ", at + 1))
        ++errors;
    // The ssc.rom load was logged as well, so a count of one also shows that a bad file made good
    // by a later folder adds no error.
    EXPECT_EQ(errors, 1u) << text;
}

TEST(AIICardFirmware, FoldersIncludeTheUsersROMFolderAndTheGivenOne)
{
    const char* data = std::getenv("XDG_DATA_HOME");
    // Stops here when the variable is unset, since a path can't be built from a null pointer.
    ASSERT_NE(data, nullptr);
    const fs::path romFolder = fs::path(data) / "Quenby/ROM";
    fs::create_directories(romFolder);
    CardFirmwareWriteFile(romFolder / "clock.rom", 2048, 7);
    EXPECT_TRUE(AIICardFirmware::Load(AIICardFirmware::kClock).found);

    const fs::path given = MakeFolder("fw-given");
    CardFirmwareWriteFile(given / "80column.rom", 2048, 1);
    // Must come before the extra folder is set: it shows that the file isn't reachable by default,
    // so the later success is due to that folder alone.
    EXPECT_FALSE(AIICardFirmware::Load(AIICardFirmware::k80Column).found);
    AIICardFirmware::SetExtraFolder(given.string());
    EXPECT_TRUE(AIICardFirmware::Load(AIICardFirmware::k80Column).found);
    // The setting outlives this test, so fw-given must not stay in place for later loads.
    AIICardFirmware::SetExtraFolder("");
}

TEST(AIICardFirmware, FixtureImagesLoad)
{
    QUENBY_REQUIRE_FIXTURE(roms, "roms/diskii.rom");
    const std::string folder = roms.parent_path().string();
    // Only diskii.rom is named as the fixture, but the other two images have to sit beside it for
    // found to be true.
    for (auto kind : {AIICardFirmware::kDiskII, AIICardFirmware::kSuperSerial, AIICardFirmware::kThunderclock})
        EXPECT_TRUE(AIICardFirmware::Load(kind, {folder}).found) << AIICardFirmware::FileName(kind);
}

} // namespace
