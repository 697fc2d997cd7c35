#include "transfer/PageCodec.h"

#include <random>

#include <gtest/gtest.h>

namespace {

Page Filled(const std::function<uint8_t(size_t)>& byteAt)
{
    Page page;
    for (size_t i = 0; i < page.size(); ++i)
        page[i] = byteAt(i);
    return page;
}

std::vector<uint8_t> Encoded(const Page& page)
{
    std::vector<uint8_t> out;
    EncodePage(page, out);
    return out;
}

// Decodes the bytes as the receiver reads them; ERANGE when they run out.
int Decode(const std::vector<uint8_t>& bytes, Page& page, bool& crcGood, size_t* used = nullptr)
{
    size_t at = 0;
    const int result = DecodePage(
        [&](uint8_t& byte) {
            if (at == bytes.size())
                return ERANGE;
            byte = bytes[at++];
            return 0;
        },
        page, crcGood);
    if (used)
        *used = at;
    return result;
}

std::vector<uint8_t> CrcBytes(const Page& page)
{
    const uint16_t crc = Crc16Xmodem(page.data(), page.size());
    return {uint8_t(crc & 0xFF), uint8_t(crc >> 8)};
}

} // namespace

TEST(PageCodec, CrcIsXmodemsCheckValue)
{
    const char check[] = "123456789";
    EXPECT_EQ(Crc16Xmodem(reinterpret_cast<const uint8_t*>(check), 9), 0x31C3);
    EXPECT_EQ(Crc16Xmodem(nullptr, 0), 0);
}

struct EncodeCase {
    const char* name;
    Page page;
    std::vector<uint8_t> codedWithoutCrc;
};

class PageCodecEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(PageCodecEncode, CodesDifferencesAndRuns)
{
    const EncodeCase& c = GetParam();
    std::vector<uint8_t> expected = c.codedWithoutCrc;
    const std::vector<uint8_t> crc = CrcBytes(c.page);
    expected.insert(expected.end(), crc.begin(), crc.end());
    EXPECT_EQ(Encoded(c.page), expected);

    Page decoded{};
    bool crcGood = false;
    size_t used = 0;
    ASSERT_EQ(Decode(expected, decoded, crcGood, &used), 0);
    EXPECT_TRUE(crcGood);
    EXPECT_EQ(used, expected.size());
    EXPECT_EQ(decoded, c.page);
}

namespace {

std::vector<uint8_t> AllDifferencesOne()
{
    return std::vector<uint8_t>(256, 1);
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Pages, PageCodecEncode,
    testing::Values(
        // 256 equal bytes: the value, then a run to the end (256 sent as 0).
        EncodeCase{"EqualBytes", Filled([](size_t) { return uint8_t(0xA5); }), {0xA5, 0, 0}},
        EncodeCase{"ZeroBytes", Filled([](size_t) { return uint8_t(0); }), {0, 0}},
        // Every byte differs from the one before: 256 differences.
        EncodeCase{"EveryByteDiffers", Filled([](size_t i) { return uint8_t(i + 1); }), AllDifferencesOne()},
        // A run in the middle ends where a different byte starts.
        EncodeCase{"RunInTheMiddle",
                   Filled([](size_t i) { return i == 0 ? uint8_t(7) : i < 10 ? uint8_t(9) : uint8_t(8); }),
                   [] {
                       std::vector<uint8_t> coded = {7, 2, 0, 10, 0xFF, 0, 0};
                       return coded;
                   }()}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

TEST(PageCodec, EveryByteDifferingTakes258Bytes)
{
    EXPECT_EQ(Encoded(Filled([](size_t i) { return uint8_t(i * 3 + 1); })).size(), 258u);
}

TEST(PageCodec, RandomPagesRoundTripAndADamagedByteFailsTheCrc)
{
    std::mt19937 random(3);
    for (int n = 0; n < 200; ++n) {
        // Short runs are likely, so that runs and differences mix.
        const Page page = Filled([&](size_t) { return uint8_t(random() % 4); });
        std::vector<uint8_t> coded = Encoded(page);
        Page decoded{};
        bool crcGood = false;
        ASSERT_EQ(Decode(coded, decoded, crcGood), 0);
        EXPECT_TRUE(crcGood);
        EXPECT_EQ(decoded, page);

        coded[coded.size() - 2] ^= 0x01;
        ASSERT_EQ(Decode(coded, decoded, crcGood), 0);
        EXPECT_FALSE(crcGood);
    }
}

TEST(PageCodec, RunEndNotBeyondThePositionRunsToThePagesEnd)
{
    // 5 at position 0, then a run at position 1 whose end (1) is not beyond it.
    Page expected;
    expected.fill(5);
    std::vector<uint8_t> coded = {5, 0, 1};
    const std::vector<uint8_t> crc = CrcBytes(expected);
    coded.insert(coded.end(), crc.begin(), crc.end());
    Page decoded{};
    bool crcGood = false;
    ASSERT_EQ(Decode(coded, decoded, crcGood), 0);
    EXPECT_TRUE(crcGood);
    EXPECT_EQ(decoded, expected);
}

TEST(PageCodec, ReadErrorEndsThePage)
{
    Page decoded{};
    bool crcGood = true;
    EXPECT_EQ(Decode({1, 2, 3}, decoded, crcGood), ERANGE);
}
