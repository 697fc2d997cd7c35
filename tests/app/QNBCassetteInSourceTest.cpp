// The tape player's source: AIFF files made by sox and built here byte by byte, the
// malformed ones refused without a crash or a huge allocation, the samples the machine
// reads, and the file found again from a saved state.
#include "app/cassette/QNBCassetteInSource.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/app/AIFFBuilder.h"
#include "tests/app/TapeTestSupport.h"

using namespace quenby::test;
using namespace quenby::test::aiff;
namespace fs = std::filesystem;

namespace {

// The samples the source gives for indexes 0 to count (the one past the end included).
Bytes Played(QNBCassetteInSource& source)
{
    Bytes played;
    int8_t sample = 0;
    // The first index the source refuses ends the loop, so a tape of 400 samples gives 401 bytes:
    // the index just past the end still plays, the next one does not.
    for (uint64_t i = 0; source.GetSample(i, &sample); ++i)
        played.push_back(uint8_t(sample));
    return played;
}

// The length is written as given, neither checked against rest nor followed by a pad byte, so a
// chunk can claim 0x7FFFFFFF bytes and hold just one.
Bytes Chunk32(const char* id, uint32_t length, const Bytes& rest)
{
    Bytes b;
    PutID(b, id);
    Put32(b, length);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
}

Bytes CassetteInSourceConcat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A twentieth of a second at 8000 Hz makes 400 samples. If sox fails, its messages, which 2>&1
// joins to the output, are shown with the failure, but the path is returned all the same.
fs::path Sox(const std::string& name, const std::string& format)
{
    const fs::path path = TestTempDir() / name;
    std::string out;
    const int status = RunCommand("sox -n -r 8000 " + format + " " + Quoted(path) + " synth 0.05 sine 300 2>&1", &out);
    EXPECT_EQ(status, 0) << out;
    return path;
}

// Decodes the file with sox itself, so that the reader is compared with a second implementation
// and not with bytes this test laid out.
Bytes SoxRaw(const fs::path& path, const std::string& format)
{
    const fs::path raw = path.string() + ".raw";
    std::string out;
    EXPECT_EQ(RunCommand("sox " + Quoted(path) + " -t raw " + format + " " + Quoted(raw) + " 2>&1", &out), 0) << out;
    return ReadAll(raw);
}

} // namespace

TEST(QNBCassetteInSource, SoxFilesOfOneChannelPlayAndStereoOnesAreRefused)
{
    {
        const fs::path path = Sox("mono8.aif", "-c 1 -b 8 -e signed-integer");
        QNBCassetteInSource source;
        ASSERT_TRUE(source.OpenFile(path));
        EXPECT_EQ(source.GetSampleRate(), 8000.0);
        EXPECT_EQ(source.GetSampleSize(), 8);
        const Bytes expected = SoxRaw(path, "-e signed-integer -b 8");
        ASSERT_EQ(source.GetSampleCount(), 400u);
        Bytes played = Played(source);
        ASSERT_EQ(played.size(), expected.size() + 1);
        EXPECT_EQ(played.back(), expected.back()) << "the index just past the end repeats the last sample";
        // The repeated last sample goes, so that what is left can be compared with sox's samples
        // one for one.
        played.pop_back();
        EXPECT_EQ(played, expected);
    }
    {
        const fs::path path = Sox("mono16.aif", "-c 1 -b 16 -e signed-integer");
        QNBCassetteInSource source;
        ASSERT_TRUE(source.OpenFile(path));
        EXPECT_EQ(source.GetSampleSize(), 16);
        // With -B sox writes the high byte of each sample first, so the bytes at even offsets are
        // the ones to expect: a sample of 0x1234 plays as 0x12.
        const Bytes wide = SoxRaw(path, "-e signed-integer -b 16 -B");
        Bytes high;
        for (size_t i = 0; i < wide.size(); i += 2)
            high.push_back(wide[i]);
        Bytes played = Played(source);
        played.pop_back();
        EXPECT_EQ(played, high) << "a 16-bit sample plays its high byte";
    }
    for (const char* format : {"-c 2 -b 16 -e signed-integer", "-c 2 -b 8 -e signed-integer"}) {
        SCOPED_TRACE(format);
        QNBCassetteInSource source;
        EXPECT_FALSE(source.OpenFile(Sox("stereo.aif", format)));
        // A refused file leaves the source as if nothing had been opened: it has no path, and not
        // even index 0 gives a sample.
        EXPECT_FALSE(source.GetPath());
        int8_t sample = 0;
        EXPECT_FALSE(source.GetSample(0, &sample));
    }
}

