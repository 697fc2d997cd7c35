/*
 * Compares the text of hex dumps, character by character, with rows built by hand. A row holds an
 * address, up to sixteen bytes in hex and the same bytes as characters, with an extra gap after
 * the eighth of each. Short rows are padded so that the characters line up.
 */
#include "core/HexDumpText.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HexDumpText, FiveBytesFillTheRowToTheCharacterColumn)
{
    const uint8_t bytes[] = {0x41, 0x42, 0x00, 0x7F, 0x7E};
    // The hex area is 16 * 3 + 2 + 2 = 52 wide. Five bytes take 15 of it, which leaves 37 spaces.
    EXPECT_EQ(HexDumpText(bytes, 5, 0x0800),
              "\n00000800 : 41 42 00 7F 7E" + std::string(37, ' ') + "AB..~\n");
}

TEST(HexDumpText, RowsOfSixteenWithGapsAfterTheEighthByteAndCharacter)
{
    uint8_t bytes[20];
    for (int i = 0; i < 20; ++i)
        bytes[i] = uint8_t(0x30 + i);
    // The second address is 0xFFF8 + 16 = 0x10008: it carries past 16 bits and does not wrap.
    const std::string expected =
        "\n0000FFF8 : 30 31 32 33 34 35 36 37   38 39 3A 3B 3C 3D 3E 3F  01234567 89:;<=>?"
        "\n00010008 : 40 41 42 43" + std::string(3 * 12 + 2 + 2, ' ') + "@ABC\n";
    EXPECT_EQ(HexDumpText(bytes, 20, 0xFFF8), expected);
}

TEST(HexDumpText, AnEighthByteAtTheEndKeepsItsGap)
{
    const uint8_t bytes[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xFF};
    // Eight bytes take 24 columns and their gap 2, so 26 remain. The character side keeps its gap
    // as well, hence the space after the last dot.
    EXPECT_EQ(HexDumpText(bytes, 8, 0),
              "\n00000000 : 61 62 63 64 65 66 67 FF  " + std::string(26, ' ') + "abcdefg. \n");
}

TEST(HexDumpText, TheCharacterColumnAlwaysStartsFiftyTwoAfterTheColon)
{
    uint8_t bytes[16] = {};
    for (int n = 1; n <= 16; ++n) {
        std::string text = HexDumpText(bytes, n, 0);
        size_t colon = text.find(" :");
        // Zero bytes print as dots, so the first dot after the colon marks the start of the
        // character column.
        size_t characters = text.find('.', colon);
        EXPECT_EQ(characters - (colon + 2), 52u) << n << " bytes";
    }
}

TEST(HexDumpText, NothingForNoDataAndOwnAddressOnRequest)
{
    const uint8_t byte = 0x20;
    EXPECT_EQ(HexDumpText(&byte, 0, 0), "");
    EXPECT_EQ(HexDumpText(&byte, -4, 0), "");
    EXPECT_EQ(HexDumpText(nullptr, 4, 0), "");
    char label[32];
    std::snprintf(label, sizeof label, "\n%08lX :", (unsigned long)(uintptr_t)&byte);
    // A search with rfind from position 0 can only match at the start, so this checks the row's
    // prefix.
    EXPECT_EQ(HexDumpText(&byte, 1, kHexDumpOwnAddress).rfind(label, 0), 0u);
}

} // namespace
