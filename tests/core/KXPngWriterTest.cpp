/*
 * Checks the PNG writer by taking its output apart again. The first test writes a small image with
 * padded rows, reads the file back, walks its chunks, inflates the collected IDAT data with zlib
 * and compares each row with the source. The second passes a path, pixels or dimensions that
 * cannot work and expects false from Write or an empty result from Encode.
 */
#include "core/KXPngWriter.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "tests/support/Fixtures.h"

namespace {

uint32_t BigEndian(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

} // namespace

TEST(KXPngWriter, FileDecodesToThePixels)
{
    // A row holds 28 pixel bytes but takes 33, so the 5 filler bytes of 0xEE would show up in the
    // comparison if the writer ignored the stride.
    const int width = 7, height = 3, stride = 7 * 4 + 5; // rows with padding
    std::vector<uint8_t> rgba(stride * height, 0xEE);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 4; ++x)
            rgba[static_cast<size_t>(y * stride + x)] = static_cast<uint8_t>(y * 40 + x);
    const std::string path = (quenby::test::TestTempDir() / "small.png").string();
    ASSERT_TRUE(KXPngWriter::Write(path, rgba.data(), width, height, stride));

    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ASSERT_GT(png.size(), 8u);
    const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ASSERT_EQ(std::memcmp(png.data(), signature, 8), 0);

    // Walk the chunks, checking each CRC; collect IHDR and IDAT.
    size_t at = 8;
    std::vector<uint8_t> idat;
    bool sawHeader = false, sawEnd = false;
    // A chunk takes at least 12 bytes: length, type and CRC at 4 each, with the data between type
    // and CRC.
    while (at + 12 <= png.size()) {
        const uint32_t length = BigEndian(&png[at]);
        const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
        ASSERT_LE(at + 12 + length, png.size());
        // The CRC covers the type and the data but not the length field, hence length + 4 bytes
        // starting at the type.
        const uLong crc = crc32(0L, &png[at + 4], length + 4);
        EXPECT_EQ(BigEndian(&png[at + 8 + length]), crc) << type;
        const uint8_t* data = &png[at + 8];
        if (type == "IHDR") {
            sawHeader = true;
            EXPECT_EQ(BigEndian(data), uint32_t(width));
            EXPECT_EQ(BigEndian(data + 4), uint32_t(height));
            EXPECT_EQ(data[8], 8);  // bit depth
            EXPECT_EQ(data[9], 6);  // RGBA
        } else if (type == "IDAT") {
            // The zlib stream may be split over several IDAT chunks, so their data is joined in
            // file order before inflating.
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            sawEnd = true;
        }
        at += 12 + length;
    }
    EXPECT_TRUE(sawHeader);
    EXPECT_TRUE(sawEnd);
    // Each row is a filter byte and 28 pixel bytes, so 3 * 29 = 87 bytes are expected.
    std::vector<uint8_t> raw(static_cast<size_t>(height * (width * 4 + 1)));
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, idat.data(), idat.size()), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    for (int y = 0; y < height; ++y) {
        EXPECT_EQ(raw[static_cast<size_t>(y * (width * 4 + 1))], 0); // no filter
        EXPECT_EQ(std::memcmp(&raw[static_cast<size_t>(y * (width * 4 + 1) + 1)], &rgba[static_cast<size_t>(y * stride)],
                              width * 4),
                  0);
    }
}

TEST(KXPngWriter, RefusesWhatItCannotWrite)
{
    std::vector<uint8_t> rgba(16, 0);
    EXPECT_FALSE(KXPngWriter::Write((quenby::test::TestTempDir() / "no/such/folder.png").string(), rgba.data(), 2, 2, 8));
    EXPECT_TRUE(KXPngWriter::Encode(rgba.data(), 2, 2, 7).empty()); // rows shorter than the width
    EXPECT_TRUE(KXPngWriter::Encode(nullptr, 2, 2, 8).empty());
    EXPECT_TRUE(KXPngWriter::Encode(rgba.data(), 0, 2, 8).empty());
}
