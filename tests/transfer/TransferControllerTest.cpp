// The transfer engine against a scripted Apple II on a pseudo-terminal pair.
#include "transfer/TransferController.h"

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "media/core/TrackNibblizer.h"
#include "platform/PlatformFiles.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/TestFiles.h"
#include "tests/transfer/Captures.h"
#include "tests/transfer/TransferHarness.h"
#include "transfer/DiskferryTexts.h"

namespace fs = std::filesystem;

namespace {

using quenby::test::AppleIIPeer;
using quenby::test::CaptureOfNibbles;
using quenby::test::CaptureWithoutGaps;
using quenby::test::RandomBytes;
using quenby::test::ReadAll;
using quenby::test::SectorsOfNibbleTrack;
using quenby::test::StartAfterGap;
using quenby::test::TransferHarness;

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the function returns. A file of that name is overwritten, and an empty
// vector leaves a file of 0 bytes.
void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// The 256-byte slot of DOS sector s in a ProDOS-order track, from the two physical
// interleaves (media/core's tables): the physical sector that DOS calls s, as ProDOS calls it.
int ProDOSSlotOfDOSSector(int s)
{
    // The DOS table maps physical sector to DOS sector, so finding s in it inverts it. The
    // physical number found is then looked up in the ProDOS table.
    for (int physical = 0; physical < 16; ++physical)
        if (kDOSSectorOrder[size_t(physical)] == s)
            return kProDOSSectorOrder[size_t(physical)];
    // Reached when no table entry equals s. The caller passes 0 to 15; a -1 used there would give
    // an offset before the start of the track's slots.
    return -1;
}

// A file's bytes in DOS order: what the Apple II gets track by track, DOS sector by sector.
std::vector<uint8_t> InDOSOrder(const std::vector<uint8_t>& file, bool proDOS)
{
    if (!proDOS)
        return file;
    // The loops read 35 * 16 * 256 = 143360 bytes, so the file must be a whole sector image. DOS
    // sector 3 of track 2, for instance, lands at (2 * 16 + 3) * 256 = 8960, whatever slot it came
    // from.
    std::vector<uint8_t> dos(file.size());
    for (int t = 0; t < 35; ++t)
        for (int s = 0; s < 16; ++s)
            std::copy_n(file.begin() + (t * 16 + ProDOSSlotOfDOSSector(s)) * 256, 256,
                        dos.begin() + (t * 16 + s) * 256);
    return dos;
}

// The image must be in DOS order, since the DOS interleave is applied to it. Track t starts at
// 4096 * t, 16 sectors of 256 bytes each, so the image must reach at least 4096 * (t + 1) bytes.
std::vector<uint8_t> NibblizedTrack(const std::vector<uint8_t>& image, int t)
{
    std::vector<uint8_t> nibbles;
    NibblizeTrack(kDOSSectorOrder, image.data() + 4096 * t, 254, uint8_t(t), nibbles);
    return nibbles;
}

// A capture the analysis accepts, from which the sectors of track t can be read back. The starting
// point varies with t % 16, so neighbouring tracks pass different values to StartAfterGap, and
// tracks 0 and 16 pass the same one.
std::vector<uint8_t> GoodCapture(const std::vector<uint8_t>& image, int t)
{
    const std::vector<uint8_t> nibbles = NibblizedTrack(image, t);
    return CaptureOfNibbles(nibbles, StartAfterGap(nibbles, t % 16));
}

// The tests look up expected wording here by key, so a reworded text needs no change in them as
// long as its key and arguments stay.
const StringTableTexts kTexts;

// Gives the text with its placeholders unfilled, so it suits keys without arguments; for the
// others the tests use kTexts.format.
std::string Text(const char* key) { return kTexts.text(key); }

// The key's text up to its first argument.
std::string KeyPrefix(const char* key)
{
    const std::string text = kTexts.text(key);
    // Without a '%' the search gives npos, and substr then returns the whole text.
    return text.substr(0, text.find('%'));
}

bool IsReliabilityLine(const std::string& line)
{
    // rfind with position 0 can match at the very start alone, so this is a "starts with" test. It
    // leaves out the percentage that follows.
    return line.rfind(KeyPrefix("OverallReliabilityStr"), 0) == 0;
}

// Whether a log line is the key's text with this first (text) argument, whatever the
// numbers after it.
bool HasLineStarting(const quenby::test::RecordingTransferView& view, const char* key, const std::string& first)
{
    // The key's text must contain "%@", because both substr calls are placed by it. A text such as
    // "Sent %@ with %d errors" and the argument "A.DSK" give the prefix "Sent A.DSK with ". If no
    // further '%' follows, the count passed to substr is larger than what is left, and the rest of
    // the text is taken whole.
    const std::string text = kTexts.text(key);
    const size_t argument = text.find("%@");
    const std::string prefix
        = text.substr(0, argument) + first + text.substr(argument + 2, text.find('%', argument + 2) - argument - 2);
    return std::any_of(view.lines.begin(), view.lines.end(),
                       [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

// A file being received has a name starting with a dot until it is complete, so the tests use this
// list to find partial files left behind. The iterator itself skips "." and "..", which would
// otherwise be counted.
std::vector<std::string> HiddenFiles(const fs::path& folder)
{
    std::vector<std::string> hidden;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename().string()[0] == '.')
            hidden.push_back(entry.path().filename().string());
    return hidden;
}

// GoogleTest builds a new fixture for each test, so no folder, port or recorded view carries over
// from one test to the next.
class TransferControllerThreads : public testing::Test {
protected:
    TransferHarness h;
};

} // namespace

// ---- D ----

struct DirectoryCase {
    // Shown after "DIRECTORY OF " in place of the real path. Its length decides whether the
    // heading takes one row or two, and so how many names fit on the first screen.
    const char* display;
    std::vector<size_t> screens; // names per screen
};

class TransferControllerDirectoryThreads : public testing::TestWithParam<DirectoryCase> {
protected:
    TransferHarness h;
};

TEST_P(TransferControllerDirectoryThreads, ListsTheFolderScreenByScreen)
{
    // These 44 files and the long name below make 45 names, which is the sum of the counts in each
    // case: 19 + 21 + 5 and 18 + 21 + 6. The hidden file is not part of them.
    for (int i = 0; i < 44; ++i)
        WriteBytes(h.folder() / ("file" + std::to_string(i) + ".dsk"), {});
    WriteBytes(h.folder() / "FILE-WITH-A-NAME-LONGER-THAN-ONE-SCREEN-ROW.DSK", {});
    WriteBytes(h.folder() / ".hidden", {});
    h.open(std::nullopt, 19200, GetParam().display);
    std::vector<std::vector<std::string>> screens;
    // The first lambda plays the Apple II. The second is the condition to wait for on the host's
    // side, because the last log line can come after the Apple II has read its last byte.
    h.run([&](AppleIIPeer& apple) { screens = apple.readDirectory(); },
          [&] { return h.view.hasLine(Text("DirCommandStopStr")); });

    ASSERT_FALSE(screens.empty());
    EXPECT_EQ(screens[0][0].substr(0, 13), "DIRECTORY OF ");
    std::vector<size_t> names;
    bool longNameSeen = false;
    for (const auto& screen : screens) {
        // The files were made as "file0.dsk" and so on, so matching "FILE" also relies on the
        // names arriving in upper case. The heading and the row of dashes do not match and stay
        // out of the count.
        names.push_back(size_t(std::count_if(screen.begin(), screen.end(),
                                             [](const std::string& line) { return line.rfind("FILE", 0) == 0; })));
        longNameSeen |= std::find(screen.begin(), screen.end(), "FILE-WITH-A-NAME-LONGER-THAN-ONE-SCREEN-") !=
                        screen.end();
    }
    EXPECT_EQ(names, GetParam().screens);
    EXPECT_TRUE(longNameSeen) << "a name is cut to 40 characters and needs no CR";
    // The continue line is logged between screens, so three screens give two of them. The stop
    // line, awaited above, marks the end instead.
    EXPECT_EQ(std::count(h.view.lines.begin(), h.view.lines.end(), Text("DirCommandContinueStr")),
              long(GetParam().screens.size() - 1));
}

// In both cases a full screen has 21 rows. "DIRECTORY OF ~/D" and the dashes take 2, leaving 19
// names; the longer heading has 13 + 28 = 41 characters, one more than a row of 40, so it takes 2
// rows and leaves 18. Later screens have no heading and hold 21 names.
INSTANTIATE_TEST_SUITE_P(
    HeaderRows, TransferControllerDirectoryThreads,
    testing::Values(DirectoryCase{"~/D", {19, 21, 5}},
                    // "DIRECTORY OF ~/DOCUMENTS/QUENBY/DISKFERRY" takes two rows.
                    DirectoryCase{"~/Documents/Quenby/Diskferry", {18, 21, 6}}));

TEST_F(TransferControllerThreads, DirectoryOfAnEmptyFolderSaysNoFiles)
{
    // The folder is not empty on the disk, but a hidden file does not count, so the listing must
    // still say NO FILES.
    WriteBytes(h.folder() / ".only-hidden", {});
    h.open();
    std::vector<std::vector<std::string>> screens;
    h.run([&](AppleIIPeer& apple) { screens = apple.readDirectory(); },
          [&] { return h.view.hasLine(Text("DirCommandStopStr")); });
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0], (std::vector<std::string>{"DIRECTORY OF ~/D", std::string(40, '-'), "NO FILES"}));
}

