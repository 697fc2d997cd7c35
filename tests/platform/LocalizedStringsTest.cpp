#include "platform/LocalizedStrings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/KXException.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

TEST(LocalizedStrings, ParsesKeysTextsAndEscapesAndReportsBadLines)
{
    std::vector<std::string> problems;
    const LocalizedStrings table = LocalizedStrings::Parse("# a comment\n"
                                                           "\n"
                                                           "Plain = Just text\r\n"
                                                           "Escaped=Two\\nlines\\tand \\\\ a = sign\n"
                                                           "no separator\n"
                                                           "Bad = \\q\n"
                                                           "Plain = again\n"
                                                           " = no key\n",
                                                           &problems);
    EXPECT_EQ(table.Text("Plain"), "Just text");
    EXPECT_EQ(table.Text("Escaped"), "Two\nlines\tand \\ a = sign");
    EXPECT_EQ(table.Text("MissingKey"), "MissingKey");
    EXPECT_FALSE(table.Find("Bad"));
    EXPECT_EQ(problems, (std::vector<std::string>{"line 5: no \"Key = Text\"", "line 6: unknown escape",
                                                  "line 7: second text for Plain", "line 8: no \"Key = Text\""}));
}

TEST(LocalizedStrings, ExceptionTexts)
{
    const LocalizedStrings table = LocalizedStrings::Parse("QNBConfiguration03 = Setting “%@” is bad.\n"
                                                           "AIIComputerPart01 = The state is damaged.\n"
                                                           "Bare07 = Nothing to fill in: %@\n"
                                                           "UnknownError = Something went wrong.\n");
    struct Case {
        const char* what;
        KXException error;
        const char* detail;
        std::string expected;
    };
    const Case cases[] = {
        {"key from context and two-digit code, own text filled in", KXException("QNBConfiguration", 3, "speed"),
         nullptr, "Setting “speed” is bad."},
        {"the detail goes before the exception's text", KXException("QNBConfiguration", 3, "speed"), "slot",
         "Setting “slot” is bad."},
        {"a text without placeholder stays as it is", KXException("AIIComputerPart", 1, "extra"), "detail",
         "The state is damaged."},
        {"nothing to fill in: unchanged", KXException("Bare", 7), nullptr, "Nothing to fill in: %@"},
        {"outside text is never a format", KXException("QNBConfiguration", 3, "%n%s%@"), nullptr,
         "Setting “%n%s%@” is bad."},
        {"a key without text", KXException("NoSuchContext", 12, "x"), "detail", "Something went wrong."},
        {"the code has two digits at least", KXException("QNBConfiguration", 303), nullptr,
         "Something went wrong."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(table.TextForException(c.error, c.detail), c.expected) << c.what;
}

TEST(LocalizedStrings, TheApplicationTableComesFromTheResources)
{
    EXPECT_EQ(LocalizedText("OKButtonText"), "OK");
    EXPECT_EQ(LocalizedText("NoSuchKeyAnywhere"), "NoSuchKeyAnywhere");
    const std::string unknown = LocalizedText("UnknownError");
    EXPECT_NE(unknown, "UnknownError");
    EXPECT_EQ(LocalizedTextForException(KXException("NoSuchContext", 1), "detail"), unknown);
    EXPECT_EQ(LocalizedTextForException(KXException("QNBDiskette", 5, "/disks/a.dsk")),
              Format(LocalizedFormat("QNBDiskette05"), "/disks/a.dsk"));
}

namespace {

std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The literal following `at` when it is ( optional blanks "literal", else empty.
std::string LiteralArgument(const std::string& source, size_t at)
{
    while (at < source.size() && (source[at] == ' ' || source[at] == '\n'))
        ++at;
    if (at >= source.size() || source[at] != '(')
        return {};
    ++at;
    while (at < source.size() && (source[at] == ' ' || source[at] == '\n'))
        ++at;
    if (at >= source.size() || source[at] != '"')
        return {};
    const size_t end = source.find('"', at + 1);
    return end == std::string::npos ? std::string() : source.substr(at + 1, end - at - 1);
}

// The keys a source file uses: literals handed to the lookups, and the exceptions thrown
// with a literal context and code.
void CollectKeys(const std::string& source, std::set<std::string>& keys)
{
    for (const char* marker : {"LocalizedText", "LocalizedFormat", "TEXT_KEY", "runAlertWithMessage",
                               "showSuppressableAlert"}) {
        const std::string name = marker;
        for (size_t at = source.find(name); at != std::string::npos; at = source.find(name, at + 1)) {
            const bool wordStart = at == 0 || !(std::isalnum(uint8_t(source[at - 1])) || source[at - 1] == '_');
            if (!wordStart)
                continue;
            if (std::string key = LiteralArgument(source, at + name.size()); !key.empty())
                keys.insert(key);
        }
    }
    const std::string thrown = "KXException(\"";
    for (size_t at = source.find(thrown); at != std::string::npos; at = source.find(thrown, at + 1)) {
        const size_t contextEnd = source.find('"', at + thrown.size());
        if (contextEnd == std::string::npos)
            break;
        size_t digits = contextEnd + 1;
        while (digits < source.size() && (source[digits] == ',' || source[digits] == ' '))
            ++digits;
        size_t end = digits;
        while (end < source.size() && std::isdigit(uint8_t(source[end])))
            ++end;
        if (end == digits || (source[end] != ')' && source[end] != ','))
            continue;
        char code[16];
        std::snprintf(code, sizeof code, "%02d", std::stoi(source.substr(digits, end - digits)));
        keys.insert(source.substr(at + thrown.size(), contextEnd - at - thrown.size()) + code);
    }
}

} // namespace

TEST(LocalizedStrings, EveryKeyTheCodeUsesHasATextAndTheTableIsSorted)
{
    const fs::path root = quenby::test::SourceDir();
    std::vector<std::string> problems;
    const std::string tableText = ReadText(root / "resources/Strings.txt");
    const LocalizedStrings table = LocalizedStrings::Parse(tableText, &problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    ASSERT_FALSE(table.Entries().empty());

    // Sorted lines keep branches that add keys from colliding in merges.
    std::vector<std::string> order;
    for (size_t at = 0; at < tableText.size();) {
        const size_t end = tableText.find('\n', at);
        const std::string line = tableText.substr(at, end - at);
        if (!line.empty() && line[0] != '#')
            order.push_back(line.substr(0, line.find(" =")));
        at = end == std::string::npos ? tableText.size() : end + 1;
    }
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));

    // The desktop tools in plugins/ show no texts: their exceptions only end a run quietly.
    std::set<std::string> keys;
    for (const char* folder : {"core", "cards", "media", "platform", "libs", "app", "tools", "transfer"}) {
        if (!fs::is_directory(root / folder))
            continue;
        for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
            const std::string extension = entry.path().extension().string();
            if (entry.is_regular_file() && (extension == ".cpp" || extension == ".h"))
                CollectKeys(ReadText(entry.path()), keys);
        }
    }
    EXPECT_TRUE(keys.count("UnknownError")) << "the walk finds marked keys";
    EXPECT_TRUE(keys.count("QNBDiskette02")) << "the walk finds thrown exceptions";
    for (const std::string& key : keys)
        EXPECT_TRUE(table.Find(key)) << "no text for the key " << key;
}
