// The AIFF reader against files built here byte by byte from the AIFF 1.3 layout (the
// sample rates' 80-bit extended numbers written out by hand), and malformed files refused.
#include "app/sound/AIFFSound.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/AIFFBuilder.h"

namespace {

using namespace quenby::test::aiff;

std::optional<AIFFSound> Parse(const Bytes& bytes, std::string& error)
{
    return AIFFSound::Parse(bytes.data(), bytes.size(), error);
}

} // namespace

TEST(AIFFSound, SamplesBecomeSixteenBitMono)
{
    struct Case {
        const char* name;
        Bytes file;
        double rate;
        std::vector<int16_t> samples;
    };
    const std::vector<Case> cases = {
        {"16-bit mono", Form({Comm(1, 3, 16, k44100), Ssnd({0x12, 0x34, 0x80, 0x00, 0x7F, 0xFF})}), 44100.0,
         {0x1234, -32768, 32767}},
        {"8-bit samples are signed", Form({Comm(1, 3, 8, k8000), Ssnd({0x01, 0xFF, 0x80})}), 8000.0,
         {0x0100, -256, -32768}},
        {"24-bit samples keep their top 16 bits", Form({Comm(1, 2, 24, k44100), Ssnd({0x12, 0x34, 0x56, 0xFE, 0xDC, 0xBA})}),
         44100.0, {0x1234, int16_t(0xFEDC)}},
        {"12-bit samples are left-justified in two bytes", Form({Comm(1, 1, 12, k44100), Ssnd({0xAB, 0xC0})}), 44100.0,
         {int16_t(0xABC0)}},
        {"stereo frames are averaged", Form({Comm(2, 2, 16, k44100), Ssnd({0x10, 0x00, 0x30, 0x00, 0xFF, 0xFE, 0x00, 0x00})}),
         44100.0, {0x2000, -1}},
        {"other chunks, odd lengths padded, and an SSND offset",
         Form({Chunk("NAME", {'b', 'e', 'e', 'p', '!'}), Ssnd({0x00, 0x05}, 3), Comm(1, 1, 16, k44100)}), 44100.0, {5}},
        {"uncompressed AIFF-C", Form({Chunk("FVER", {0xA2, 0x80, 0x51, 0x40}), Comm(1, 1, 16, k44100, "NONE"), Ssnd({0, 7})}, "AIFC"),
         44100.0, {7}},
        {"sample data beyond the frames is ignored", Form({Comm(1, 1, 16, k44100), Ssnd({0, 9, 1, 2, 3, 4})}), 44100.0, {9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const std::optional<AIFFSound> sound = Parse(c.file, error);
        ASSERT_TRUE(sound) << error;
        EXPECT_EQ(sound->sampleRate, c.rate);
        EXPECT_EQ(sound->samples, c.samples);
    }
}

TEST(AIFFSound, MalformedFilesAreRefused)
{
    const Bytes good = Form({Comm(1, 2, 16, k44100), Ssnd({0, 1, 0, 2})});
    Bytes longer = good;
    longer[7] += 1; // the FORM claims a byte more than there is
    Bytes chunkPastEnd = Form({Comm(1, 2, 16, k44100), Ssnd({0, 1, 0, 2})});
    chunkPastEnd[12 + 26 + 7] += 8; // the SSND chunk's size
    struct Case {
        const char* name;
        Bytes file;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"a WAVE file", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
        {"another FORM type", Form({}, "8SVX")},
        {"a FORM longer than the file", longer},
        {"a chunk past the FORM's end", chunkPastEnd},
        {"no COMM", Form({Ssnd({0, 1})})},
        {"no SSND", Form({Comm(1, 1, 16, k44100)})},
        {"no frames", Form({Comm(1, 0, 16, k44100), Ssnd({})})},
        {"fewer samples than frames", Form({Comm(1, 3, 16, k44100), Ssnd({0, 1, 0, 2})})},
        {"no channels", Form({Comm(0, 1, 16, k44100), Ssnd({0, 1})})},
        {"a negative channel count", Form({Comm(-1, 1, 16, k44100), Ssnd({0, 1})})},
        {"zero-bit samples", Form({Comm(1, 1, 0, k44100), Ssnd({0, 1})})},
        {"33-bit samples", Form({Comm(1, 1, 33, k44100), Ssnd(Bytes(5, 1))})},
        {"an infinite rate", Form({Comm(1, 1, 16, kInfinity), Ssnd({0, 1})})},
        {"a zero rate", Form({Comm(1, 1, 16, Bytes(10, 0)), Ssnd({0, 1})})},
        {"a short COMM", Form({Chunk("COMM", {0, 1, 0, 0, 0, 1, 0, 16}), Ssnd({0, 1})})},
        {"two COMM chunks", Form({Comm(1, 1, 16, k44100), Comm(1, 1, 16, k44100), Ssnd({0, 1})})},
        {"compressed AIFF-C", Form({Comm(1, 1, 16, k44100, "ima4"), Ssnd({0, 1})}, "AIFC")},
        {"an SSND offset past its end", Form({Comm(1, 1, 16, k44100), Chunk("SSND", {0, 0, 1, 0, 0, 0, 0, 0, 0, 1})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(Parse(c.file, error));
        EXPECT_FALSE(error.empty());
    }
    std::string error;
    ASSERT_TRUE(Parse(good, error)) << error;
}

TEST(AIFFSound, EveryCutOfAGoodFileIsRefused)
{
    const Bytes good = Form({Chunk("ANNO", {'x'}), Comm(2, 3, 24, k44100), Ssnd(Bytes(18, 0x40), 2)});
    std::string error;
    ASSERT_TRUE(Parse(good, error)) << error;
    for (size_t length = 0; length < good.size(); ++length) {
        const Bytes cut(good.begin(), good.begin() + ptrdiff_t(length));
        EXPECT_FALSE(AIFFSound::Parse(cut.data(), cut.size(), error)) << length;
    }
}

TEST(AIFFSound, LoadReportsAMissingFile)
{
    std::string error;
    EXPECT_FALSE(AIFFSound::Load("/nonexistent/Disk Insertion.aiff", error));
    EXPECT_FALSE(error.empty());
}