TEST_F(TransferControllerThreads, DirectoryNamesAreUpperCaseASCII)
{
    // An é takes more than one byte in UTF-8 and still has to become a single '?': the replacement
    // goes by character, not by byte.
    WriteBytes(h.folder() / "été.dsk", {});
    h.open();
    std::vector<std::vector<std::string>> screens;
    h.run([&](AppleIIPeer& apple) { screens = apple.readDirectory(); },
          [&] { return h.view.hasLine(Text("DirCommandStopStr")); });
    ASSERT_EQ(screens.size(), 1u);
    EXPECT_EQ(screens[0].back(), "?T?.DSK");
}

TEST_F(TransferControllerThreads, DirectoryStopsWhenTheAppleIISaysSo)
{
    // 30 names and the two heading rows do not fit in one screen of 21 rows, so the engine has to
    // pause and ask, which gives the Apple II its chance to stop.
    for (int i = 0; i < 30; ++i)
        WriteBytes(h.folder() / ("F" + std::to_string(i)), {});
    h.open();
    h.run([&](AppleIIPeer& apple) {
        EXPECT_EQ(apple.readDirectory(0).size(), 1u);
        // Silence is shown by a read that times out. A stray closing byte would otherwise be taken
        // by the Apple II as part of whatever comes next.
        EXPECT_FALSE(apple.tryReadByte(std::chrono::milliseconds(300))) << "no closing bytes after a stop";
    });
    EXPECT_FALSE(h.view.hasLine(Text("DirCommandStopStr")));
}

// ---- R and S ----

struct DiskCase {
    // The cases mix upper and lower case, so they also show that the sector order is chosen
    // without regard to the case of the extension.
    const char* extension;
    // Whether the file stores its sectors in ProDOS order. The line carries DOS order in either
    // case, so this flag decides if the test reorders the file before comparing.
    bool proDOS;
};

class TransferControllerDiskThreads : public testing::TestWithParam<DiskCase> {
protected:
    TransferHarness h;
};

