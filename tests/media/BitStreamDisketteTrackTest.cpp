/*
 * Exercises a circular track of bits: reads, writes and zeroing that wrap at its end, positions as
 * fractions of a turn, nibbles pulled from the bit stream, and a whole track decoded back to
 * sector bytes. Tracks are built from packed bytes plus a bit count, so a length need not be a
 * multiple of eight. The decoding test nibblizes random sectors, packs them through
 * TrackFromNibbles and expects the same bytes back.
 */
#include "media/core/BitStreamDisketteTrack.h"

#include <random>

#include <gtest/gtest.h>

#include "media/core/TrackNibblizer.h"

namespace {

// Lays nibbles out as a WOZ track would hold them: each nibble's eight bits, with two
// zero sync bits after every $FF of a gap.
BitStreamDisketteTrack TrackFromNibbles(const std::vector<uint8_t>& nibbles)
{
    BitArray bits;
    for (size_t i = 0; i < nibbles.size(); ++i) {
        for (int bit = 7; bit >= 0; --bit)
            bits.append((nibbles[i] >> bit) & 1);
        // The check looks at the value alone, so an $FF inside a field gets the two zeros as well.
        // D5 FF packs to 8 + 10 = 18 bits.
        if (nibbles[i] == 0xFF) {
            bits.append(false);
            bits.append(false);
        }
    }
    return BitStreamDisketteTrack(bits.storage().data(), bits.storage().size(), bits.count());
}

std::vector<uint8_t> RandomTrack(unsigned seed)
{
    // With a fixed seed std::mt19937 repeats the same 4096 bytes, 16 sectors of 256, on each run.
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(4096);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

} // namespace

TEST(BitStreamDisketteTrack, ReadsAndWritesWrapAroundTheTrack)
{
    const uint8_t bytes[] = {0xD5, 0xAA, 0x96};
    EXPECT_EQ(BitStreamDisketteTrack(bytes, 3, -1).length(), 24);
    BitStreamDisketteTrack twelve(bytes, 3, 12);
    EXPECT_EQ(twelve.read(0, 12), 0xD5Au);

    // A 10-bit track: 1101010110.
    const uint8_t ten[] = {0xD5, 0x80};
    BitStreamDisketteTrack track(ten, 2, 10);
    EXPECT_EQ(track.read(8, 4), 0b1011u); // bits 8, 9, 0, 1
    EXPECT_EQ(track.read(13, 1), 1u);     // bit 3
    EXPECT_EQ(track.read(0, 0), 0u);

    BitStreamDisketteTrack forty(bytes, 3, 24);
    uint32_t last32 = forty.read(0, 40);
    // 40 bits read: the 9th bit read (bit 8 of the track, 1) ends up in bit 31.
    EXPECT_EQ(last32 >> 31, 1u);
    EXPECT_EQ(last32, (0xAA96u << 16) | 0xD5AAu);

    BitStreamDisketteTrack sixteen(16);
    // Bits 12 to 15 take the high half, 1101, and the low half, 0101, lands in bits 0 to 3.
    sixteen.write(0xD5, 12);
    EXPECT_EQ(sixteen.read(12, 4), 0b1101u);
    EXPECT_EQ(sixteen.read(0, 4), 0b0101u);

    BitStreamDisketteTrack ones(bytes, 3, 24);
    // A run longer than the track must clear bits 0 to 4 too, not only those from 5 on.
    ones.writeZeroBits(5, 1000);
    EXPECT_EQ(ones.read(0, 24), 0u);
    BitStreamDisketteTrack empty(0);
    empty.writeZeroBits(0, 5);
    empty.write(0xFF, 3);
    EXPECT_EQ(empty.read(0, 8), 0u);
}

TEST(BitStreamDisketteTrack, RelativePositionUsesTheBlankLengthForEmptyTracks)
{
    EXPECT_DOUBLE_EQ(BitStreamDisketteTrack(51200).relativePosition(2 * 51200 + 10), 10.0 / 51200);
    // Without bits of its own the track is measured against 51200, so 25600 is half a turn.
    EXPECT_DOUBLE_EQ(BitStreamDisketteTrack(0).relativePosition(25600), 0.5);
}

TEST(BitStreamDisketteTrack, NibbleProviderSkipsLeadingZeroBits)
{
    BitArray bits({false, false});
    // 0x00 stands for two zero bits here, not for a nibble.
    for (uint8_t nibble : {0xD5, 0x00, 0xAA}) {
        if (nibble == 0x00) {
            bits.append(false);
            bits.append(false);
            continue;
        }
        for (int bit = 7; bit >= 0; --bit)
            bits.append((nibble >> bit) & 1);
    }
    auto track = std::make_shared<BitStreamDisketteTrack>(bits.storage().data(), bits.storage().size(), bits.count());
    BitStreamTrackNibbleProvider provider(track);
    EXPECT_EQ(provider.nextNibble(), 0xD5);
    EXPECT_EQ(provider.nextNibble(), 0xAA);

    // No set bit can start a nibble, so the search must end by itself with 0.
    BitStreamTrackNibbleProvider zeros(std::make_shared<BitStreamDisketteTrack>(100));
    EXPECT_EQ(zeros.nextNibble(), 0);
    EXPECT_TRUE(zeros.exhausted());
}

TEST(BitStreamDisketteTrack, DosDecodedPutsSectorsInLogicalOrder)
{
    std::vector<uint8_t> sectors = RandomTrack(21);
    std::vector<uint8_t> nibbles;
    NibblizeTrack(kDOSSectorOrder, sectors.data(), 254, 9, nibbles);
    std::optional<std::vector<uint8_t>> decoded = TrackFromNibbles(nibbles).dosDecoded();
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, sectors);

    // Thirteen sectors only, and one broken data field, give nothing.
    std::vector<uint8_t> thirteen;
    for (int s = 0; s < 13; ++s) {
        AppendSyncGap(thirteen, 19);
        AppendAddressField(thirteen, 254, 0, static_cast<uint8_t>(s));
        AppendSyncGap(thirteen, 7);
        AppendDataField(thirteen, sectors.data() + 256 * s);
    }
    EXPECT_FALSE(TrackFromNibbles(thirteen).dosDecoded().has_value());
    std::vector<uint8_t> broken = nibbles;
    // The index counts nibbles before packing. $96 is a legal 6-and-2 nibble, so the damage is a
    // wrong value, not an unreadable one.
    broken[99 + 21 + 200] = 0x96;
    EXPECT_FALSE(TrackFromNibbles(broken).dosDecoded().has_value());
}
