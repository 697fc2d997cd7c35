#include "platform/archive/KXKeyedArchiver.h"
#include "platform/archive/KXKeyedUnarchiver.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using quenby::test::CodeOf;
using Bytes = std::vector<uint8_t>;
using Dictionary = KXPlistValue::Dictionary;

namespace {

using quenby::test::HavePython;
using quenby::test::kPython;

// One kind of value: how we encode it, how Python's plistlib sees the archive (the peer's
// canonical JSON, which is also what the peer writes), and what our reader must give back.
struct KindCase {
    std::string name;
    std::function<void(KXKeyedArchiver&)> encode;
    std::string json;
    std::function<void(const KXKeyedUnarchiver&)> check;
};

const Dictionary& Options()
{
    static const Dictionary options = {
        {"DirPath", "~/Desktop"},
        {"Count", 3},
        {"Big", int64_t(1) << 40},
        {"Negative", -7},
        {"Real", 1.5},
        {"Flag", true},
        {"Bytes", KXPlistValue::Data{0x00, 0xFF}},
        {"List", KXPlistValue::Array{1, "x"}},
        {"Inner", Dictionary{{"k", "v"}}},
        {"Empty", Dictionary{}},
    };
    return options;
}

std::vector<KindCase> KindCases()
{
    return {
        {"int32",
         [](KXKeyedArchiver& a) {
             a.EncodeInt32("zero", 0);
             a.EncodeInt32("neg", -5);
             a.EncodeInt32("max", std::numeric_limits<int32_t>::max());
             a.EncodeInt32("min", std::numeric_limits<int32_t>::min());
         },
         R"({"max":2147483647,"min":-2147483648,"neg":-5,"zero":0})",
         [](const KXKeyedUnarchiver& u) {
             EXPECT_EQ(u.DecodeInt32("zero"), 0);
             EXPECT_EQ(u.DecodeInt32("neg"), -5);
             EXPECT_EQ(u.DecodeInt32("max"), std::numeric_limits<int32_t>::max());
             EXPECT_EQ(u.DecodeInt32("min"), std::numeric_limits<int32_t>::min());
         }},
        {"bool",
         [](KXKeyedArchiver& a) {
             a.EncodeBool("yes", true);
             a.EncodeBool("no", false);
         },
         R"({"no":false,"yes":true})",
         [](const KXKeyedUnarchiver& u) {
             EXPECT_TRUE(u.DecodeBool("yes"));
             EXPECT_FALSE(u.DecodeBool("no"));
         }},
        // A float is stored as a real; one that is not a short decimal shows its exact value.
        {"float",
         [](KXKeyedArchiver& a) {
             a.EncodeFloat("half", 0.5f);
             a.EncodeFloat("tenth", 0.1f);
             a.EncodeFloat("volume", -2.25f);
         },
         R"({"half":0.5,"tenth":0.10000000149011612,"volume":-2.25})",
         [](const KXKeyedUnarchiver& u) {
             EXPECT_EQ(u.DecodeFloat("half"), 0.5f);
             EXPECT_EQ(u.DecodeFloat("tenth"), 0.1f);
             EXPECT_EQ(u.DecodeFloat("volume"), -2.25f);
         }},
        {"double",
         [](KXKeyedArchiver& a) {
             a.EncodeDouble("tenth", 0.1);
             a.EncodeDouble("huge", -1e300);
             a.EncodeDouble("negzero", -0.0);
         },
         R"({"huge":-1e+300,"negzero":-0.0,"tenth":0.1})",
         [](const KXKeyedUnarchiver& u) {
             EXPECT_EQ(u.DecodeDouble("tenth"), 0.1);
             EXPECT_EQ(u.DecodeDouble("huge"), -1e300);
             EXPECT_TRUE(std::signbit(u.DecodeDouble("negzero")));
         }},
        {"string",
         [](KXKeyedArchiver& a) {
             a.EncodeString("empty", "");
             a.EncodeString("ascii", "QNBConfROMPath");
             a.EncodeString("unicode", "h\xC3\xA9llo \xF0\x9F\x98\x80");
         },
         "{\"ascii\":\"QNBConfROMPath\",\"empty\":\"\",\"unicode\":\"h\xC3\xA9llo \xF0\x9F\x98\x80\"}",
         [](const KXKeyedUnarchiver& u) {
             EXPECT_EQ(u.DecodeString("empty"), "");
             EXPECT_EQ(u.DecodeString("ascii"), "QNBConfROMPath");
             EXPECT_EQ(u.DecodeString("unicode"), "h\xC3\xA9llo \xF0\x9F\x98\x80");
         }},
        {"data",
         [](KXKeyedArchiver& a) {
             a.EncodeData("empty", Bytes{});
             a.EncodeData("bytes", Bytes{0x00, 0xFF, 0x10});
         },
         R"({"bytes":{"$data":"00ff10"},"empty":{"$data":""}})",
         [](const KXKeyedUnarchiver& u) {
             EXPECT_EQ(u.DecodeData("empty"), Bytes{});
             EXPECT_EQ(u.DecodeData("bytes"), (Bytes{0x00, 0xFF, 0x10}));
         }},
        {"dictionary",
         [](KXKeyedArchiver& a) {
             a.EncodeDictionary("options", Options());
             a.EncodeDictionary("none", {});
         },
         R"({"none":{},"options":{"Big":1099511627776,"Bytes":{"$data":"00ff"},"Count":3,)"
         R"("DirPath":"~/Desktop","Empty":{},"Flag":true,"Inner":{"k":"v"},"List":[1,"x"],)"
         R"("Negative":-7,"Real":1.5}})",
         [](const KXKeyedUnarchiver& u) {
             EXPECT_EQ(u.DecodeDictionary("options"), Options());
             EXPECT_EQ(u.DecodeDictionary("none"), Dictionary{});
         }},
    };
}

// Runs the peer script; its standard output goes to `output`.
int RunPeer(const std::string& arguments, std::string* output = nullptr)
{
    return quenby::test::RunPythonScript("tests/archive/keyed_archive_peer.py", arguments, output);
}

fs::path WriteText(const std::string& name, const std::string& text)
{
    fs::path path = quenby::test::TestTempDir() / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The archive the peer writes from JSON.
Bytes PythonArchive(const std::string& json)
{
    const fs::path spec = WriteText("spec.json", json);
    const fs::path archive = quenby::test::TestTempDir() / "python.archive";
    EXPECT_EQ(RunPeer("write '" + spec.string() + "' '" + archive.string() + "'"), 0);
    return quenby::test::ReadAll(archive);
}

TEST(KeyedArchive, EveryKindReadsBackAsWritten)
{
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        KXKeyedArchiver archiver;
        c.encode(archiver);
        KXKeyedUnarchiver read(archiver.Finish());
        c.check(read);
    }
}

TEST(KeyedArchive, AnAbsentKeyReadsAsZeroFalseOrNone)
{
    KXKeyedArchiver archiver;
    archiver.EncodeInt32("QNBConfVersionNo", 9);
    KXKeyedUnarchiver read(archiver.Finish());
    EXPECT_TRUE(read.ContainsKey("QNBConfVersionNo"));
    EXPECT_FALSE(read.ContainsKey("QNBConfSpeakerVolume"));
    EXPECT_EQ(read.DecodeInt32("QNBConfSpeakerVolume"), 0);
    EXPECT_FALSE(read.DecodeBool("QNBConfSpeakerVolume"));
    EXPECT_EQ(read.DecodeFloat("QNBConfSpeakerVolume"), 0.0f);
    EXPECT_EQ(read.DecodeDouble("QNBConfSpeakerVolume"), 0.0);
    EXPECT_EQ(read.DecodeString("QNBConfSpeakerVolume"), std::nullopt);
    EXPECT_EQ(read.DecodeData("QNBConfSpeakerVolume"), std::nullopt);
    EXPECT_EQ(read.DecodeDictionary("QNBConfSpeakerVolume"), std::nullopt);
}

TEST(KeyedArchive, ANestedArchiveTravelsAsData)
{
    KXKeyedArchiver entry;
    entry.EncodeInt32("QNBConfDeviceType", 7);
    entry.EncodeDictionary("QNBConfOptions", {{"DirPath", "~/Desktop"}});
    entry.EncodeBool("QNBConfSavedAsModernSerialPort", true);
    const Bytes entryBytes = entry.Finish();
    KXKeyedArchiver document;
    document.EncodeString("QNBDocID", "nl.fernhill.kx.quenby");
    document.EncodeData("QNBConfig", entryBytes);

    KXKeyedUnarchiver read(document.Finish());
    std::optional<Bytes> inner = read.DecodeData("QNBConfig");
    ASSERT_EQ(inner, entryBytes);
    KXKeyedUnarchiver nested(*inner);
    EXPECT_EQ(nested.DecodeInt32("QNBConfDeviceType"), 7);
    EXPECT_EQ(nested.DecodeDictionary("QNBConfOptions"), (Dictionary{{"DirPath", "~/Desktop"}}));
    EXPECT_TRUE(nested.DecodeBool("QNBConfSavedAsModernSerialPort"));
}

TEST(KeyedArchive, ArchivesPastEachOffsetWidthReadBack)
{
    // A saved machine state runs to megabytes: the writer's offsets then take three or
    // four bytes, which a binary property list allows (any width from one to eight).
    for (size_t size : {size_t(200), size_t(70000), size_t(2000000), size_t(17000000)}) {
        Bytes state(size);
        for (size_t i = 0; i < size; ++i)
            state[i] = uint8_t(i * 7);
        KXKeyedArchiver document;
        document.EncodeString("QNBDocID", "nl.fernhill.kx.quenby");
        document.EncodeData("QNBState", state);
        const Bytes bytes = document.Finish();
        KXKeyedUnarchiver read(bytes);
        EXPECT_EQ(read.DecodeData("QNBState"), state) << size;
    }
}

TEST(KeyedArchive, AKeyOfAnotherKindIsRefused)
{
    KXKeyedArchiver archiver;
    archiver.EncodeInt32("int", 1);
    archiver.EncodeBool("bool", true);
    archiver.EncodeDouble("real", 2.5);
    archiver.EncodeString("text", "1");
    archiver.EncodeData("data", Bytes{1});
    archiver.EncodeDictionary("dictionary", {{"a", 1}});
    KXKeyedUnarchiver read(archiver.Finish());

    struct Mismatch {
        const char* what;
        std::function<void()> read;
    };
    const Mismatch mismatches[] = {
        {"real as int32", [&] { read.DecodeInt32("real"); }},
        {"bool as int32", [&] { read.DecodeInt32("bool"); }},
        {"text as int32", [&] { read.DecodeInt32("text"); }},
        {"int as bool", [&] { read.DecodeBool("int"); }},
        {"bool as double", [&] { read.DecodeDouble("bool"); }},
        {"text as float", [&] { read.DecodeFloat("text"); }},
        {"int as text", [&] { read.DecodeString("int"); }},
        {"data as text", [&] { read.DecodeString("data"); }},
        {"dictionary as data", [&] { read.DecodeData("dictionary"); }},
        {"text as dictionary", [&] { read.DecodeDictionary("text"); }},
        {"data as dictionary", [&] { read.DecodeDictionary("data"); }},
        {"int as dictionary", [&] { read.DecodeDictionary("int"); }},
    };
    for (const Mismatch& m : mismatches)
        EXPECT_EQ(CodeOf(m.read), 3) << m.what;

    // An integer is a number wherever a real is asked for.
    EXPECT_EQ(read.DecodeDouble("int"), 1.0);
    EXPECT_EQ(read.DecodeFloat("int"), 1.0f);
}

TEST(KeyedArchive, TextThatAPropertyListCannotHoldIsRefusedAndLeavesTheArchiveAsItWas)
{
    const std::string_view bad[] = {
        "\xFF",
        "\xC3",                     // cut short
        "\xED\xA0\x80",             // a surrogate
        "\xC0\xAF",                 // overlong '/'
        std::string_view("a\0b", 3), // libplist would cut it at the NUL
    };
    KXKeyedArchiver archiver;
    archiver.EncodeString("kept", "yes");
    const Bytes before = archiver.Finish();
    for (std::string_view text : bad) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_EQ(CodeOf([&] { archiver.EncodeString("key", text); }), 1);
        EXPECT_EQ(CodeOf([&] { archiver.EncodeInt32(text, 1); }), 1);
        EXPECT_EQ(CodeOf([&] { archiver.EncodeDictionary("key", {{std::string(text), 1}}); }), 1);
        EXPECT_EQ(CodeOf([&] {
                      archiver.EncodeDictionary("key", {{"a", KXPlistValue::Array{"fine", std::string(text)}}});
                  }),
                  1);
    }
    EXPECT_EQ(archiver.Finish(), before);
}