TEST_P(TransferControllerDiskThreads, SendsAndReceivesByteExact)
{
    const std::string ext = GetParam().extension;
    // 143360 bytes are 35 tracks of 16 sectors of 256 bytes. Random content makes two swapped
    // sectors show up in the comparison, which a disk filled with one value would hide.
    const std::vector<uint8_t> original = RandomBytes(143360, 7);
    WriteBytes(h.folder() / ("DISK." + ext), original);
    h.open();
    std::vector<uint8_t> received;
    h.run(
        [&](AppleIIPeer& apple) {
            // The command letters are the Apple II's view: with 'R' it receives and the host
            // sends, with 'S' it is the other way round. A failed ASSERT leaves the lambda, not
            // the whole test.
            ASSERT_EQ(apple.startCommand('R', "DISK." + ext), 0);
            received = apple.receiveDisk();
        },
        [&] { return HasLineStarting(h.view, "FinishedSendSuccessStr", "DISK." + ext); });
    // For a ProDOS-order file the bytes on the line differ from the bytes on the disk, so the file
    // is put in DOS order first; for a DOS-order file the comparison is direct.
    EXPECT_EQ(received, InDOSOrder(original, GetParam().proDOS));
    EXPECT_EQ(h.view.progress.back(), 100);

    // What came over the line goes back unchanged under a new name, since an existing name would
    // be refused. For a ProDOS-order file the engine must now reorder the other way, and equality
    // with the original shows that the two directions undo each other.
    h.run(
        [&](AppleIIPeer& apple) {
            ASSERT_EQ(apple.startCommand('S', "COPY." + ext), 0);
            apple.sendDisk(received);
        },
        [&] { return HasLineStarting(h.view, "FinishedReceiveSuccessStr", "COPY." + ext); });
    EXPECT_EQ(ReadAll(h.folder() / ("COPY." + ext)), original);
    // Two transfers have run and one entry is expected: a file sent to the Apple II is not
    // reported as finished, a received one is.
    ASSERT_EQ(h.view.finished.size(), 1u);
    EXPECT_EQ(h.view.finished[0], std::make_pair((h.folder() / ("COPY." + ext)).string(), FourCharCode("DISK")));
    EXPECT_TRUE(h.view.alerts.empty());
    EXPECT_EQ(h.view.lines.front(), Text("UseAppleIIStr"));
    EXPECT_TRUE(h.view.hasLine(kTexts.format("SendingDiskStr", {"DISK." + ext})));
    EXPECT_TRUE(h.view.hasLine(kTexts.format("ReceivingDiskStr", {"COPY." + ext})));
}

INSTANTIATE_TEST_SUITE_P(SectorOrders, TransferControllerDiskThreads,
                         testing::Values(DiskCase{"DSK", false}, DiskCase{"do", false}, DiskCase{"po", true},
                                         DiskCase{"PO", true}),
                         [](const testing::TestParamInfo<DiskCase>& info) {
                             // GoogleTest wants unique names of letters, digits and underscores.
                             // The extensions "po" and "PO" stay apart as "poProDOS" and
                             // "POProDOS".
                             return std::string(info.param.extension) + (info.param.proDOS ? "ProDOS" : "DOS");
                         });

TEST_F(TransferControllerThreads, CPMDiskSurvivesTheRoundTrip)
{
    // The shell returns non-zero as soon as one of the three tools is not found, and the test is
    // then skipped rather than failed.
    if (std::system("command -v mkfs.cpm >/dev/null && command -v cpmcp >/dev/null && command -v cpmls >/dev/null") !=
        0)
        GTEST_SKIP() << "cpmtools (mkfs.cpm, cpmcp, cpmls) are not installed";
    const fs::path source = quenby::test::TestTempDir() / "hello.txt";
    std::ofstream(source) << "HELLO FROM THE HOST\r\n";
    const fs::path image = h.folder() / "CPM.PO";
    // mkfs.cpm writes only the blocks it formats: it gets a whole erased disk to format.
    WriteBytes(image, std::vector<uint8_t>(143360, 0xE5));
    ASSERT_EQ(std::system(("mkfs.cpm -f apple-po '" + image.string() + "' && cpmcp -f apple-po '" + image.string() +
                           "' '" + source.string() + "' 0:HELLO.TXT")
                              .c_str()),
              0);
    // The formatted image must still have the size of a sector disk, or the engine would refuse to
    // send it and the round trip would not start.
    ASSERT_EQ(fs::file_size(image), 143360u);
    h.open();
    h.run(
        [&](AppleIIPeer& apple) {
            // Both commands run over one open port, so this also shows the engine returning to its
            // command loop after a finished send.
            ASSERT_EQ(apple.startCommand('R', "CPM.PO"), 0);
            const std::vector<uint8_t> disk = apple.receiveDisk();
            ASSERT_EQ(apple.startCommand('S', "BACK.PO"), 0);
            apple.sendDisk(disk);
        },
        [&] { return h.view.finished.size() == 1; });
    const fs::path back = h.folder() / "BACK.PO";
    EXPECT_EQ(ReadAll(back), ReadAll(image));
    // The listing is made from the copy that came back, so the file system has to be readable
    // after both reorderings, not merely equal in bytes. HELLO.TXT is looked for as "hello.txt",
    // the way cpmls prints it.
    const std::string listing = (quenby::test::TestTempDir() / "listing.txt").string();
    ASSERT_EQ(std::system(("cpmls -f apple-po '" + back.string() + "' > '" + listing + "'").c_str()), 0);
    std::ifstream in(listing);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("hello.txt"), std::string::npos) << text;
}

// ---- Protocol number and status ----

struct ProtocolCase {
    const char* name;
    std::vector<uint8_t> bytes; // after the command letter
    // The bytes expected back before the line falls silent: 6 is ACK, 21 is NAK, and a lone 0 is
    // the status of an accepted file.
    std::vector<uint8_t> replies;
    const char* alert; // key, or none
};

class TransferControllerProtocolThreads : public testing::TestWithParam<ProtocolCase> {
protected:
    TransferHarness h;
};

TEST_P(TransferControllerProtocolThreads, AnswersTheProtocolNumber)
{
    const ProtocolCase& c = GetParam();
    h.open();
    std::vector<uint8_t> replies;
    h.run([&](AppleIIPeer& apple) {
        apple.sendByte('S');
        apple.send(c.bytes);
        // Replies are gathered until 300 ms pass without a byte, so an extra reply fails the
        // comparison just as a missing one does.
        while (std::optional<uint8_t> byte = apple.tryReadByte(std::chrono::milliseconds(300)))
            replies.push_back(*byte);
    });
    EXPECT_EQ(replies, c.replies);
    if (c.alert) {
        // A protocol mismatch ends the engine: one alert, then a request to close the window. In
        // the other cases the test closes the port itself, which must cause neither.
        ASSERT_TRUE(h.serveUntil([&] { return h.view.closes == 1; }));
        EXPECT_EQ(h.view.alerts, std::vector<std::string>{Text(c.alert)});
    } else {
        h.close();
        EXPECT_TRUE(h.view.alerts.empty());
        EXPECT_EQ(h.view.closes, 0);
    }
}

