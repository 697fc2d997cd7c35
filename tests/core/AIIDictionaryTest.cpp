#include "core/AIIDictionary.h"
#include "core/AIIStream.h"
#include "core/KXException.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using DictionaryBytes = std::vector<uint8_t>;

DictionaryBytes StreamForm(const AIIDictionary& dictionary)
{
    AIIStream out;
    dictionary.Serialize(out);
    return out.GetContents();
}

std::string Stored(const AIIDictionary& dictionary, const char* key)
{
    std::string value = "<missing>";
    dictionary.GetString(key, value);
    return value;
}

TEST(AIIDictionary, SettersStoreTheDocumentedText)
{
    AIIDictionary d;
    d.SetInt("SSCSwitchesBank1", 112);
    d.SetInt("Negative", -2147483647 - 1);
    d.SetBool("On", true);
    d.SetBool("Off", false);
    d.SetDouble("Half", 0.5);
    d.SetDouble("Big", 12345678.9);
    d.SetString("Name", "Printer 1 - slot 1.txt");
    EXPECT_EQ(Stored(d, "SSCSwitchesBank1"), "112");
    EXPECT_EQ(Stored(d, "Negative"), "-2147483648");
    EXPECT_EQ(Stored(d, "On"), "1");
    EXPECT_EQ(Stored(d, "Off"), "0");
    EXPECT_EQ(Stored(d, "Half"), "0.500000");
    EXPECT_EQ(Stored(d, "Big"), "12345678.900000");
    EXPECT_EQ(Stored(d, "Name"), "Printer 1 - slot 1.txt");
    d.SetInt("On", 7); // replaces
    EXPECT_EQ(Stored(d, "On"), "7");
}

TEST(AIIDictionary, TypedGettersReadStoredText)
{
    const std::string tiny = "0." + std::string(400, '0') + "1"; // below the double range
    struct Case {
        std::string text;
        bool asBool;
        int asInt;
        double asDouble;
    };
    const Case cases[] = {
        {"1", true, 1, 1.0},
        {"112", false, 112, 112.0},
        {"true", false, 0, 0.0},
        {"01", false, 1, 1.0},
        {" -12xyz", false, -12, -12.0},
        {"4294967297", false, 1, 4294967297.0}, // narrowed to 32 bits
        {"1,5", false, 1, 1.5},                 // a decimal comma from a German host
        {"2.25", false, 2, 2.25},
        {"1e3", false, 1, 1000.0},
        {"", false, 0, 0.0},
        {" +2", false, 2, 2.0},
        {"0x10", false, 0, 16.0},
        {"1e999", false, 1, HUGE_VAL}, // beyond the range, as strtod gives it
        {"-1e-999", false, -1, -0.0},
        {"--5", false, 0, 0.0},
        {"0x1p99999", false, 0, HUGE_VAL},
        {tiny, false, 0, 0.0},
    };
    for (const Case& c : cases) {
        AIIDictionary d;
        d.SetString("k", c.text);
        bool b = !c.asBool;
        int i = -99;
        double x = -99.0;
        EXPECT_TRUE(d.GetBool("k", b));
        EXPECT_TRUE(d.GetInt("k", i));
        EXPECT_TRUE(d.GetDouble("k", x));
        EXPECT_EQ(b, c.asBool) << '"' << c.text << '"';
        EXPECT_EQ(i, c.asInt) << '"' << c.text << '"';
        EXPECT_EQ(x, c.asDouble) << '"' << c.text << '"';
    }
}

TEST(AIIDictionary, MissingKeysLeaveTheOutputUntouched)
{
    AIIDictionary d;
    d.SetInt("present", 1);
    bool b = true;
    int i = 77;
    double x = 2.5;
    std::string s = "kept";
    EXPECT_FALSE(d.GetBool("absent", b));
    EXPECT_FALSE(d.GetInt("absent", i));
    EXPECT_FALSE(d.GetDouble("absent", x));
    EXPECT_FALSE(d.GetString("absent", s));
    EXPECT_TRUE(b);
    EXPECT_EQ(i, 77);
    EXPECT_EQ(x, 2.5);
    EXPECT_EQ(s, "kept");
    EXPECT_TRUE(d.Contains("present"));
    d.Remove("present");
    d.Remove("absent");
    EXPECT_FALSE(d.Contains("present"));
}

TEST(AIIDictionary, ComparesEntriesRegardlessOfInsertionOrder)
{
    AIIDictionary a, b;
    a.SetString("x", "1");
    a.SetString("y", "2");
    b.SetString("y", "2");
    b.SetString("x", "1");
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);
    b.SetString("x", "3");
    EXPECT_TRUE(a != b);
    AIIDictionary c = a;
    c = c;
    EXPECT_TRUE(c == a);
    c.SetString("z", "");
    EXPECT_TRUE(c != a);
    EXPECT_EQ(Stored(a, "z"), "<missing>"); // the copy owns its entries
}

