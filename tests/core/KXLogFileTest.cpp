/*
 * Runs the log in temporary folders and reads the files back to check what was written. Each line
 * is split into stamp, level letter and text, and most tests compare only the lines after the
 * three that opening writes. Settings, flushing and the choice of the global log are covered one
 * at a time; the last test writes from eight threads at once through both the global functions and
 * the object. Since the stream buffers, a log is generally closed or deleted before its file is
 * read.
 */
#include "core/KXLogFile.h"

#include "tests/support/Fixtures.h"

#include <cstdlib>
#include <fstream>
#include <cctype>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One log line in its parts; the stamp covers date and time to the millisecond.
struct Line {
    std::string stamp;
    char letter = 0;
    std::string text;
};

// "YYYYMMDD hh:mm:ss.mmm X text"
bool ParseLine(const std::string& raw, Line& line)
{
    // In the pattern, d stands for a digit and X for one of the level letters; every other
    // character must match itself.
    const char* shape = "dddddddd dd:dd:dd.ddd X ";
    const size_t length = std::char_traits<char>::length(shape);
    if (raw.size() < length)
        return false;
    for (size_t i = 0; i < length; ++i) {
        char c = raw[i];
        // The cast matters because isdigit is undefined for negative values, which a plain char
        // may hold.
        bool fits = shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(c)) != 0
                  : shape[i] == 'X' ? std::string("IWETL").find(c) != std::string::npos
                                    : c == shape[i];
        if (!fits)
            return false;
    }
    // The offsets follow the pattern: 21 characters of stamp, a space, the letter at 22, a space,
    // and the text from 24. Line is filled only after the whole prefix has matched.
    line.stamp = raw.substr(0, 21);
    line.letter = raw[22];
    line.text = raw.substr(24);
    return true;
}

// A file that does not exist gives no lines rather than an error.
std::vector<std::string> RawLines(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every line of the file, parsed; a line that does not parse fails the test.
std::vector<Line> Lines(const std::filesystem::path& path)
{
    std::vector<Line> lines;
    for (const std::string& raw : RawLines(path)) {
        Line line;
        if (!ParseLine(raw, line)) {
            ADD_FAILURE() << "line does not parse: \"" << raw << '"';
            // Goes on after a bad line, so one run reports every line that does not parse.
            continue;
        }
        lines.push_back(line);
    }
    return lines;
}

// The lines after the three that opening writes, as "letter text".
std::vector<std::string> Body(const std::filesystem::path& path)
{
    std::vector<std::string> body;
    std::vector<Line> lines = Lines(path);
    // Starting at 3 skips the rule, "Log opened" and the settings line. A file with fewer lines
    // gives an empty body.
    for (size_t i = 3; i < lines.size(); ++i)
        body.push_back(std::string(1, lines[i].letter) + " " + lines[i].text);
    return body;
}

std::filesystem::path LogPath(const char* name)
{
    return quenby::test::TestTempDir() / name;
}

// Sets the process's time zone to UTC for as long as the object lives, so stamps do not depend on
// where the test runs. tzset makes the C library read the variable again after each change.
class UtcZone {
public:
    UtcZone()
    {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone()
    {
        ::unsetenv("TZ");
        ::tzset();
    }
};

TEST(KXLogFile, StampRoundsToTheNearestMillisecondButNeverTo1000)
{
    UtcZone utc;
    const time_t leapDay = 1709211909; // 2024-02-29 13:05:09 UTC
    const std::pair<long, const char*> cases[] = {
        {0, "20240229 13:05:09.000"},      {400, "20240229 13:05:09.000"},
        {499, "20240229 13:05:09.000"},    {500, "20240229 13:05:09.001"},
        {123456, "20240229 13:05:09.123"}, {123500, "20240229 13:05:09.124"},
        {999499, "20240229 13:05:09.999"}, {999500, "20240229 13:05:09.999"},
        {999700, "20240229 13:05:09.999"}, {999999, "20240229 13:05:09.999"},
    };
    // Rounding is to the nearest: 499 microseconds give .000 and 500 give .001. From 999500 on it
    // would reach 1000, which does not fit three digits, so it is held at .999 and the second is
    // not advanced.
    for (auto [microseconds, stamp] : cases)
        EXPECT_EQ(KXLogFile::FormatStamp(leapDay, microseconds), stamp) << microseconds;
}

TEST(KXLogFile, OpeningWritesTheRuleAndTheSettings)
{
    std::filesystem::path path = LogPath("open.log");
    {
        KXLogFile log;
        // Settings made before opening show up in the settings line and add no lines of their own.
        log.SetThreshold(1);
        log.SetDirectFlush(true);
        ASSERT_TRUE(log.Open(path.c_str()));
    }
    std::vector<Line> lines = Lines(path);
    // The scope above ended the log's life, so its destructor has closed the file and added the
    // last two lines.
    ASSERT_EQ(lines.size(), 5u);
    const std::string rule(78, '=');
    const char* texts[] = {rule.c_str(), "Log opened",
                           "Log settings: active; Threshold=W; Direct flush=true", "Log closed",
                           rule.c_str()};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].letter, 'L') << i;
        EXPECT_EQ(lines[i].text, texts[i]) << i;
    }
}

