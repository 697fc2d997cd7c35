/*
 * Checks how a host folder is presented as a DOS catalog: the two-way mapping of names, file types
 * and formats, starting addresses, and the mapping file that keeps them between readings. Most
 * folder tests build a fresh folder under the test temp directory, fill it with tiny files, make a
 * mapping from it or an empty one, and look at the entries or at what is left on disk. Changes
 * reach a later reading only through flush(), which writes the mapping file into the same folder.
 * One test has Python's plistlib read and write that file, to prove the format is not just
 * self-consistent.
 */
#include "media/QNBDOSMappingData.h"

#include "core/KXLogFile.h"
#include "platform/PlatformFiles.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

constexpr const char* kPython = "/usr/bin/python3";

fs::path MakeFolder(const std::string& name)
{
    fs::path folder = quenby::test::TestTempDir() / name;
    // Files left by an earlier run would change the entry counts, so the folder is emptied before
    // it is made again.
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

void Touch(const fs::path& path, const std::string& contents = "x")
{
    // The temporary stream closes at the end of this statement, so the contents are on disk before
    // the caller goes on.
    std::ofstream(path, std::ios::binary) << contents;
}

int RunPython(const std::string& script)
{
    fs::path file = quenby::test::TestTempDir() / "script.py";
    std::ofstream(file) << script;
    // The path is quoted because the temp directory may contain spaces. The result is the raw
    // status of std::system, of which callers only compare with 0 for success.
    return std::system((std::string(kPython) + " '" + file.string() + "'").c_str());
}

std::string ReadText(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed comparison.
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(DOSMappingDataTest, HostNamesGiveDOSNamesOrNone)
{
    struct Case {
        const char* host;
        const char* dos;  // nullptr: none
    };
    // Lower case is raised, and a leading "\" marks a name whose further "\" stands for "/", so
    // \A\B gives A/B. A leading digit, a comma, "{", a backquote, a control character, a byte
    // outside ASCII and an empty name are each refused.
    const Case cases[] = {
        {"readme.txt", "README.TXT"}, {"my file", "MY FILE"}, {"a#b", "A#B"}, {"a_b", "A_B"},
        {"\\A\\B", "A/B"},            {"1stfile", nullptr},   {"a,b", nullptr}, {"a{b", nullptr},
        {"a`b", nullptr},             {"caf\xC3\xA9", nullptr}, {"", nullptr},  {"a\x01", nullptr},
    };
    for (const Case& c : cases) {
        auto dos = QNBDOSMappingData::mac2AppleIIFilename(c.host);
        if (c.dos)
            EXPECT_EQ(dos, std::optional<std::string>(c.dos)) << c.host;
        else
            EXPECT_FALSE(dos) << c.host << " gave " << dos.value_or("");
    }
    // Thirty characters is the longest DOS name accepted; the thirty-first makes the result empty.
    EXPECT_TRUE(QNBDOSMappingData::mac2AppleIIFilename(std::string(30, 'a')));
    EXPECT_FALSE(QNBDOSMappingData::mac2AppleIIFilename(std::string(31, 'a')));
}

TEST(DOSMappingDataTest, EveryCatalogNameHasAHostNameThatMapsBack)
{
    struct Case {
        std::string dos;
        std::string host;
    };
    // Names without a plain form get a leading "%" as a marker, then the name with control
    // characters, "%", "/" and $7F as "%" and two hex digits. The marker is not an escape itself:
    // "%41" means the name 41, not A. The name %41 becomes the marker, then %25 for its "%", then
    // 41. Names with control bytes pass an explicit length, since an embedded zero would otherwise
    // cut the string short.
    const Case cases[] = {
        {"HELLO", "HELLO"},
        {"A/B", "\\A\\B"},
        {"A{B", "%A{B"},
        {"A`B|C}~", "%A`B|C}~"},
        {std::string("HIDDEN\x07\x08", 8), "%HIDDEN%07%08"},
        {"A,B", "%A,B"},
        {"1ST", "%1ST"},
        {"\\X", "%\\X"},                      // a leading "\" would read back as "X"
        {"%41", "%%2541"},                    // "%" itself is escaped
        {"41", "%41"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ/ABC", "%ABCDEFGHIJKLMNOPQRSTUVWXYZ%2FABC"},  // 31 in plain host form
        {std::string("A\x7F", 2), "%A%7F"},
        {std::string("A\0B", 3), "%A%00B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QNBDOSMappingData::HostNameForDOSName(c.dos), c.host);
        EXPECT_EQ(QNBDOSMappingData::DOSNameForHostName(c.host), std::optional<std::string>(c.dos)) << c.host;
    }
    // Only the one escaped spelling of a name without a plain form maps back.
    for (const char* host : {"%A", "%a%7f", "%", "%ZZ", "%HELLO", "%%41", "%A%2", "%A%41"})
        EXPECT_FALSE(QNBDOSMappingData::DOSNameForHostName(host)) << host;
}

TEST(DOSMappingDataTest, HFSTypesFollowTypeAndHostFormat)
{
    struct Case {
        char type;
        int format;
        const char* hfs;
    };
    // Format matters only for B with 2 and T with 1 in this table. The unknown type Q falls back
    // to the code for Y.
    const Case cases[] = {
        {'A', 0, "DoSA"}, {'B', 0, "DoSB"}, {'B', 2, "DoSb"}, {'I', 0, "DoSI"}, {'R', 0, "DoSR"},
        {'S', 0, "DoSS"}, {'T', 0, "DoST"}, {'T', 1, "TEXT"}, {'X', 0, "DoSX"}, {'Y', 0, "DoSY"},
        {'Q', 0, "DoSY"},
    };
    for (const Case& c : cases) {
        uint32_t hfs = QNBDOSMappingData::HFSTypeFromDOSFileType(c.type, c.format);
        // The code holds its first character in the top byte, so shifting by 24, 16, 8 and 0
        // spells it in reading order.
        EXPECT_EQ(std::string({char(hfs >> 24), char(hfs >> 16), char(hfs >> 8), char(hfs)}), c.hfs) << c.type;
    }
}

TEST(DOSMappingDataTest, FolderReadingSkipsHiddenFilesAndFoldersUnlessAsked)
{
    fs::path folder = MakeFolder("game-folder");
    Touch(folder / "game");
    Touch(folder / ".hidden");
    fs::create_directory(folder / "docs");
    // A file without a mapping entry still gets one: its upper-cased name, type B, address $2000,
    // valid but not yet verified.
    auto plain = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->count(), 1u);
    EXPECT_EQ(plain->filenameAtIndex(0), "GAME");
    EXPECT_TRUE(plain->validAtIndex(0));
    EXPECT_FALSE(plain->verifiedAtIndex(0));
    EXPECT_EQ(plain->dosFileTypeAtIndex(0), 'B');
    EXPECT_EQ(plain->startingAddressAtIndex(0), 0x2000);
    EXPECT_TRUE(plain->allFilesValid());
    EXPECT_TRUE(plain->containsNonVerified());

    // The flag brings in folders but not dot files, so the count is 2, not 3. A folder keeps its
    // host spelling and is invalid, which makes the whole mapping fail allFilesValid().
    auto withFolders = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), true);
    ASSERT_EQ(withFolders->count(), 2u);
    EXPECT_EQ(withFolders->filenameAtIndex(0), "docs");
    EXPECT_FALSE(withFolders->validAtIndex(0));
    EXPECT_FALSE(withFolders->allFilesValid());

    // A path that is a file, or does not exist, gives no mapping at all rather than an empty one.
    EXPECT_FALSE(QNBDOSMappingData::makeDOSMappingWithPath((folder / "game").string(), false));
    EXPECT_FALSE(QNBDOSMappingData::makeDOSMappingWithPath((folder / "absent").string(), false));
}

TEST(DOSMappingDataTest, DeletedAndRenamedHostFilesShowInTheNextReading)
{
    fs::path folder = MakeFolder("renames");
    Touch(folder / "one");
    Touch(folder / "two");
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    mapping->setAllVerified();
    // The verified flags must be on disk before the files change, or the second reading would have
    // no old entries to drop.
    ASSERT_TRUE(mapping->flush());
    fs::remove(folder / "one");
    fs::rename(folder / "two", folder / "three");
    auto again = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    ASSERT_EQ(again->count(), 1u);
    EXPECT_EQ(again->filenameAtIndex(0), "THREE");
    // A renamed file counts as new: the flag saved for TWO does not carry over to THREE.
    EXPECT_FALSE(again->verifiedAtIndex(0));
}

TEST(DOSMappingDataTest, TypeChangesFitTheHostFormat)
{
    auto mapping = QNBDOSMappingData::makeEmptyDOSMappingWithPath(MakeFolder("types").string());
    mapping->setDOSFileType('B', true, 2, 0x800, "BIN");
    mapping->setDOSFileType('T', true, 1, 0x2000, "TXT");
    mapping->setDOSFileType('B', true, 0, 0x2000, "RAW");
    // Indexes are looked up after all three entries are in, because entries are kept in name order
    // and a later insertion can shift earlier ones. Lookup ignores case, as "bin" shows.
    size_t bin = size_t(mapping->findFilename("bin"));
    size_t txt = size_t(mapping->findFilename("TXT"));
    size_t raw = size_t(mapping->findFilename("RAW"));

    // A format that does not fit the type is ignored and the old one stays. A type change that
    // leaves the format unfit resets it to 0 instead.
    mapping->setMacFormat(1, bin);  // not for B
    EXPECT_EQ(mapping->macFormatAtIndex(bin), 2);
    mapping->setMacFormat(2, txt);  // not for T
    EXPECT_EQ(mapping->macFormatAtIndex(txt), 1);
    mapping->setDosFileType('T', bin);
    EXPECT_EQ(mapping->macFormatAtIndex(bin), 0);
    mapping->setDosFileType('B', txt);
    EXPECT_EQ(mapping->macFormatAtIndex(txt), 0);
    mapping->setMacFormat(2, raw);
    EXPECT_EQ(mapping->macFormatAtIndex(raw), 2);
    mapping->setDosFileType('A', raw);
    EXPECT_EQ(mapping->macFormatAtIndex(raw), 0);
    // Type A takes neither 1 nor 2 here, so the format stays at 0.
    mapping->setMacFormat(1, raw);
    EXPECT_EQ(mapping->macFormatAtIndex(raw), 0);

    EXPECT_EQ(mapping->findFilename("NOPE"), QNBDOSMappingData::kNotFound);
    // The bounds are inclusive, so 0 to count - 1 covers the whole mapping and must agree with the
    // search without bounds.
    for (const char* name : {"BIN", "raw", "Txt"})
        EXPECT_EQ(mapping->findFilename(name, 0, int64_t(mapping->count()) - 1), mapping->findFilename(name));
    EXPECT_EQ(mapping->findFilename("ZZZ", 0, 2), QNBDOSMappingData::kNotFound);
}

TEST(DOSMappingDataTest, StartingAddressesParseAsTheFieldTakesThem)
{
    struct Case {
        const char* text;
        int64_t value;  // -1: refused
    };
    // "$" means hexadecimal, so $0800 is 8 * 256 = 2048. Blanks around the number are accepted but
    // not inside it, as in "$12 34". $10000 is 65536, one past the upper bound, and the run of
    // twenty nines does not even fit in 64 bits.
    const Case cases[] = {
        {"$0800", 2048}, {"2048", 2048}, {"  $ff ", 255}, {"0", 0}, {"65535", 65535}, {"$FFFF", 65535},
        {"70000", -1},   {"$", -1},      {"12ab", -1},    {"", -1}, {"-1", -1},       {"$10000", -1},
        {"$12 34", -1},  {"99999999999999999999", -1},
    };
    for (const Case& c : cases) {
        // A refused text must leave the caller's variable alone, so it starts at 1234, which no
        // accepted case produces.
        int64_t value = 1234;
        bool ok = ParseStartingAddress(c.text, value, 0, 65535);
        EXPECT_EQ(ok, c.value >= 0) << c.text;
        EXPECT_EQ(value, ok ? c.value : 1234) << c.text;
    }
}

TEST(DOSMappingDataTest, PythonPlistlibReadsOursAndWeReadItsConformance)
{
    if (!fs::exists(kPython))
        GTEST_SKIP() << "no " << kPython;
    fs::path folder = MakeFolder("interop");
    // The files carry host names, while the mapping is filled with DOS names; %A{B on disk belongs
    // to the entry A{B.
    Touch(folder / "PROG");
    Touch(folder / "%A{B");
    auto mapping = QNBDOSMappingData::makeEmptyDOSMappingWithPath(folder.string());
    mapping->setDOSFileType('B', true, 2, 0x0800, "PROG");
    mapping->setDOSFileType('T', true, 1, 0x2000, "A{B");
    ASSERT_TRUE(mapping->flush());
    fs::path plist = folder / QNBDOSMappingData::kMappingFileName;
    fs::path out = folder / "python-saw.txt";
    ASSERT_EQ(RunPython("import plistlib\n"
                        "entries = plistlib.load(open('" + plist.string() + "', 'rb'))\n"
                        "with open('" + out.string() + "', 'w') as f:\n"
                        "    for e in entries:\n"
                        "        f.write('%s %s %s %d %d %d\\n' % (e['Filename'], e['Valid'], e['Verified'],"
                        " e['DOSFileType'], e['MacFormat'], e['StartingAddress']))\n"),
              0);
    // The file stores the host name and plain numbers: 84 and 66 are the character codes of T and
    // B, and $2000 and $0800 print as 8192 and 2048. A{B comes first although it was added second.
    EXPECT_EQ(ReadText(out), "%A{B True True 84 1 8192\nPROG True True 66 2 2048\n");
    // The output lies in the mapped folder and would be counted as a third file in the reading
    // below.
    fs::remove(out);

    // Python's file, with keys left out: the defaults of the table.
    ASSERT_EQ(RunPython("import plistlib\n"
                        "plistlib.dump([{'Filename': 'PROG', 'Valid': True, 'DOSFileType': 65},\n"
                        "               {'Filename': '%A{B', 'Valid': True, 'Verified': True, 'DOSFileType': 84,"
                        " 'MacFormat': 1, 'StartingAddress': 768}],\n"
                        "              open('" + plist.string() + "', 'wb'))\n"),
              0);
    // PROG left out Verified, MacFormat and StartingAddress, so it must come back as false, 0 and
    // $2000; the other entry gives all its keys, and its 768 must win over the default.
    auto read = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->count(), 2u);
    size_t prog = size_t(read->findFilename("PROG"));
    EXPECT_EQ(read->dosFileTypeAtIndex(prog), 'A');
    EXPECT_EQ(read->macFormatAtIndex(prog), 0);
    EXPECT_EQ(read->startingAddressAtIndex(prog), 0x2000);
    EXPECT_FALSE(read->verifiedAtIndex(prog));
    size_t escaped = size_t(read->findFilename("A{B"));
    ASSERT_NE(escaped, size_t(QNBDOSMappingData::kNotFound));
    EXPECT_EQ(read->osxFilenameAtIndex(escaped), "%A{B");
    EXPECT_EQ(read->startingAddressAtIndex(escaped), 768);
    EXPECT_TRUE(read->allFilesValid());
}