// The three bytes after the command letter are the protocol number. In "Current" the fourth byte,
// 0, ends an empty name, which gets no status, so the ACK is the one reply. {1, 0, 0} and {1, 2,
// 0} differ from {1, 1, 0} in the second byte and get a NAK; a wrong third byte gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Replies, TransferControllerProtocolThreads,
    testing::Values(ProtocolCase{"Current", {1, 1, 0, 0}, {6}, nullptr},
                    ProtocolCase{"AppleIIProgramOlder", {1, 0, 0}, {21}, "ADTTooOldErr"},
                    ProtocolCase{"AppleIIProgramNewer", {1, 2, 0}, {21}, "DiskferryTooOldErr"},
                    ProtocolCase{"ThirdByteNotZero", {1, 1, 5}, {}, "NonMatchingProtocolsErr"},
                    // The first protocol has no number: the name starts at once, no ACK.
                    ProtocolCase{"FirstProtocol", {'X', 0}, {0}, nullptr}),
    [](const testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.name); });

struct StatusCase {
    const char* name;
    char command;
    std::string fileName;
    std::string existing; // a file made first, of existingSize bytes
    size_t existingSize;
    // No value means that the engine must stay silent after the name, which differs from the
    // status 0 of an accepted file.
    std::optional<uint8_t> status;
    // A function, so that the text is looked up when the test runs and not when the list of cases
    // is built. Null means that the log is not checked.
    std::function<std::string()> logLine;
};

class TransferControllerStatusThreads : public testing::TestWithParam<StatusCase> {
protected:
    TransferHarness h;
};

TEST_P(TransferControllerStatusThreads, RefusesTheFileWithAStatus)
{
    const StatusCase& c = GetParam();
    if (!c.existing.empty())
        WriteBytes(h.folder() / c.existing, std::vector<uint8_t>(c.existingSize, 0x55));
    h.open();
    std::optional<uint8_t> status;
    h.run([&](AppleIIPeer& apple) {
        apple.sendByte(static_cast<uint8_t>(c.command));
        // The Apple II's side is spelled out here: letter, protocol number, ACK, then the name
        // with its closing 0. The status is read with a timeout, because one case expects none.
        apple.send(std::vector<uint8_t>{1, 1, 0});
        apple.expectByte(AppleIIPeer::kACK, "ACK");
        std::vector<uint8_t> name(c.fileName.begin(), c.fileName.end());
        name.push_back(0);
        apple.send(name);
        status = apple.tryReadByte(std::chrono::milliseconds(300));
        // A refusal is a single byte. Anything after it would be out of step with the Apple II,
        // which goes back to its menu of commands.
        EXPECT_FALSE(apple.tryReadByte(std::chrono::milliseconds(100)));
    });
    EXPECT_EQ(status, c.status);
    if (c.logLine) {
        EXPECT_TRUE(h.view.hasLine(c.logLine())) << (h.view.lines.empty() ? "no log" : h.view.lines.back());
    }
    // The engine goes on serving: a directory still comes.
    h.run([&](AppleIIPeer& apple) { EXPECT_FALSE(apple.readDirectory().empty()); });
    EXPECT_TRUE(h.view.alerts.empty());
}