TEST(KXLogFile, LevelsFollowTheThresholdAndTheActiveFlag)
{
    struct Case {
        int threshold;
        bool active;
        std::vector<std::string> written;
    };
    // Trace lines pass every threshold and are held back only when the log is inactive.
    const Case cases[] = {
        {0, true, {"I info", "W warning", "E error", "T trace", "T traced and appended"}},
        {1, true, {"W warning", "E error", "T trace", "T traced and appended"}},
        {2, true, {"E error", "T trace", "T traced and appended"}},
        {0, false, {}},
    };
    for (const Case& c : cases) {
        std::filesystem::path path = LogPath("levels.log");
        // Opening appends to an existing file, and all the cases share one name, so the previous
        // case's lines must go first.
        std::filesystem::remove(path);
        KXLogFile log;
        ASSERT_TRUE(log.Open(path.c_str()));
        log.SetThreshold(c.threshold);
        log.SetActive(c.active);
        log.Info("info");
        log.Warning("warning");
        log.Error("error");
        log.Trace("trace");
        // The unfinished trace and the appended text must come out as a single line with one stamp
        // and letter.
        log.TraceNoNewline("traced");
        log.Append(" and %s", "appended");
        log.Close();

        std::vector<std::string> expected;
        // A new log starts at threshold 0, so setting 0 changes nothing and writes nothing.
        if (c.threshold != 0)
            expected.push_back(std::string("L Threshold from I to ") +
                               KXLogFile::LevelLetter(c.threshold));
        // The log's own L lines are still written while it is inactive: this notice, and the two
        // at closing.
        if (!c.active)
            expected.push_back("L Log deactivated");
        expected.insert(expected.end(), c.written.begin(), c.written.end());
        expected.push_back("L Log closed");
        expected.push_back("L " + std::string(78, '='));
        EXPECT_EQ(Body(path), expected) << "threshold " << c.threshold << " active " << c.active;
    }
}

TEST(KXLogFile, SettingsChangesAreLoggedOnlyWhenTheyChange)
{
    std::filesystem::path path = LogPath("settings.log");
    KXLogFile log;
    ASSERT_TRUE(log.Open(path.c_str()));
    // Repeats the starting value, as SetActive(true) does below, so neither may leave a line. Nine
    // calls are made, and only the five that change something are expected in the file.
    log.SetThreshold(0);
    log.SetThreshold(2);
    log.SetThreshold(2);
    log.SetActive(true);
    log.SetActive(false);
    log.SetActive(true);
    log.SetDirectFlush(true);
    log.SetDirectFlush(true);
    log.SetDirectFlush(false);
    log.Close();
    const std::vector<std::string> expected = {
        "L Threshold from I to E",     "L Log deactivated", "L Log activated",
        "L Direct flush activated",    "L Direct flush deactivated",
        "L Log closed",                "L " + std::string(78, '='),
    };
    EXPECT_EQ(Body(path), expected);
}

TEST(KXLogFile, LevelLetters)
{
    // Levels outside 0 to 2 give a question mark, on the negative side too.
    const std::pair<int, char> cases[] = {{0, 'I'}, {1, 'W'}, {2, 'E'}, {7, '?'}, {-1, '?'}};
    for (auto [level, letter] : cases)
        EXPECT_EQ(KXLogFile::LevelLetter(level), letter) << level;
}

TEST(KXLogFile, DirectFlushPutsLinesInTheFileAtOnce)
{
    // Without direct flush an information line waits in the stream's buffer; an error line
    // is flushed always.
    std::filesystem::path path = LogPath("flush.log");
    KXLogFile log;
    ASSERT_TRUE(log.Open(path.c_str()));
    log.Info("buffered");
    // Even the three opening lines are still in the buffer at this point.
    EXPECT_EQ(RawLines(path).size(), 0u);
    log.Error("flushed");
    // The error flushes everything before it: three opening lines, the buffered one and itself.
    EXPECT_EQ(RawLines(path).size(), 5u);
    log.SetDirectFlush(true);
    log.Info("direct");
    std::vector<std::string> raw = RawLines(path);
    // Switching direct flush on writes a line of its own, so the count rises by two, from 5 to 7.
    ASSERT_EQ(raw.size(), 7u);
    EXPECT_NE(raw.back().find(" I direct"), std::string::npos);
}

TEST(KXLogFile, OpenRefusesNoPathASecondFileAndAnUnwritablePlace)
{
    KXLogFile log;
    EXPECT_FALSE(log.Open(nullptr));
    EXPECT_FALSE(log.Open(""));
    // Open does not create the folder it needs.
    EXPECT_FALSE(log.Open((LogPath("missing-folder") / "x.log").c_str()));
    ASSERT_TRUE(log.Open(LogPath("first.log").c_str()));
    EXPECT_FALSE(log.Open(LogPath("second.log").c_str()));
    // The refusal comes before the second file is touched, so none is created and the first log
    // stays open.
    EXPECT_FALSE(std::filesystem::exists(LogPath("second.log")));
    log.Close();
    // Closing twice is allowed, and the same object can then open another file.
    log.Close();
    EXPECT_TRUE(log.Open(LogPath("second.log").c_str()));
}

