// Our own Disk II boot firmware: the committed bytes are the assembly, and on the 6502
// with the card and a drive holding a nibblized track 0 it recalibrates, loads the boot
// sector and the sectors that sector asks for, and starts it.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIDiskIIBootFirmware.h"
#include "cards/AIIDiskIICard.h"
#include "tests/cards/CardTestBench.h"
#include "tests/cards/FakeDiskDrive.h"
#include "tests/support/Fixtures.h"

using quenby::test::CardTestBench;
using quenby::test::FakeDiskDrive;

namespace {

TEST(AIIDiskIIBootFirmware, CommittedBytesAreTheAssembly)
{
    const std::string assembled = QUENBY_ASSEMBLED_DISKII_BOOT;
    if (assembled.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the Disk II boot firmware cannot be checked";
        GTEST_SKIP() << "ca65 is not installed";
    }
    std::ifstream in(assembled, std::ios::binary);
    const std::vector<uint8_t> built((std::istreambuf_iterator<char>(in)), {});
    const auto committed = AIIDiskIIBootFirmware();
    ASSERT_EQ(built.size(), 256u);
    EXPECT_TRUE(std::equal(built.begin(), built.end(), committed.begin(), committed.end()))
        << "cards/AIIDiskIIBootFirmware.cpp is out of date with " << assembled;
}

TEST(AIIDiskIIBootFirmware, IdentifiesAsASixteenSectorDiskII)
{
    const auto rom = AIIDiskIIBootFirmware();
    ASSERT_EQ(rom.size(), 256u);
    EXPECT_EQ(rom[0x01], 0x20);
    EXPECT_EQ(rom[0x03], 0x00);
    EXPECT_EQ(rom[0x05], 0x03);
    EXPECT_EQ(rom[0x07], 0x3C);
    EXPECT_EQ(rom[0xFF], 0x00);
}

std::vector<uint8_t> Sector(uint8_t seed)
{
    std::vector<uint8_t> bytes(256);
    for (size_t i = 0; i < 256; ++i)
        bytes[i] = uint8_t(seed ^ (i * 13) ^ (i >> 3));
    return bytes;
}

TEST(AIIDiskIIBootFirmware, BootsTheFirstSectorsOfTrackZeroInAnySlot)
{
    for (int slot : {6, 5}) {
        CardTestBench bench;
        bench.rom.bytes[0xFF58 - 0xD000] = 0x60; // the monitor's RTS
        AIIDiskIICard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, slot, AIIDiskIIBootFirmware());
        bench.dispatcher.AttachObserver(&card);
        FakeDiskDrive drive;
        card.SetDrive(&drive, 1);

        std::vector<std::vector<uint8_t>> sectors;
        for (int s = 0; s < 16; ++s)
            sectors.push_back(Sector(uint8_t(s * 17 + 1)));
        sectors[0][0] = 3; // the boot sector asks for sectors 0-2
        drive.tracks.assign(40, {});
        drive.tracks[0] = quenby::test::NibblizeTrack(sectors, 0);
        drive.tracks[2] = quenby::test::NibblizeTrack(std::vector<std::vector<uint8_t>>(16, Sector(0xEE)), 1);
        drive.halfTrack = 23; // wherever the head was left

        bench.cpu.mPC = uint16_t(0xC000 + slot * 0x100);
        ASSERT_TRUE(bench.RunUntil(0x0801, 20'000'000)) << "slot " << slot << " PC " << std::hex << bench.cpu.mPC;
        EXPECT_EQ(drive.halfTrack, 0);
        EXPECT_EQ(bench.cpu.mX, slot * 16);
        for (int s = 0; s < 3; ++s)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(bench.Peek(uint16_t(0x0800 + s * 256 + i)), sectors[size_t(s)][size_t(i)])
                    << "slot " << slot << " sector " << s << " byte " << i;
        EXPECT_EQ(bench.Peek(0x27), 0x0B);
        EXPECT_EQ(bench.Peek(0x3D), 3);
        EXPECT_EQ(bench.Peek(0x2B), slot * 16);

        // A boot sector calls the read routine again for one more sector: $3D = 9 to
        // $2000 (it returns to $0801 once $3D passes the count at $0800).
        bench.Poke(0x3D, 9);
        bench.Poke(0x26, 0x00);
        bench.Poke(0x27, 0x20);
        bench.cpu.mPC = uint16_t(0xC05C + slot * 0x100);
        ASSERT_TRUE(bench.RunUntil(0x0801, 2'000'000));
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(bench.Peek(uint16_t(0x2000 + i)), sectors[9][size_t(i)]) << i;
    }
}

TEST(AIIDiskIIBootFirmware, BootsTheSystemMasterSector)
{
    // The real boot sector of a DOS 3.3 diskette, placed on a nibblized track 0 (DOS
    // order maps physical sector 0 to the image's first 256 bytes).
    QUENBY_REQUIRE_FIXTURE(path, "disks/dos33-system-master.dsk");
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GE(image.size(), 4096u);
    constexpr int kPhysicalToDOS[16] = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
    std::vector<std::vector<uint8_t>> sectors;
    for (int s = 0; s < 16; ++s)
        sectors.emplace_back(image.begin() + kPhysicalToDOS[s] * 256, image.begin() + kPhysicalToDOS[s] * 256 + 256);

    CardTestBench bench;
    bench.rom.bytes[0xFF58 - 0xD000] = 0x60;
    AIIDiskIICard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, 6, AIIDiskIIBootFirmware());
    bench.dispatcher.AttachObserver(&card);
    FakeDiskDrive drive;
    card.SetDrive(&drive, 1);
    drive.tracks = {quenby::test::NibblizeTrack(sectors, 0)};
    bench.cpu.mPC = 0xC600;
    ASSERT_TRUE(bench.RunUntil(0x0801, 20'000'000));
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(bench.Peek(uint16_t(0x0800 + i)), image[size_t(i)]) << i;
    EXPECT_EQ(bench.cpu.mX, 0x60);
}

} // namespace