// Status 26 stands for a bad or missing name, 28 for a file that is already there, 30 for a wrong
// size. "OLD" collides with "OLD.dsk" because the extension is added before the check. The 232960
// bytes are 35 tracks of 6656, a nibble image, while 'R' sends sector images of 143360 bytes.
INSTANTIATE_TEST_SUITE_P(
    Refusals, TransferControllerStatusThreads,
    testing::Values(
        StatusCase{"SlashInName", 'S', "A/B", "", 0, 26, [] { return Text("InvalidFilenameErr"); }},
        StatusCase{"ControlCharacterInName", 'S', "A\x07", "", 0, 26, [] { return Text("InvalidFilenameErr"); }},
        // Reading stops at 255 bytes; the rest of the name reaches the command loop, which
        // ignores letters that are no command.
        StatusCase{"NameOf300Bytes", 'S', std::string(300, 'A'), "", 0, 26, [] { return Text("InvalidFilenameErr"); }},
        StatusCase{"ReceivingOverAnExistingFile", 'S', "OLD", "OLD.dsk", 10, 28,
                   [] { return kTexts.format("FileExistsErr", {"OLD.dsk"}); }},
        StatusCase{"SendingAMissingFile", 'R', "MISSING", "", 0, 26,
                   [] { return kTexts.format("FileDoesntExistErr", {"MISSING.dsk"}); }},
        StatusCase{"SendingANibbleSizedFile", 'R', "BIG.DSK", "BIG.DSK", 232960, 30,
                   [] { return kTexts.format("FileHasWrongSizeErr", {"BIG.DSK", 143360}); }},
        StatusCase{"EmptyNameGetsNoStatus", 'S', "", "", 0, std::nullopt, nullptr}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

// ---- Damaged pages ----

TEST_F(TransferControllerThreads, BadCRCIsAnsweredWithNAKAndThePageComesAgain)
{
    const std::vector<uint8_t> original = RandomBytes(143360, 11);
    WriteBytes(h.folder() / "SOURCE.DSK", original);
    h.open();
    int naks = 0;
    std::vector<uint8_t> received;
    h.run(
        [&](AppleIIPeer& apple) {
            // Page 100 on the line: part 0, track 6, sector 11.
            ASSERT_EQ(apple.startCommand('S', "PLAIN"), 0);
            // Pages count from 0, 16 to a track, and the sectors of a track go from 15 down to 0.
            // Page 100 = 6 * 16 + 4 is therefore track 6, sector 15 - 4 = 11. The damaged page is
            // sent again after its NAK, and the call returns the number of NAKs.
            naks = apple.sendDisk(original, 100);
            // Page 200: part 1, track 5 (track 12 of the disk), sector 7.
            ASSERT_EQ(apple.startCommand('R', "SOURCE.DSK"), 0);
            // A part has 7 tracks, or 112 pages. Page 200 is page 88 of part 1, and 88 = 5 * 16 +
            // 8 gives track 7 + 5 = 12 and sector 15 - 8 = 7. Here the Apple II is the one that
            // reports the damage.
            received = apple.receiveDisk(200);
        },
        [&] { return HasLineStarting(h.view, "FinishedSendSuccessStr", "SOURCE.DSK"); });
    EXPECT_EQ(naks, 1);
    EXPECT_EQ(ReadAll(h.folder() / "PLAIN.dsk"), original) << "a name without extension gets .dsk";
    EXPECT_TRUE(h.view.hasLine(kTexts.format("BadCRCErr", {6, 11})));
    EXPECT_EQ(received, original);
    EXPECT_TRUE(h.view.hasLine(kTexts.format("BadCRCReportedErr", {12, 7})));
}

// ---- N ----

TEST_F(TransferControllerThreads, NibbleDiskIsAnalysedAndReReadWhenDoubtful)
{
    const std::vector<uint8_t> image = RandomBytes(143360, 5);
    h.open();
    std::vector<uint8_t> answers;
    h.run(
        [&](AppleIIPeer& apple) {
            ASSERT_EQ(apple.startCommand('N', "PLAIN"), 0);
            // The callback is asked for a track again, with a higher attempt, when the engine
            // wants it re-read. The returned answers hold the final one for each track, so there
            // are 35 of them although two tracks were read more than once.
            answers = apple.sendCaptures(35, [&](int t, int attempt) {
                // Track 5 reads badly once; track 7 never shows a repeat.
                if ((t == 5 && attempt == 0) || t == 7)
                    return CaptureWithoutGaps(unsigned(t + attempt));
                return GoodCapture(image, t);
            });
        },
        [&] { return h.view.finished.size() == 1 && IsReliabilityLine(h.view.lines.back()); });
    EXPECT_EQ(answers, std::vector<uint8_t>(35, AppleIIPeer::kACK));
    const std::vector<uint8_t> nib = ReadAll(h.folder() / "PLAIN.nib");
    ASSERT_EQ(nib.size(), 232960u);
    for (int t = 0; t < 35; ++t) {
        // Track 7 has no sectors to decode. It is compared below with CaptureWithoutGaps(7), the
        // value of t + attempt at attempt 0, so the first reading is the one that is kept.
        if (t == 7)
            continue;
        const std::vector<uint8_t> track(nib.begin() + t * 6656, nib.begin() + (t + 1) * 6656);
        const std::optional<std::vector<uint8_t>> sectors = SectorsOfNibbleTrack(track);
        ASSERT_TRUE(sectors) << "track " << t;
        EXPECT_TRUE(std::equal(sectors->begin(), sectors->end(), image.begin() + 4096 * t)) << "track " << t;
    }
    // The track without a repeat is kept as read, ending in sync bytes.
    EXPECT_TRUE(std::equal(nib.begin() + 7 * 6656, nib.begin() + 8 * 6656 - 5, CaptureWithoutGaps(7).begin()));
    // Tracks 5 and 7 both cause a re-read, but the second warning is for a track that stays
    // doubtful after it. Track 5 reads well on attempt 1 and must not get one.
    EXPECT_TRUE(h.view.hasLine(kTexts.format("ReReadWarningWholeTrack", {5})));
    EXPECT_TRUE(h.view.hasLine(kTexts.format("ReReadWarningWholeTrack", {7})));
    EXPECT_TRUE(h.view.hasLine(kTexts.format("AnalyzeWarning", {7})));
    EXPECT_FALSE(h.view.hasLine(kTexts.format("AnalyzeWarning", {5})));
    EXPECT_EQ(h.view.finished[0].second, FourCharCode("NIBL"));
    // 34 tracks repeat perfectly and weigh 1 each, track 7 (accuracy 0) weighs 10: 34 / 44.
    EXPECT_EQ(h.view.lines.back(), kTexts.format("OverallReliabilityStr", {100.0 * 34 / 44}));
}

TEST_F(TransferControllerThreads, RefusedNibbleTrackEndsTheCommandAndDeletesTheFile)
{
    const std::vector<uint8_t> image = RandomBytes(143360, 6);
    h.open();
    std::vector<uint8_t> answers;
    h.run([&](AppleIIPeer& apple) {
        ASSERT_EQ(apple.startCommand('N', "BROKEN.NIB"), 0);
        answers = apple.sendCaptures(35, [&](int t, int) {
            std::vector<uint8_t> capture = GoodCapture(image, t);
            // Spoiling the first byte makes the analysis refuse the capture outright, unlike a
            // capture without a repeat, which is read again and then kept.
            if (t == 2)
                capture[0] = 0xFF;
            return capture;
        });
    });
    // Tracks 0 and 1 are acknowledged, track 2 gets the NAK, and nothing is sent after it: for 'N'
    // one refused track ends the whole disk.
    EXPECT_EQ(answers, (std::vector<uint8_t>{6, 6, 21}));
    ASSERT_TRUE(h.serveUntil([&] { return h.view.closes == 1; }));
    EXPECT_EQ(h.view.alerts, std::vector<std::string>{Text("AnalysisFailedErr")});
    EXPECT_FALSE(fs::exists(h.folder() / "BROKEN.NIB"));
}

// ---- V ----

namespace {

struct HalfTrackRecord {
    // The position in quarter tracks, so whole track t is stored as 4 * t.
    int quarterTrack;
    std::vector<uint8_t> bytes;
};

// Reads the image as a big-endian header of 10 bytes (4 for the length, 4 for the tag, 2 for the
// count) followed by records, each with 2 bytes of position, 2 of length and then its nibbles. The
// header values go back unchecked, for the caller to compare with the records found.
std::vector<HalfTrackRecord> ParseHalfTrackImage(const std::vector<uint8_t>& file, uint32_t& lengthField, int& count)
{
    const auto be16 = [&](size_t at) { return int(file[at] << 8 | file[at + 1]); };
    lengthField = uint32_t(file[0]) << 24 | uint32_t(file[1]) << 16 | uint32_t(file[2]) << 8 | file[3];
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void.
    EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 8), "D5NI");
    count = be16(8);
    std::vector<HalfTrackRecord> records;
    size_t at = 10;
    // The records are walked by their own lengths and not by the count, so a count that disagrees
    // with the content shows up in the caller's comparison. The position must end exactly at the
    // file's size; leftover bytes fail the check after the loop.
    while (at + 4 <= file.size()) {
        const int quarter = be16(at);
        const size_t length = size_t(be16(at + 2));
        records.push_back(
            {quarter, std::vector<uint8_t>(file.begin() + long(at + 4), file.begin() + long(at + 4 + length))});
        at += 4 + length;
    }
    EXPECT_EQ(at, file.size());
    return records;
}

} // namespace