TEST(KeyedArchive, DictionariesNestAsDeepAsTheReaderAcceptsAndNoDeeper)
{
    auto nested = [](int levels) {
        KXPlistValue value = Dictionary{};
        for (int i = 1; i < levels; ++i)
            value = Dictionary{{"in", value}};
        return *value.dictionary();
    };
    KXKeyedArchiver archiver;
    archiver.EncodeDictionary("deepest", nested(kMaximumArchiveNesting));
    EXPECT_EQ(CodeOf([&] { archiver.EncodeDictionary("deeper", nested(kMaximumArchiveNesting + 1)); }), 1);
    KXKeyedUnarchiver read(archiver.Finish());
    EXPECT_EQ(read.DecodeDictionary("deepest"), nested(kMaximumArchiveNesting));
    EXPECT_FALSE(read.ContainsKey("deeper"));
}

TEST(KeyedArchivePythonConformance, PlistlibReadsOurArchivesInTheKeyedLayout)
{
    if (!HavePython())
        GTEST_SKIP() << "no " << kPython;
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        KXKeyedArchiver archiver;
        c.encode(archiver);
        const fs::path path = quenby::test::WriteFile("ours.archive", archiver.Finish());
        std::string described;
        ASSERT_EQ(RunPeer("describe '" + path.string() + "'", &described), 0);
        EXPECT_EQ(described, c.json);
    }
}

TEST(KeyedArchivePythonConformance, ArchivesPlistlibWritesReadBack)
{
    if (!HavePython())
        GTEST_SKIP() << "no " << kPython;
    for (const KindCase& c : KindCases()) {
        SCOPED_TRACE(c.name);
        KXKeyedUnarchiver read(PythonArchive(c.json));
        c.check(read);
    }
}

TEST(KeyedArchivePythonConformance, ANullValueIsPresentAndReadsAsNone)
{
    if (!HavePython())
        GTEST_SKIP() << "no " << kPython;
    KXKeyedUnarchiver read(PythonArchive(R"({"QNBInspectorState":null})"));
    EXPECT_TRUE(read.ContainsKey("QNBInspectorState"));
    EXPECT_EQ(read.DecodeData("QNBInspectorState"), std::nullopt);
    EXPECT_EQ(read.DecodeDictionary("QNBInspectorState"), std::nullopt);
    EXPECT_EQ(read.DecodeInt32("QNBInspectorState"), 0);
}

} // namespace
