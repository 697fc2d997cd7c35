#include "core/FindMatchingROMFile.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;

namespace {

std::string FindMatchingROMFileWriteFile(const std::string& name, const std::vector<uint8_t>& bytes)
{
    const fs::path path = quenby::test::TestTempDir() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path.string();
}

TEST(FindMatchingROMFile, FoldIsTheXorOfBigEndianGroups)
{
    const uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 1, 2, 0x80, 0, 0, 0, 0, 0, 0, 3};
    EXPECT_EQ(FoldROMImage(bytes, 16), 0x8000000000000101ull);
    const uint8_t zeros[24] = {};
    EXPECT_EQ(FoldROMImage(zeros, 24), 1u);
    const uint8_t twice[16] = {1, 2, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(FoldROMImage(twice, 16), 1u); // cancels out to 0, which counts as 1
}

TEST(FindMatchingROMFile, ROMImageSizesFollowTheModelsAddressMaps)
{
    // The Apple II and II Plus carry ROM at $D000-$FFFF (Apple II Reference Manual, memory
    // map); the IIe's two ROMs fill $C000-$FFFF, the I/O page included (Apple IIe
    // Technical Reference Manual, memory map).
    const struct {
        int model;
        size_t size;
    } cases[] = {{0, 0x10000 - 0xD000}, {1, 0x10000 - 0xD000}, {2, 0x10000 - 0xC000}, {3, 0}, {-1, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ROMImageSize(c.model), c.size) << c.model;
}

TEST(FindMatchingROMFile, IdentifiesTheAcceptedRoms)
{
    QUENBY_REQUIRE_FIXTURE(plus, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(enhanced, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(original, "roms/apple2.rom");
    QUENBY_REQUIRE_FIXTURE(unenhanced, "roms/apple2e.rom");
    QUENBY_REQUIRE_FIXTURE(disk, "roms/diskii.rom");
    QUENBY_REQUIRE_FIXTURE(serial, "roms/ssc.rom");
    const std::vector<std::string> all = {disk, serial, original, unenhanced, plus, enhanced};
    EXPECT_EQ(FindMatchingROMFile(1, all), plus.string());
    EXPECT_EQ(FindMatchingROMFile(2, all), enhanced.string());
    // The other images are no accepted ROM of any model.
    const std::vector<std::string> others = {disk, serial, original, unenhanced};
    for (int model : {0, 1, 2})
        EXPECT_EQ(FindMatchingROMFile(model, others), "") << model;
    EXPECT_EQ(FindMatchingROMFile(0, {plus.string(), enhanced.string()}), "");
    EXPECT_EQ(FindMatchingROMFile(3, all), "");
    EXPECT_EQ(FindMatchingROMFile(-1, all), "");
    // The first match wins; a non-matching file before it is passed over.
    const std::string copy = quenby::test::CopyFixture("roms/apple2plus.rom", "copy.rom").string();
    EXPECT_EQ(FindMatchingROMFile(1, {original.string(), copy, plus.string()}), copy);
    // A ROM with something in front of it still matches: only the last 12 KB count.
    std::ifstream in(plus, std::ios::binary);
    std::vector<uint8_t> bytes(4096, 0xAA);
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), {});
    const std::string padded = FindMatchingROMFileWriteFile("padded.rom", bytes);
    EXPECT_EQ(FindMatchingROMFile(1, {padded}), padded);
}

TEST(FindMatchingROMFile, SkipsWhatCannotBeAnImage)
{
    const std::string zeros = FindMatchingROMFileWriteFile("zeros.rom", std::vector<uint8_t>(12288, 0));
    const std::string small = FindMatchingROMFileWriteFile("small.rom", std::vector<uint8_t>(10240, 0xFF));
    const fs::path folder = quenby::test::TestTempDir() / "folder.rom";
    fs::create_directory(folder);
    const std::string fifo = (quenby::test::TestTempDir() / "pipe.rom").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::vector<std::string> junk = {"", "/nonexistent/x.rom", zeros, small, folder.string(), fifo};
    for (int model : {0, 1, 2})
        EXPECT_EQ(FindMatchingROMFile(model, junk), "") << model;
}

TEST(FindMatchingROMFile, SkipsUnreadableFiles)
{
    QUENBY_REQUIRE_FIXTURE(plus, "roms/apple2plus.rom");
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const std::string locked = (place.Path() / "locked.rom").string();
    fs::copy_file(plus, locked);
    ASSERT_EQ(chmod(locked.c_str(), 0600), 0); // root's own: the unprivileged user may not read it
    const std::string readable = (place.Path() / "readable.rom").string();
    fs::copy_file(plus, readable);
    ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
    const int status = quenby::test::RunAsUnprivileged([&] {
        if (FindMatchingROMFile(1, {locked}) != "")
            return 1;
        if (FindMatchingROMFile(1, {locked, readable}) != readable)
            return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