TEST_F(TransferControllerThreads, HalfTrackDiskKeepsTheGoodPositionsAndDropsTheRest)
{
    const std::vector<uint8_t> image = RandomBytes(143360, 9);
    h.open();
    std::vector<uint8_t> answers;
    h.run(
        [&](AppleIIPeer& apple) {
            ASSERT_EQ(apple.startCommand('V', "HALVES"), 0);
            // The head moves by half-tracks, 70 positions for 35 tracks: position 2 * t is track
            // t, and the odd positions lie between tracks.
            answers = apple.sendCaptures(70, [&](int position, int attempt) {
                if (position % 2 == 0)
                    return GoodCapture(image, position / 2);
                // Two half-tracks show no repeat even when read again; the analysis refuses
                // the others at once.
                std::vector<uint8_t> capture = CaptureWithoutGaps(unsigned(position * 3 + attempt));
                if (position > 3)
                    capture[0] = 0xFF;
                return capture;
            });
        },
        [&] { return h.view.finished.size() == 1 && IsReliabilityLine(h.view.lines.back()); });
    // For 'V' a position that cannot be used is dropped and the disk goes on, where 'N' would
    // either keep the track or end the command.
    for (int position = 0; position < 70; ++position)
        EXPECT_EQ(answers[size_t(position)], position % 2 ? AppleIIPeer::kDrop : AppleIIPeer::kACK) << position;
    const std::vector<uint8_t> file = ReadAll(h.folder() / "HALVES.qnt");
    uint32_t lengthField = 0;
    int count = 0;
    const std::vector<HalfTrackRecord> records = ParseHalfTrackImage(file, lengthField, count);
    // The length field leaves out itself and the tag, 8 bytes together, and so covers the count
    // and the records.
    EXPECT_EQ(lengthField, file.size() - 8);
    ASSERT_EQ(count, 35);
    ASSERT_EQ(records.size(), 35u);
    for (int t = 0; t < 35; ++t) {
        EXPECT_EQ(records[size_t(t)].quarterTrack, 4 * t);
        // A record holds about one turn of the track, not the whole capture with its repeat; the
        // tolerance allows for a cut that is off by a nibble or two.
        EXPECT_NEAR(double(records[size_t(t)].bytes.size()), kNibblizedTrackLength, 2);
        const std::optional<std::vector<uint8_t>> sectors = SectorsOfNibbleTrack(records[size_t(t)].bytes);
        ASSERT_TRUE(sectors) << "track " << t;
        EXPECT_TRUE(std::equal(sectors->begin(), sectors->end(), image.begin() + 4096 * t));
    }
    EXPECT_EQ(h.view.finished[0].second, FourCharCode("QNIB"));
    // The 35 dropped positions do not weigh on the rating, or it would be well below 100.
    EXPECT_EQ(h.view.lines.back(), kTexts.format("OverallReliabilityStr", {100.0}));
}

TEST_F(TransferControllerThreads, HalfTrackDiskWithEveryPositionDroppedIsAnEmptyImage)
{
    h.open();
    h.run(
        [&](AppleIIPeer& apple) {
            ASSERT_EQ(apple.startCommand('V', "NOTHING"), 0);
            apple.sendCaptures(70, [](int position, int attempt) {
                std::vector<uint8_t> capture = CaptureWithoutGaps(unsigned(position + attempt));
                if (position > 1)
                    capture[0] = 0xFF; // refused by the analysis
                return capture;
            });
        },
        [&] { return HasLineStarting(h.view, "FinishedReceiveNibSuccessStr", "NOTHING.qnt"); });
    // The header alone: 10 bytes, so the length field is 10 - 8 = 2, and the count is 0.
    EXPECT_EQ(ReadAll(h.folder() / "NOTHING.qnt"), (std::vector<uint8_t>{0, 0, 0, 2, 'D', '5', 'N', 'I', 0, 0}));
    // Nothing to rate: no reliability line (it would read "nan").
    h.close();
    EXPECT_TRUE(HasLineStarting(h.view, "FinishedReceiveNibSuccessStr", "NOTHING.qnt"));
    EXPECT_FALSE(IsReliabilityLine(h.view.lines.back()));
}

// ---- Cancelling ----

TEST_F(TransferControllerThreads, CancelEndsATransferQuicklyAndDeletesThePartialFile)
{
    const std::vector<uint8_t> disk = RandomBytes(143360, 13);
    h.open();
    h.run([&](AppleIIPeer& apple) {
        ASSERT_EQ(apple.startCommand('S', "PART"), 0);
        // The -1 means that no page is damaged, and 150 is the number of pages sent. That is more
        // than the first part of 112 pages, so the silence falls in the middle of the second.
        apple.sendDisk(disk, -1, 0, 150); // then the Apple II falls silent
    });
    // While it is received, nothing has its name: a program killed now leaves none.
    EXPECT_FALSE(fs::exists(h.folder() / "PART.dsk"));
    // The partial file is there under a hidden name. Finding exactly one also shows that the check
    // for none after the cancel looks at the right thing.
    EXPECT_EQ(HiddenFiles(h.folder()).size(), 1u);
    const auto start = std::chrono::steady_clock::now();
    h.close();
    // The engine is waiting for a byte that will not come, so closing has to interrupt that wait
    // rather than sit out a timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(h.folder() / "PART.dsk"));
    EXPECT_TRUE(HiddenFiles(h.folder()).empty());
    EXPECT_TRUE(h.view.alerts.empty());

    // The name is free for the next transfer.
    h.open();
    h.run(
        [&](AppleIIPeer& apple) {
            ASSERT_EQ(apple.startCommand('S', "PART"), 0);
            apple.sendDisk(disk);
        },
        [&] { return h.view.finished.size() == 1; });
    EXPECT_EQ(ReadAll(h.folder() / "PART.dsk"), disk);
}

TEST_F(TransferControllerThreads, FileChosenWithAtIsReplacedOnlyWhenComplete)
{
    const fs::path chosen = h.folder() / "CHOSEN.dsk";
    const std::vector<uint8_t> original = RandomBytes(143360, 21);
    const std::vector<uint8_t> replacement = RandomBytes(143360, 22);
    WriteBytes(chosen, original);
    // The name "@" asks the user for a file; the recording view answers with this path instead of
    // showing a dialog. An existing file is allowed here, while a typed name that exists is
    // refused.
    h.view.fileToChoose = chosen.string();
    h.open();

    // Cancelled half-way: the original stays, and nothing is left beside it.
    h.run([&](AppleIIPeer& apple) {
        ASSERT_EQ(apple.startCommand('S', "@"), 0);
        // 300 of the disk's 560 pages, so the engine has received more than half of the
        // replacement when it is cancelled.
        apple.sendDisk(replacement, -1, 0, 300);
    });
    h.close();
    EXPECT_EQ(ReadAll(chosen), original);
    EXPECT_TRUE(HiddenFiles(h.folder()).empty());
    // The dialog came up once, asking for a sector image, as fits the command 'S'.
    EXPECT_EQ(h.view.chosenKinds, std::vector<TransferView::Kind>{TransferView::SectorImage});

    // Complete: the received image takes its place.
    h.open();
    h.run(
        [&](AppleIIPeer& apple) {
            ASSERT_EQ(apple.startCommand('S', "@"), 0);
            apple.sendDisk(replacement);
        },
        [&] { return h.view.finished.size() == 1; });
    EXPECT_EQ(ReadAll(chosen), replacement);
    EXPECT_TRUE(HiddenFiles(h.folder()).empty());
}

