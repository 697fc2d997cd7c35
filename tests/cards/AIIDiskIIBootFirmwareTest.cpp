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


// ProDOS's 5.25-inch boot block copies $Cn63-$CnEA of the firmware behind a nibble-wait
// loop of its own, rewrites seven branch offsets to reach its retry counters and its
// seek, and runs off the end into its own return. Our firmware is laid out for that: a
// copy made and patched the same way reads a sector, asks for a seek on the wrong track
// and gives up with carry set on a sector whose checksum never matches.
TEST(AIIDiskIIBootFirmware, ReadsSectorsAsACopyWithRewrittenBranches)
{
    std::vector<std::vector<uint8_t>> sectors;
    for (int s = 0; s < 16; ++s)
        sectors.push_back(Sector(uint8_t(s * 29 + 3)));
    sectors[0][0] = 1;
    std::vector<uint8_t> track0 = quenby::test::NibblizeTrack(sectors, 0);
    // Sector 7's data field gets one wrong nibble: its checksum never matches.
    size_t mark = 0;
    for (int found = 0; found < 8; ++mark)
        if (track0[mark] == 0xD5 && track0[mark + 1] == 0xAA && track0[mark + 2] == 0xAD)
            ++found;
    track0[mark + 40] = track0[mark + 40] == 0x96 ? 0x97 : 0x96;

    struct Case {
        uint8_t sector;
        uint8_t track;
        uint16_t stop; // $0905: returned; $0A90: asked for a seek
        bool carry;
    };
    const Case cases[] = {{5, 0, 0x0905, false}, {12, 0, 0x0905, false}, {5, 1, 0x0A90, false}, {7, 0, 0x0905, true}};
    for (const Case& c : cases) {
        CardTestBench bench;
        bench.rom.bytes[0xFF58 - 0xD000] = 0x60;
        AIIDiskIICard card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, 6, AIIDiskIIBootFirmware());
        bench.dispatcher.AttachObserver(&card);
        FakeDiskDrive drive;
        card.SetDrive(&drive, 1);
        drive.tracks = {track0};
        // The boot leaves the tables in pages 2 and 3 and the motor running.
        bench.cpu.mPC = 0xC600;
        ASSERT_TRUE(bench.RunUntil(0x0801, 20'000'000));

        const std::vector<uint8_t> harness = {
            0x60,             // $09E1 out of retries: return, carry set
            0xA0, 0x7F,       // $09E2 ldy #$7F      nibbles before a retry counts
            0x84, 0x52,       //       sty $52       retries
            0x08,             //       php
            0x28,             // $09E7 plp
            0x38,             // $09E8 sec           retry (P pulled)
            0xC6, 0x52,       //       dec $52
            0xF0, 0xF4,       //       beq $09E1
            0x18,             //       clc           look for an address field
            0x08,             // $09EE php           (the data field after a match)
            0x88,             // $09EF dey           next nibble (P pushed)
            0xF0, 0xF5,       //       beq $09E7
            0xBD, 0x8C, 0xC0, // $09F2 lda $C08C,x
            0x10, 0xFB,       //       bpl $09F2
        };
        for (size_t i = 0; i < harness.size(); ++i)
            bench.Poke(uint16_t(0x09E1 + i), harness[i]);
        for (uint16_t address = 0xC663; address <= 0xC6EA; ++address)
            bench.Poke(uint16_t(0x09F7 + address - 0xC663), bench.Peek(address));
        const std::pair<uint8_t, uint8_t> rewrites[] = {{0x66, 0xF4}, {0x7C, 0xD7}, {0x82, 0xD1}, {0x9D, 0xB6},
                                                        {0xA3, 0x4B}, {0xA5, 0xB4}, {0xD4, 0xAC}};
        for (const auto& [offset, value] : rewrites)
            bench.Poke(uint16_t(0x09F7 + offset - 0x63), value);
        const std::vector<uint8_t> tail = {0xA6, 0x2B, 0x18, 0x60, 0x4C, 0x90, 0x0A}; // $0A7F: return; seek
        for (size_t i = 0; i < tail.size(); ++i)
            bench.Poke(uint16_t(0x0A7F + i), tail[i]);
        bench.Poke(0x0A90, 0x4C); // the seek: stops here
        bench.Poke(0x0A91, 0x90);
        bench.Poke(0x0A92, 0x0A);
        const std::vector<uint8_t> driver = {0xA6, 0x2B, 0x20, 0xE2, 0x09, 0x4C, 0x05, 0x09}; // $0900
        for (size_t i = 0; i < driver.size(); ++i)
            bench.Poke(uint16_t(0x0900 + i), driver[i]);
        bench.Poke(0x26, 0x00);
        bench.Poke(0x27, 0x20);
        bench.Poke(0x3D, c.sector);
        bench.Poke(0x41, c.track);
        bench.Poke(0x40, 0xEE);

        bench.cpu.mPC = 0x0900;
        ASSERT_TRUE(bench.RunUntil(c.stop, 20'000'000)) << int(c.sector) << " PC " << std::hex << bench.cpu.mPC;
        EXPECT_EQ(bench.Peek(0x40), 0) << "the track of the last address field read";
        if (c.stop != 0x0905)
            continue;
        EXPECT_EQ(bench.cpu.mC, c.carry) << int(c.sector);
        EXPECT_EQ(bench.cpu.mX, 0x60);
        if (!c.carry) {
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ(bench.Peek(uint16_t(0x2000 + i)), sectors[c.sector][size_t(i)]) << int(c.sector) << " " << i;
        }
    }
}

} // namespace