TEST(QNBCassetteInSource, TheReaderTakesWellFormedFilesAndRefusesDamagedOnes)
{
    // The shortest sound the reader takes: eight samples (an SSND length of 16).
    const Bytes comm8 = Comm(1, 8, 8, k8000);
    // The 0xFF is the sample -1. It can be compared as a byte later because Played casts each
    // signed sample back to uint8_t.
    const Bytes ssnd = Ssnd({1, 2, 3, 0xFF, 5, 6, 7, 8});
    const Bytes tooLong = {0x40, 0x13, 0xF4, 0x24, 0, 0, 0, 0, 0, 0}; // 2,000,000 Hz
    const Bytes zero(10, 0);
    // Some of the damaged files are cut from this one: everything after its first four bytes
    // behind another id, or all of it but the last byte.
    const Bytes good = Form({comm8, ssnd});
    struct Case {
        const char* name;
        Bytes file;
        bool plays;
    };
    // Slice(comm8, 8, 18) skips the chunk's id and length and keeps its 18 bytes of fields. In the
    // 17-byte case these count as 17 and a pad byte, so the SSND chunk still starts at an even
    // offset where it is looked for, and the length alone is wrong. The SSND chunk of length 15
    // really holds 15 bytes: 8 for offset and block size, then 7 samples.
    const Case cases[] = {
        {"COMM then SSND", good, true},
        {"SSND then COMM", Form({ssnd, comm8}), true},
        {"another chunk between them", Form({comm8, Chunk("ANNO", {'h', 'i'}), ssnd}), true},
        {"another chunk of odd length, with its pad byte", Form({comm8, Chunk("NAME", {'o', 'd', 'd'}), ssnd}), true},
        {"an odd SSND before COMM, with its pad byte", Form({Ssnd({1, 2, 3, 0xFF, 5, 6, 7, 8, 9}), comm8}), true},
        {"whatever follows both is not read", CassetteInSourceConcat({good, Bytes{'J', 'U', 'N'}}), true},
        {"a COMM chunk longer than 18 bytes", Form({Chunk("COMM", CassetteInSourceConcat({Slice(comm8, 8, 18), {9, 9}})), ssnd}),
         true},
        {"an empty file", {}, false},
        {"not a FORM", CassetteInSourceConcat({Bytes{'R', 'I', 'F', 'F'}, Slice(good, 4, good.size() - 4)}), false},
        {"an AIFF-C file", Form({comm8, ssnd}, "AIFC"), false},
        {"two channels", Form({Comm(2, 2, 8, k8000), ssnd}), false},
        {"12-bit samples", Form({Comm(1, 2, 12, k8000), ssnd}), false},
        {"a rate of 0", Form({Comm(1, 8, 8, zero), ssnd}), false},
        {"an infinite rate", Form({Comm(1, 8, 8, kInfinity), ssnd}), false},
        {"a rate above 1 MHz", Form({Comm(1, 8, 8, tooLong), ssnd}), false},
        {"a COMM chunk cut off", CassetteInSourceConcat({Form({}), Slice(comm8, 0, 20)}), false},
        {"a COMM chunk of 17 bytes", Form({Chunk32("COMM", 17, Slice(comm8, 8, 18)), ssnd}), false},
        {"two COMM chunks", Form({comm8, comm8, ssnd}), false},
        {"no SSND chunk", Form({comm8}), false},
        {"no COMM chunk", Form({ssnd}), false},
        {"an SSND length past the end of the file", Form({comm8, Chunk32("SSND", 0xFFFFFFF0, {0, 0, 0, 0, 0, 0, 0, 0, 1})}),
         false},
        {"an SSND length below 16", Form({comm8, Chunk32("SSND", 15, {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7})}),
         false},
        {"an SSND offset", Form({comm8, Ssnd({1, 2, 3, 4, 5, 6, 7, 8}, 2)}), false},
        {"an SSND block size", Form({comm8, Chunk("SSND", {0, 0, 0, 0, 0, 0, 0, 4, 1, 2, 3, 4, 5, 6, 7, 8})}), false},
        {"the SSND data cut off", Slice(good, 0, good.size() - 1), false},
        {"another chunk's length past the end", Form({comm8, Chunk32("ANNO", 0x7FFFFFFF, {'x'}), ssnd}), false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = WriteFile("reader" + std::to_string(number++) + ".aif", c.file);
        QNBCassetteInSource source;
        EXPECT_EQ(source.OpenFile(path), c.plays);
        if (c.plays) {
            EXPECT_EQ(source.GetSampleRate(), 8000.0);
            const Bytes played = Played(source);
            // The playing files hold eight samples or nine, so only the first four are compared;
            // this makes sure there are that many to slice.
            ASSERT_GE(played.size(), 4u);
            EXPECT_EQ(Slice(played, 0, 4), (Bytes{1, 2, 3, 0xFF}));
        } else {
            EXPECT_EQ(source.GetSampleCount(), 0u);
            EXPECT_FALSE(source.GetPath());
        }
    }

    // No process opens this FIFO for writing, so a plain blocking open for reading would hang the
    // test instead of failing it.
    const fs::path fifo = TestTempDir() / "tape.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    QNBCassetteInSource source;
    EXPECT_FALSE(source.OpenFile(fifo)) << "a FIFO is refused without waiting for a writer";
    EXPECT_FALSE(source.OpenFile(TestTempDir())) << "and a folder";
}

TEST(QNBCassetteInSource, SamplesPastTheEnd)
{
    struct Case {
        const char* name;
        Bytes comm;
        Bytes data;
        // -1000 lies outside the range of int8_t, so it cannot be mistaken for a sample.
        std::vector<std::pair<uint64_t, int>> reads; // index, sample or -1000 for none
    };
    // The 8-bit COMM chunk claims 3 frames, yet index 7 plays: the count follows the 8 bytes of
    // sound data. Index 8 repeats the last sample, 0x80 or -128, and 9 gives none. In the 16-bit
    // case 8 bytes make four samples: 0xFE00 at index 1 plays as -2, index 4 repeats index 3, and
    // 5 gives none.
    const Case cases[] = {
        {"8-bit", Comm(1, 3, 8, k8000), {10, 20, 30, 40, 50, 60, 70, 0x80},
         {{0, 10}, {7, -128}, {8, -128}, {9, -1000}, {1000, -1000}}},
        {"16-bit", Comm(1, 4, 16, k8000), {0x12, 0x34, 0xFE, 0x00, 0x7F, 0xFF, 0x80, 0x01},
         {{0, 0x12}, {1, -2}, {3, -128}, {4, -128}, {5, -1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QNBCassetteInSource source;
        ASSERT_TRUE(source.OpenFile(WriteFile(std::string(c.name) + ".aif", Form({c.comm, Ssnd(c.data)}))));
        for (const auto& [index, expected] : c.reads) {
            // 99 is none of the expected samples, so a call that returned true without setting the
            // sample would fail the comparison.
            int8_t sample = 99;
            EXPECT_EQ(source.GetSample(index, &sample), expected != -1000) << index;
            if (expected != -1000) {
                EXPECT_EQ(sample, expected) << index;
            }
        }
    }
    QNBCassetteInSource empty;
    int8_t sample = 0;
    EXPECT_FALSE(empty.GetSample(0, &sample)) << "no tape, no sample";
}

TEST(QNBCassetteInSource, ARestoredStateFindsTheSameTapeOrThrows)
{
    const Bytes original = Form({Comm(1, 8, 8, k8000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8})});
    struct Case {
        const char* name;
        std::optional<Bytes> fileAtRestore; // none: the file is gone
        bool restores;
    };
    // Rate, sample size and length must match the saved ones, while an added ANNO chunk does no
    // harm. The 16-bit file has 16 bytes of sound, which again makes eight samples, so it differs
    // from the original in sample size and not in count.
    const Case cases[] = {
        {"the same file", original, true},
        {"the same sound with another chunk added", Form({Comm(1, 8, 8, k8000), Chunk("ANNO", {1}),
                                                          Ssnd({1, 2, 3, 4, 5, 6, 7, 8})}), true},
        {"the file gone", std::nullopt, false},
        {"another length", Form({Comm(1, 9, 8, k8000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8, 9})}), false},
        {"another rate", Form({Comm(1, 8, 8, k16000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8})}), false},
        {"another sample size", Form({Comm(1, 4, 16, k8000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16})}),
         false},
        {"no longer an AIFF file", Bytes(100, 'x'), false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own file, so what one case replaces or removes cannot reach the
        // next.
        const fs::path path = WriteFile("saved" + std::to_string(number++) + ".aif", original);
        AIIStream out;
        {
            QNBCassetteInSource source;
            ASSERT_TRUE(source.OpenFile(path));
            source.Serialize(out);
        }
        // The file changes after the saving source has gone and before the restoring one reads the
        // state.
        if (c.fileAtRestore)
            WriteFile(path.filename(), *c.fileAtRestore);
        else
            fs::remove(path);

        const std::vector<uint8_t> state = out.GetContents();
        AIIStream in(state.data(), int(state.size()));
        QNBCassetteInSource restored;
        std::string context;
        int code = 0;
        // The rest of the machine's state follows: the source reads its part whole and says
        // why its tape did not come back.
        restored.Deserialize(in);
        EXPECT_EQ(in.GetRemaining(), 0);
        // The result is empty when the tape came back, which leaves code at 0 and context empty
        // for the checks below. Text and context are tested for null because a std::string must
        // not be built from a null pointer.
        if (const std::optional<KXException>& error = restored.NotBackFromState()) {
            context = error->GetContext() ? error->GetContext() : "";
            code = error->GetCode();
            EXPECT_EQ(std::string(error->GetText() ? error->GetText() : ""), path.string()) << "named by its path";
        }
        if (c.restores) {
            EXPECT_EQ(code, 0) << context;
            EXPECT_EQ(restored.GetPath(), path.string());
            // Played gives nine bytes here, the last sample twice, so only the first eight are
            // compared.
            EXPECT_EQ(Slice(Played(restored), 0, 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
        } else {
            EXPECT_EQ(context, "QNBCassetteInSource");
            EXPECT_EQ(code, 1);
            EXPECT_FALSE(restored.GetPath());
            EXPECT_EQ(Played(restored), Bytes()) << "a tape that did not come back plays nothing";
        }
    }

    // A source without a file saves an empty path and comes back without one.
    AIIStream out;
    QNBCassetteInSource none;
    none.Serialize(out);
    const std::vector<uint8_t> state = out.GetContents();
    AIIStream in(state.data(), int(state.size()));
    QNBCassetteInSource restored;
    EXPECT_NO_THROW(restored.Deserialize(in));
    EXPECT_FALSE(restored.GetPath());
}