TEST_F(TransferControllerThreads, CancelledFileDialogSendsStatus26)
{
    // No value stands for a dialog that the user cancelled. The Apple II is told with the same
    // status as for a bad name, so it does not go on to send a disk.
    h.view.fileToChoose = std::nullopt;
    h.open();
    std::optional<uint8_t> status;
    h.run([&](AppleIIPeer& apple) { status = apple.startCommand('R', "@"); });
    EXPECT_EQ(status, 26);
}

// ---- A disk the host cannot write ----

namespace {

// How the Apple II hears of a host that would not keep its disk.
enum class Told {
    Status26, // refused before anything is sent: the window stays
    NAK,      // a nibble track answered as one that cannot be read
    Nothing,  // the protocol has no answer left: only the alert
};

struct ReceiveFaultCase {
    const char* name;
    char command;
    quenby::test::DiskFaults faults;
    // The errno whose text the user must see, whether in the log line or in the alert.
    int error;
    Told told;
    int pageLimit = -1;   // S: the pages the Apple II gets to send before Diskferry stops
    int acknowledged = 35; // N: the tracks answered with ACK
};

// 100000 bytes are less than 143360 and 200000 less than 232960, so those disks are refused at the
// start. 28672 bytes are one part of 7 tracks; the Apple II stops after 224 pages, two parts, as
// no answer follows the second. A failing sync turns the last nibble track's ACK into a NAK, hence
// 34, whereas a failing rename comes after all 35. The half-track image needs 10 bytes even when
// empty, so 5 are too few.
const ReceiveFaultCase kReceiveFaultCases[] = {
    {"SectorDiskOnAFullDisk", 'S', {.spaceLeft = 100000}, ENOSPC, Told::Status26},
    {"SectorDiskWithNoRoomForAFile", 'S', {.createError = ENOSPC}, ENOSPC, Told::Status26},
    {"SectorDiskFailingAfterOnePart", 'S', {.dyingAfter = 28672}, EIO, Told::Nothing, 224},
    {"SectorDiskWhoseSyncFails", 'S', {.syncError = EIO}, EIO, Told::Nothing},
    {"SectorDiskWhoseRenameFails", 'S', {.renameError = EIO}, EIO, Told::Nothing},
    {"NibbleDiskOnAFullDisk", 'N', {.spaceLeft = 200000}, ENOSPC, Told::Status26},
    {"NibbleDiskFailingAfterThreeTracks", 'N', {.dyingAfter = 3 * 6656}, EIO, Told::NAK, -1, 3},
    {"NibbleDiskWhoseSyncFails", 'N', {.syncError = EIO}, EIO, Told::NAK, -1, 34},
    {"NibbleDiskWhoseRenameFails", 'N', {.renameError = EIO}, EIO, Told::Nothing},
    {"HalfTrackDiskOnAFullDisk", 'V', {.spaceLeft = 5}, ENOSPC, Told::Nothing},
    {"HalfTrackDiskWhoseRenameFails", 'V', {.renameError = EIO}, EIO, Told::Nothing},
};

struct ReceiveFault {
    ReceiveFaultCase fault;
    bool overExisting; // a file chosen with "@" that is there already
};

std::vector<ReceiveFault> ReceiveFaults()
{
    // Of the 11 cases, 8 run both ways and the 3 with a rename error run over a chosen file alone,
    // which makes 8 * 2 + 3 = 19 tests.
    std::vector<ReceiveFault> faults;
    // A new name is taken by a rename that never replaces, which FailingDisk leaves alone:
    // a refused rename is tried over a chosen file.
    for (const ReceiveFaultCase& fault : kReceiveFaultCases)
        for (bool existing : {false, true})
            if (existing || fault.faults.renameError == 0)
                faults.push_back({fault, existing});
    return faults;
}

// GoogleTest finds this function through the parameter's namespace and uses it in failure
// messages, so it has to stay in the same namespace as ReceiveFault.
void PrintTo(const ReceiveFault& fault, std::ostream* out)
{
    *out << fault.fault.name << (fault.overExisting ? " over a chosen file" : " as a new file");
}

class TransferControllerReceiveFaultThreads : public testing::TestWithParam<ReceiveFault> {
protected:
    TransferHarness h;
};

} // namespace