TEST(DOSMappingDataTest, UnreadableMappingFileCountsAsAbsent)
{
    fs::path folder = MakeFolder("garbage");
    Touch(folder / "file");
    // The XML breaks off before its closing tags. The reading must still succeed and treat the
    // file as one it has never seen, with type B and unverified.
    Touch(folder / QNBDOSMappingData::kMappingFileName, "<plist><dict><key>x</key>");
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    ASSERT_TRUE(mapping);
    ASSERT_EQ(mapping->count(), 1u);
    EXPECT_EQ(mapping->dosFileTypeAtIndex(0), 'B');
    EXPECT_FALSE(mapping->verifiedAtIndex(0));
}

TEST(DOSMappingDataTest, UnmappedFilesGoToTheTrashAndHFSTypesAreAdjusted)
{
    fs::path folder = MakeFolder("trash");
    Touch(folder / "KEEP");
    Touch(folder / "%A{B");
    Touch(folder / "stray");
    Touch(folder / "a{b");
    Touch(folder / ".dotfile");
    auto mapping = QNBDOSMappingData::makeEmptyDOSMappingWithPath(folder.string());
    mapping->setDOSFileType('T', true, 1, 0x2000, "KEEP");
    mapping->setDOSFileType('B', true, 0, 0x2000, "A{B");
    // The lock would keep the file from being moved, so deleteUnmappedFiles() has to deal with it
    // before the move.
    PlatformFiles::SetImmutable((folder / "stray").string(), true);
    mapping->adjustHFSFileTypes();
    mapping->deleteUnmappedFiles();
    // Both mapped files stay, %A{B because it is the host spelling of A{B. The plain a{b is no
    // valid spelling of any DOS name, so it goes; dot files are left alone.
    EXPECT_TRUE(fs::exists(folder / "KEEP"));
    EXPECT_TRUE(fs::exists(folder / "%A{B"));
    EXPECT_TRUE(fs::exists(folder / ".dotfile"));
    EXPECT_FALSE(fs::exists(folder / "stray"));
    EXPECT_FALSE(fs::exists(folder / "a{b"));
    uint32_t type = 0, creator = 0;
    ASSERT_TRUE(PlatformFiles::GetHFSCodes((folder / "KEEP").string(), type, creator));
    // T with format 1 gives TEXT and B with format 0 gives DoSB, now read back from the files
    // themselves.
    EXPECT_EQ(type, FourCharCode("TEXT"));
    EXPECT_EQ(creator, FourCharCode("Qnby"));
    ASSERT_TRUE(PlatformFiles::GetHFSCodes((folder / "%A{B").string(), type, creator));
    EXPECT_EQ(type, FourCharCode("DoSB"));
}

