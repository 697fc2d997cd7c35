#include "media/search/DiskSearchQuery.h"
#include "plugins/findrel/DiskIndex.h"
#include "tests/plugins/DiskImageBuilder.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace quenby::test;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;

namespace {

constexpr std::array<bool, 5> kAll = {true, true, true, true, true};
constexpr std::array<bool, 5> kDOSAndProDos = {true, true, false, false, false};
constexpr std::array<bool, 5> kDOSOnly = {true, false, false, false, false};
constexpr std::array<bool, 5> kNone = {false, false, false, false, false};

class DiskSearchQueryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder = new fs::path(TestTempDir() / "search");
        indexPath = new std::string((TestTempDir() / "search.sqlite").string());
        Put(*folder, "Ultima IV.dsk", DOSDisk({"ULTIMA", "HELLO"}));
        Put(*folder, "Café Games.dsk", DOSDisk({"GAME"}));
        Put(*folder, "percent.dsk", DOSDisk({"100% FUN", "A_B"}));
        Put(*folder, "other.dsk", DOSDisk({"1000 FUN", "AXB", "BACK\\SLASH"}));
        Put(*folder, "it's \"quoted\".po", ProDosDisk("QUOTES", {"INSIDE"}));
        Put(*folder, "elite.woz", WozWithMetadata({{"title", "Élite"}, {"publisher", "Acornsoft"}, {"notes", "Side Ä"}}));
        Put(*folder, "cpm.dsk", CPMImage({{0, "ULTIMA", "COM"}}));
        Put(*folder, "Zork.dsk", DOSDisk({"ZORK"}));
        DiskIndex index(*indexPath);
        index.Update({folder->string()});
    }
    static void TearDownTestSuite()
    {
        delete folder;
        delete indexPath;
    }

    static Names Search(std::array<bool, 5> fileSystems, const std::string& text,
                        DiskSearchQuery::SortColumn sort = DiskSearchQuery::SortColumn::DiskImage)
    {
        DiskSearchQuery query;
        query.fileSystems = fileSystems;
        query.searchText = text;
        query.sortColumn = sort;
        Names names;
        for (const DiskSearchQuery::Result& result : query.Run(*indexPath))
            names.push_back(result.displayName);
        return names;
    }

    static fs::path* folder;
    static std::string* indexPath;
};

fs::path* DiskSearchQueryTest::folder;
std::string* DiskSearchQueryTest::indexPath;

} // namespace

TEST_F(DiskSearchQueryTest, TogglesSelectFileSystemsAndTheTextLooksEverywhere)
{
    struct Case {
        std::array<bool, 5> fileSystems;
        const char* text;
        Names expected;
    } cases[] = {
        {kNone, "ultima", {}},
        {kNone, "", {}},
        {kDOSOnly, "", {"Café Games.dsk", "other.dsk", "percent.dsk", "Ultima IV.dsk", "Zork.dsk"}},
        {kDOSAndProDos, "ultima", {"Ultima IV.dsk"}},
        {kAll, "ultima", {"cpm.dsk", "Ultima IV.dsk"}},
        // Apple II names match whatever the case.
        {kAll, "hello", {"Ultima IV.dsk"}},
        {kAll, "inside", {"it's \"quoted\".po"}},
        // * and ? are the user's wildcards.
        {kAll, "u*ma", {"cpm.dsk", "Ultima IV.dsk"}},
        {kAll, "ULT?MA", {"cpm.dsk", "Ultima IV.dsk"}},
        {kAll, "ULT?A", {}},
        {kAll, "ZO*", {"Zork.dsk"}},
        // % _ and \ are themselves.
        {kAll, "100%", {"percent.dsk"}},
        {kAll, "a_b", {"percent.dsk"}},
        {kAll, "%", {"percent.dsk"}},
        {kAll, "back\\slash", {"other.dsk"}},
        {kAll, "\\", {"other.dsk"}},
        // The image's name, title, publisher and notes: case and accents do not matter.
        {kAll, "cafe", {"Café Games.dsk"}},
        {kAll, "CAFÉ", {"Café Games.dsk"}},
        {kAll, "elite", {"elite.woz"}},
        {kAll, "ACORN", {"elite.woz"}},
        {kAll, "side a", {"elite.woz"}},
        // A name with both quotes is found by a text with both quotes.
        {kAll, "it's \"quoted\"", {"it's \"quoted\".po"}},
        {kAll, "'", {"it's \"quoted\".po"}},
        {kAll, "\"", {"it's \"quoted\".po"}},
        {kAll, "nowhere", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Search(c.fileSystems, c.text), c.expected) << '"' << c.text << '"';
}

TEST_F(DiskSearchQueryTest, SortsByNameThenFileSystemOrTheOtherWayRound)
{
    EXPECT_EQ(Search(kAll, "", DiskSearchQuery::SortColumn::DiskImage),
              (Names{"Café Games.dsk", "cpm.dsk", "elite.woz", "it's \"quoted\".po", "other.dsk", "percent.dsk",
                     "Ultima IV.dsk", "Zork.dsk"}));
    EXPECT_EQ(Search(kAll, "", DiskSearchQuery::SortColumn::FileSystem),
              (Names{"cpm.dsk", "elite.woz", "Café Games.dsk", "other.dsk", "percent.dsk", "Ultima IV.dsk",
                     "Zork.dsk", "it's \"quoted\".po"}));
}

TEST(DiskSearchStatementTest, NoTextOfTheUserBecomesSQL)
{
    DiskSearchQuery query;
    EXPECT_FALSE(query.BuildStatement());
    query.fileSystems = kDOSAndProDos;
    query.searchText = "O'Brien \"The\" 100% a_b\\";
    auto statement = query.BuildStatement();
    ASSERT_TRUE(statement);
    EXPECT_EQ(statement->sql.find("Brien"), std::string::npos);
    EXPECT_EQ(statement->sql.find("AppleII"), std::string::npos);
    EXPECT_EQ(statement->parameters,
              (Names{"AppleII-DOS", "AppleII-ProDos", "%o'brien \"the\" 100\\% a\\_b\\\\%",
                     "%o'brien \"the\" 100\\% a\\_b\\\\%"}));
}

TEST(DiskSearchStatementTest, PatternsTable)
{
    struct Case {
        const char* text;
        const char* pattern;
    } cases[] = {
        {"abc", "%abc%"}, {"a*c", "%a%c%"}, {"a?c", "%a_c%"}, {"50%", "%50\\%%"},
        {"a_b", "%a\\_b%"}, {"c:\\", "%c:\\\\%"}, {"", "%%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskSearchQuery::ContainsPattern(c.text), c.pattern) << c.text;
}

TEST(DiskSearchStatementTest, AnIndexThatDoesNotExistYetFindsNothing)
{
    DiskSearchQuery query;
    query.fileSystems = kAll;
    EXPECT_TRUE(query.Run((TestTempDir() / "none.sqlite").string()).empty());
}