TEST_P(TransferControllerReceiveFaultThreads, KeepsTheFolderAsItWasAndNamesTheFileAndTheReason)
{
    const ReceiveFaultCase& c = GetParam().fault;
    const bool existing = GetParam().overExisting;
    const char* extension = c.command == 'S' ? "dsk" : c.command == 'N' ? "nib" : "qnt";
    const fs::path path = h.folder() / (std::string("COPY.") + extension);
    // 1000 bytes match no image size, so a file that was replaced or partly overwritten cannot
    // pass for the old one.
    const std::vector<uint8_t> old = RandomBytes(1000, 3);
    if (existing) {
        WriteBytes(path, old);
        h.view.fileToChoose = path.string();
    }
    const std::string name = existing ? "@" : path.filename().string();
    const std::vector<uint8_t> disk = RandomBytes(143360, 4);
    // The transfer the Apple II makes, its status and its answers.
    const auto transfer = [&](AppleIIPeer& apple, int pageLimit, uint8_t& status, std::vector<uint8_t>& answers) {
        status = apple.startCommand(c.command, name);
        // After a refusal the Apple II sends no data; pages sent now would reach the command loop
        // as stray bytes.
        if (status != 0)
            return;
        if (c.command == 'S') {
            apple.sendDisk(disk, -1, 0, pageLimit);
        } else if (c.command == 'N') {
            answers = apple.sendCaptures(35, [&](int t, int) { return GoodCapture(disk, t); });
        } else {
            answers = apple.sendCaptures(70, [](int position, int attempt) {
                std::vector<uint8_t> capture = CaptureWithoutGaps(unsigned(position + attempt));
                capture[0] = 0xFF; // dropped: the image is its header alone
                return capture;
            });
        }
    };

    h.open();
    uint8_t status = 0;
    std::vector<uint8_t> answers;
    {
        // The faults last as long as this object. The block ends before the results are checked
        // and the transfer is repeated, so both see a working disk.
        quenby::test::FailingDisk failing(c.faults);
        h.run([&](AppleIIPeer& apple) { transfer(apple, c.pageLimit, status, answers); },
              [&] { return c.told == Told::Status26 || !h.view.alerts.empty(); });
    }
    const std::string reason = ErrorText(c.error);
    if (c.told == Told::Status26) {
        EXPECT_EQ(status, 26);
        // The log line carries the file name alone, the alert further down the full path.
        EXPECT_TRUE(h.view.hasLine(kTexts.format("UnableToCreateFileErr", {path.filename().string(), reason})));
        EXPECT_TRUE(h.view.alerts.empty());
        EXPECT_EQ(h.view.closes, 0);
    } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(h.view.alerts, std::vector<std::string>{kTexts.format("ReceivedFileWriteErr", {path.string(), reason})});
        ASSERT_TRUE(h.serveUntil([&] { return h.view.closes == 1; }));
        if (c.command == 'N') {
            // The tracks taken before the failure, followed by one NAK if the failure came while
            // an answer was still due. The ThreeTracks case gives 6, 6, 6, 21.
            std::vector<uint8_t> expected(size_t(c.acknowledged), AppleIIPeer::kACK);
            if (c.told == Told::NAK)
                expected.push_back(AppleIIPeer::kNAK);
            EXPECT_EQ(answers, expected);
        }
    }
    EXPECT_TRUE(h.view.finished.empty());
    EXPECT_TRUE(HiddenFiles(h.folder()).empty());
    // A new file must not appear and a chosen one must still be there, so the expected result is
    // simply the state before the transfer.
    EXPECT_EQ(fs::exists(path), existing);
    if (existing) {
        EXPECT_EQ(ReadAll(path), old);
    }

    // Once the disk takes writes again, the same transfer keeps its disk.
    if (c.told != Told::Status26) {
        h.close();
        h.open();
    }
    h.run([&](AppleIIPeer& apple) { transfer(apple, -1, status, answers); },
          [&] { return h.view.finished.size() == 1; });
    EXPECT_EQ(status, 0);
    // The view keeps its alerts across the reopening, so the one from the failed run is still
    // counted and the good run must add none.
    EXPECT_EQ(h.view.alerts.size(), c.told == Told::Status26 ? 0u : 1u);
    if (c.command == 'S')
        EXPECT_EQ(ReadAll(path), disk);
    else
        EXPECT_EQ(fs::file_size(path), c.command == 'N' ? 232960u : 10u);
    EXPECT_TRUE(HiddenFiles(h.folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, TransferControllerReceiveFaultThreads, testing::ValuesIn(ReceiveFaults()),
                         [](const testing::TestParamInfo<ReceiveFault>& info) {
                             return std::string(info.param.fault.name) +
                                    (info.param.overExisting ? "OverAChosenFile" : "AsANewFile");
                         });

// ---- Port and line failures ----

struct PortCase {
    const char* name;
    // No value means the harness's own pseudo-terminal, so that the speed alone is at fault; a
    // name replaces it with a device that does not exist.
    std::optional<std::string> portName;
    uint32_t baudrate;
    int error;
};

class TransferControllerPortThreads : public testing::TestWithParam<PortCase> {
protected:
    TransferHarness h;
};

TEST_P(TransferControllerPortThreads, PortThatDoesNotOpenGivesOneAlertAndKeepsTheWindow)
{
    const PortCase& c = GetParam();
    h.open(c.portName, c.baudrate);
    // The port is opened on the engine's side, so its failure reaches the view later, as an alert,
    // and has to be waited for.
    ASSERT_TRUE(h.serveUntil([&] { return !h.view.alerts.empty(); }));
    EXPECT_EQ(h.view.alerts,
              std::vector<std::string>{kTexts.format("OpenSerialPortErr", {c.error, ErrorText(c.error)})});
    h.close();
    // Checked after the close, so a late request to close the window would be seen too. A line
    // that breaks during use does close it, as the hang-up test shows.
    EXPECT_EQ(h.view.closes, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, TransferControllerPortThreads,
    testing::Values(PortCase{"UnknownDevice", std::string("no-such-device"), 19200, ENXIO},
                    // A pty takes any speed a termios2 can name, but none beyond 31 bits: a
                    // refused speed must not leave the port at 9600 baud.
                    PortCase{"SpeedTheDriverRefuses", std::nullopt, 3000000000u, EINVAL}),
    [](const testing::TestParamInfo<PortCase>& info) { return std::string(info.param.name); });

TEST_F(TransferControllerThreads, HangUpEndsWithCommErrorAndClosesTheWindow)
{
    h.open();
    // Closing the master side is what pulling the cable looks like to the engine: its next read or
    // write on the port fails with EIO.
    h.pty().closeMaster();
    ASSERT_TRUE(h.serveUntil([&] { return h.view.closes == 1; }));
    EXPECT_EQ(h.view.alerts, std::vector<std::string>{*TransferController::alertTextForCode(EIO, kTexts)});
}

TEST(TransferController, AlertTextsForCodes)
{
    // Code 0 is an end without error and has no text, which the engine's callers tell apart from
    // an empty alert.
    EXPECT_EQ(TransferController::alertTextForCode(0, kTexts), std::nullopt);
    // Negative codes are the engine's own, each with a fixed text. Positive ones are errno values
    // and share a single text that takes the number and the system's wording, as the last check
    // shows with EIO, 5.
    const std::pair<int, const char*> keys[] = {{-1, "AnalysisFailedErr"}, {-2, "DiskferryTooOldErr"},
                                                {-3, "ADTTooOldErr"},      {-4, "NonMatchingProtocolsErr"},
                                                {-5, "DataCommErr"}};
    for (const auto& [code, key] : keys)
        EXPECT_EQ(TransferController::alertTextForCode(code, kTexts), Text(key));
    EXPECT_EQ(TransferController::alertTextForCode(EIO, kTexts), kTexts.format("CommError", {5, ErrorText(EIO)}));
}