TEST(KXLogFile, TheFirstOpenedLogIsGlobalUntilClosed)
{
    std::filesystem::path firstPath = LogPath("global1.log");
    std::filesystem::path secondPath = LogPath("global2.log");
    LogMessage("no log: nothing happens");
    LogErrorMessage("no log: nothing happens");
    EXPECT_EQ(KXLogFile::GetGlobal(), nullptr);

    // Allocated with new because DeleteGlobalLogFile deletes it below; second never becomes global
    // and can live on the stack.
    auto* first = new KXLogFile;
    KXLogFile second;
    EXPECT_EQ(KXLogFile::GetGlobal(), nullptr); // made, not opened
    ASSERT_TRUE(first->Open(firstPath.c_str()));
    ASSERT_TRUE(second.Open(secondPath.c_str()));
    EXPECT_EQ(KXLogFile::GetGlobal(), first);
    first->SetThreshold(2);
    LogMessage("trace %d", 1);
    LogErrorMessage("error %s", "two");
    first->Close();
    // The second log is still open but does not move up: the global place stays empty until a log
    // is opened again.
    EXPECT_EQ(KXLogFile::GetGlobal(), nullptr);
    LogMessage("lost");
    ASSERT_TRUE(first->Open(firstPath.c_str()));
    EXPECT_EQ(KXLogFile::GetGlobal(), first);
    // Deletes the object as well as clearing the global pointer, so first must not be used from
    // here on.
    DeleteGlobalLogFile();
    EXPECT_EQ(KXLogFile::GetGlobal(), nullptr);
    DeleteGlobalLogFile(); // nothing to delete

    std::vector<std::string> body = Body(firstPath);
    const std::vector<std::string> expected = {"L Threshold from I to E", "T trace 1", "E error two",
                                               "L Log closed", "L " + std::string(78, '=')};
    // The file was opened a second time and appended to, so more lines follow; only the five of
    // the first session are compared.
    ASSERT_GE(body.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(body.begin(), body.begin() + 5), expected);
    EXPECT_EQ(Body(secondPath), std::vector<std::string>{});

    // Destroying the global log clears it as well.
    auto* third = new KXLogFile;
    ASSERT_TRUE(third->Open(LogPath("global3.log").c_str()));
    EXPECT_EQ(KXLogFile::GetGlobal(), third);
    delete third;
    EXPECT_EQ(KXLogFile::GetGlobal(), nullptr);
}

TEST(KXLogFileThreads, LinesFromManyThreadsNeverInterleave)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::filesystem::path path = LogPath("threads.log");
    // The first log to open becomes the global one, so LogMessage, LogErrorMessage and the direct
    // call to Warning all end in the same file.
    auto* log = new KXLogFile;
    ASSERT_TRUE(log->Open(path.c_str()));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, log] {
            for (int i = 0; i < kLines; ++i) {
                // Long lines, and through every writer, to give interleaving a chance.
                switch (i % 3) {
                case 0:
                    // Each thread pads with its own letter, from 'a' for 0 to 'h' for 7, so a
                    // piece of another thread's line would be visible in the text. The temporary
                    // string lives until the call returns.
                    LogMessage("token-%d-%d %s", t, i, std::string(200, 'a' + t).c_str());
                    break;
                case 1:
                    log->Warning("token-%d-%d %s", t, i, std::string(200, 'a' + t).c_str());
                    break;
                default:
                    LogErrorMessage("token-%d-%d %s", t, i, std::string(200, 'a' + t).c_str());
                    break;
                }
            }
        });
    }
    // The threads use the log through a plain pointer, so all of them must end before it is
    // deleted. Deleting it also closes the file, which puts the buffered lines there before they
    // are read.
    for (std::thread& thread : threads)
        thread.join();
    DeleteGlobalLogFile();

    std::set<std::pair<int, int>> seen;
    for (const Line& line : Lines(path)) {
        if (line.letter == 'L')
            continue;
        int t = -1, i = -1, used = 0;
        // The %n stores how many characters were read but is not counted in the result, so 2 means
        // both numbers were found, and used is where the padding starts.
        ASSERT_EQ(std::sscanf(line.text.c_str(), "token-%d-%d %n", &t, &i, &used), 2) << line.text;
        // Must come before the checks below, which use i as an index and t to work out the letter.
        ASSERT_TRUE(t >= 0 && t < kThreads && i >= 0 && i < kLines) << line.text;
        EXPECT_EQ(line.text.substr(size_t(used)), std::string(200, char('a' + t))) << line.text;
        // The remainder picks the writer in the loop above, so 0 must give T, 1 must give W and 2
        // must give E.
        EXPECT_EQ(line.letter, "TWE"[i % 3]);
        EXPECT_TRUE(seen.insert({t, i}).second) << "twice: " << line.text;
    }
    // No pair occurred twice, so 8 * 400 = 3200 different pairs mean that no line was lost either.
    EXPECT_EQ(seen.size(), size_t(kThreads * kLines));
}

} // namespace