TEST(AIIDictionary, StreamFormListsEntriesInKeyOrder)
{
    AIIDictionary d;
    d.SetString("b", "2");
    d.SetString("a", "1");
    const DictionaryBytes expected = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 'a', 0, 0, 0, 1, '1',
                            0, 0, 0, 1, 'b', 0, 0, 0, 1, '2'};
    EXPECT_EQ(StreamForm(d), expected);
    EXPECT_EQ(StreamForm(AIIDictionary()), (DictionaryBytes{0, 0, 0, 1, 0, 0, 0, 0}));
}

TEST(AIIDictionary, EveryValueTypeSurvivesTheStream)
{
    AIIDictionary d;
    d.SetBool("bool", true);
    d.SetInt("int", -2147483647 - 1);
    d.SetDouble("double", -0.125);
    d.SetString("string", "tab\there \xC3\xA9");
    d.SetString("empty", "");
    DictionaryBytes bytes = StreamForm(d);

    AIIDictionary back;
    back.SetString("stale", "gone after reading");
    AIIStream in(bytes.data(), int(bytes.size()));
    back.Deserialize(in);
    EXPECT_TRUE(back == d);
    bool b = false;
    int i = 0;
    double x = 0;
    EXPECT_TRUE(back.GetBool("bool", b) && b);
    EXPECT_TRUE(back.GetInt("int", i));
    EXPECT_EQ(i, -2147483647 - 1);
    EXPECT_TRUE(back.GetDouble("double", x));
    EXPECT_EQ(x, -0.125);
    EXPECT_EQ(Stored(back, "string"), "tab\there \xC3\xA9");
    EXPECT_FALSE(back.Contains("stale"));
}

// A slot's options written on a host with a decimal comma must read back on any host.
TEST(AIIDictionary, DoublesIgnoreADecimalCommaLocale)
{
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is needed (package locales-all)";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%f", 0.5);
    EXPECT_STREQ(printed, "0,500000") << "the locale does not use a decimal comma";

    AIIDictionary d;
    d.SetDouble("Volume", 0.5);
    std::string stored = Stored(d, "Volume");
    DictionaryBytes bytes = StreamForm(d);
    AIIDictionary back;
    AIIStream in(bytes.data(), int(bytes.size()));
    back.Deserialize(in);
    double volume = 0;
    back.GetDouble("Volume", volume);
    std::setlocale(LC_ALL, "C");

    EXPECT_EQ(stored, "0.500000");
    EXPECT_EQ(volume, 0.5);
}

TEST(AIIDictionary, AnotherVersionIsRefusedBeforeAnythingChanges)
{
    AIIDictionary d;
    d.SetString("kept", "yes");
    const DictionaryBytes bytes = {0, 0, 0, 2, 0, 0, 0, 0};
    AIIStream in(bytes.data(), int(bytes.size()));
    try {
        d.Deserialize(in);
        ADD_FAILURE() << "version 2 was accepted";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        EXPECT_EQ(e.GetCode(), 1);
    }
    EXPECT_EQ(Stored(d, "kept"), "yes");
}

TEST(AIIDictionary, DamagedStreamsFailWithTheStreamError)
{
    const DictionaryBytes entryA = {0, 0, 0, 1, 'a', 0, 0, 0, 1, '1'};
    struct Case {
        const char* what;
        DictionaryBytes bytes;
        size_t entriesKept;
    };
    std::vector<Case> cases = {
        {"count without entries", {0, 0, 0, 1, 0, 0, 0, 1}, 0},
        {"negative count", {0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF}, 0},
        {"count of two billion", {0, 0, 0, 1, 0x7F, 0xFF, 0xFF, 0xFF}, 0},
        {"second value cut short", {}, 1},
        {"version only", {0, 0, 0, 1}, 0},
    };
    cases[3].bytes = {0, 0, 0, 1, 0, 0, 0, 2};
    cases[3].bytes.insert(cases[3].bytes.end(), entryA.begin(), entryA.end());
    cases[3].bytes.insert(cases[3].bytes.end(), {0, 0, 0, 1, 'b', 0, 0, 0, 9, 'x'});

    for (const Case& c : cases) {
        AIIDictionary d;
        d.SetString("old", "entry");
        AIIStream in(c.bytes.data(), int(c.bytes.size()));
        try {
            d.Deserialize(in);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIStream") << c.what;
            EXPECT_EQ(e.GetCode(), 2) << c.what;
        }
        EXPECT_EQ(d.Contains("a"), c.entriesKept == 1) << c.what;
        EXPECT_FALSE(d.Contains("old")) << c.what;
    }
}

TEST(AIIDictionary, AKeyReadTwiceKeepsTheLaterValue)
{
    const DictionaryBytes bytes = {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 'k', 0, 0, 0, 1, '1',
                         0, 0, 0, 1, 'k', 0, 0, 0, 1, '2'};
    AIIDictionary d;
    AIIStream in(bytes.data(), int(bytes.size()));
    d.Deserialize(in);
    EXPECT_EQ(Stored(d, "k"), "2");
}

} // namespace