TEST(DOSMappingDataTest, AnUnmappedFileThatNoTrashTakesStaysAsItWasAndIsLogged)
{
    fs::path folder = MakeFolder("notrash");
    Touch(folder / "stray", "kept");
    PlatformFiles::SetImmutable((folder / "stray").string(), true);
    const fs::path working = MakeFolder("working");
    const fs::path blocker = quenby::test::TestTempDir() / "blocker";
    Touch(blocker);
    const fs::path logPath = quenby::test::TestTempDir() / "mapping.log";
    KXLogFile log;
    ASSERT_TRUE(log.Open(logPath.c_str()));
    {
        // A data folder under a file: no trash can be made, not even by root.
        quenby::test::ScopedVariable data("XDG_DATA_HOME", (blocker / "share").c_str());
        const fs::path before = fs::current_path();
        // Working from an empty folder shows whether a failed attempt left anything at a relative
        // path: the folder must still be empty afterwards.
        fs::current_path(working);
        // The mapping has no entries, so stray is unmapped and the call tries to move it to the
        // trash.
        QNBDOSMappingData::makeEmptyDOSMappingWithPath(folder.string())->deleteUnmappedFiles();
        fs::current_path(before);
    }
    // The log is closed before it is read, so that all its text is in the file.
    log.Close();
    EXPECT_EQ(ReadText(folder / "stray"), "kept");
    // The lock may have been lifted for the attempted move, so the failure path has to leave it
    // set again.
    EXPECT_TRUE(PlatformFiles::IsImmutable((folder / "stray").string())) << "it keeps its lock";
    EXPECT_TRUE(fs::is_empty(working));
    EXPECT_NE(ReadText(logPath).find((folder / "stray").string()), std::string::npos) << ReadText(logPath);
}
