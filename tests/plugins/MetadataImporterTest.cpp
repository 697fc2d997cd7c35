#include "media/core/NibbleImageCodec.h"
#include "media/core/WozDiskImage.h"
#include "platform/DiskTypes.h"
#include "platform/PlatformFiles.h"
#include "plugins/catalog/CatalogCollectors.h"
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/catalog/DiskVolume.h"
#include "plugins/findrel/AttributesJSON.h"
#include "plugins/findrel/MetadataImporter.h"
#include "tests/plugins/DiskImageBuilder.h"
#include "tests/plugins/TestCommands.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

using namespace quenby::test;
using Strings = std::vector<std::string>;

namespace {


// A tree with a name in two folders, in a "dsk" (DOS order) image.
std::vector<uint8_t> ProDosTreeDsk()
{
    ProDosImage image;
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "TREE", {File("STARTUP", 0xFC), Subdirectory("GAMES", 10)});
    image.WriteDirectory({10}, 0xE, "GAMES", {File("STARTUP", 0xFC), File("LODE", 0x06), Subdirectory("SAVES", 11)});
    image.WriteDirectory({11}, 0xE, "SAVES", {File("S1", 0x04)});
    return ProDosOrderToDOSOrder(image.bytes);
}

// An empty stored name counts as none.
std::vector<uint8_t> Gzip(const std::vector<uint8_t>& data, const char* storedName)
{
    return *NibbleImageCodec::Gzip(data, storedName ? storedName : "");
}

// A WOZ image with the metadata given (none: no META chunk), made from the System Master's.
std::vector<uint8_t> WozWithMeta(const std::vector<uint8_t>& woz, const std::map<std::string, std::string>& meta,
                                 bool writeProtected = false)
{
    WozDiskImage image(woz);
    image.meta.reset();
    if (!meta.empty()) {
        image.meta = std::make_shared<WozImageMetaChunk>();
        image.meta->elements = meta;
    }
    image.info->writeProtected = writeProtected;
    return image.diskImage();
}

// A WOZ image whose one track holds no sectors.
std::vector<uint8_t> UndecodableWoz()
{
    WozDiskImage image;
    image.addTrack(0.0f, 51200);
    image.replaceTrackBits(0.0f, std::vector<uint8_t>(6400, 0xFF), 51200);
    return image.diskImage();
}

DiskAttributes Found(std::optional<Strings> names, std::optional<std::string> fileSystem)
{
    DiskAttributes attributes;
    attributes.appleFileNames = std::move(names);
    attributes.fileSystemType = std::move(fileSystem);
    return attributes;
}

struct Import {
    bool handled = false;
    DiskAttributes attributes;
};

Import ImportFile(const std::filesystem::path& path)
{
    Import result;
    result.handled = GetMetadataForFile(result.attributes, ContentTypeForPath(path.string()), path.string());
    return result;
}

std::string Describe(const DiskAttributes& attributes)
{
    return AttributesToJSON(attributes);
}

} // namespace

TEST(MetadataImporterTest, DisketteImagesByFileSystem)
{
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        DiskAttributes expected;
    } cases[] = {
        {"empty.dsk", DOSDisk({}), Found(std::nullopt, kFileSystemDOS)},
        {"two.do", DOSDisk({"HELLO", "SECOND FILE"}), Found(Strings{"HELLO", "SECOND FILE"}, kFileSystemDOS)},
        {"tree.dsk", ProDosTreeDsk(),
         Found(Strings{"GAMES", "LODE.BIN", "S1.TXT", "SAVES", "STARTUP.BAS", "TREE"}, kFileSystemProDos)},
        {"pascal.po", PascalImage("APPLE0", {"SYSTEM.APPLE", "SYSTEM.PASCAL"}),
         Found(Strings{"SYSTEM.APPLE", "SYSTEM.PASCAL"}, kFileSystemPascal)},
        {"cpm.dsk", CPMImage({{0, "ZORK", "COM"}, {0, "MBASIC", "COM"}}), Found(Strings{"MBASIC.COM", "ZORK.COM"}, kFileSystemCPM)},
        {"blank-cpm.dsk", CPMImage({}), {}},
        {"zeros.dsk", std::vector<uint8_t>(143360, 0), Found(std::nullopt, kFileSystemCustom)},
        {"short.dsk", std::vector<uint8_t>(140000, 0x11), Found(std::nullopt, kFileSystemCustom)},
        {"too-big.dsk", std::vector<uint8_t>(163841, 0), {}},
        {"master.dsk", ReadAll(master), {}},
    };
    cases[std::size(cases) - 1].expected = ImportFile(master).attributes;
    ASSERT_EQ(cases[std::size(cases) - 1].expected.appleFileNames->size(), 19u);
    for (Case& c : cases) {
        Import result = ImportFile(WriteFile(c.name, c.bytes));
        EXPECT_TRUE(result.handled) << c.name;
        EXPECT_EQ(result.attributes, c.expected) << c.name << ": " << Describe(result.attributes);
    }
}

TEST(MetadataImporterTest, WozImagesGiveTheirMetadataAndCatalog)
{
    QUENBY_REQUIRE_FIXTURE(wozPath, "disks/dos33-system-master.woz");
    std::vector<uint8_t> woz = ReadAll(wozPath);
    Import plain = ImportFile(WriteFile("plain.woz", WozWithMeta(woz, {})));
    EXPECT_TRUE(plain.handled);
    EXPECT_EQ(plain.attributes.fileSystemType, kFileSystemDOS);
    EXPECT_EQ(plain.attributes.appleFileNames->size(), 19u);
    EXPECT_FALSE(plain.attributes.title || plain.attributes.publisher || plain.attributes.otherMetadata);

    Import described = ImportFile(WriteFile(
        "described.woz", WozWithMeta(woz, {{"title", "Élite"}, {"publisher", "Acornsoft"}, {"notes", "Side A"}})));
    EXPECT_EQ(described.attributes.title, "Élite");
    EXPECT_EQ(described.attributes.publisher, "Acornsoft");
    EXPECT_EQ(described.attributes.otherMetadata, Strings{"Side A"});
    EXPECT_EQ(described.attributes.fileSystemType, kFileSystemDOS);

    Import both = ImportFile(WriteFile("both.woz", WozWithMeta(woz, {{"subtitle", "Part 1"}, {"notes", "Cracked"}})));
    EXPECT_EQ(both.attributes.otherMetadata, (Strings{"Part 1", "Cracked"}));

    Import custom = ImportFile(WriteFile("custom.woz", UndecodableWoz()));
    EXPECT_TRUE(custom.handled);
    EXPECT_EQ(custom.attributes, Found(std::nullopt, kFileSystemCustom));

    Import broken = ImportFile(WriteFile("broken.woz", std::vector<uint8_t>(woz.begin(), woz.begin() + 1000)));
    EXPECT_TRUE(broken.handled);
    EXPECT_EQ(broken.attributes, DiskAttributes{});
}

TEST(MetadataImporterTest, GzipArchivesAreReadByTheExtensionTheyStore)
{
    std::vector<uint8_t> dos = DOSDisk({"HELLO"});
    DiskAttributes indexed = Found(Strings{"HELLO"}, kFileSystemDOS);
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        DiskAttributes expected;
    } cases[] = {
        {"stored-lower.gz", Gzip(dos, "GAME.dsk"), indexed},
        {"stored-upper.dsk.gz", Gzip(dos, "GAME.DSK"), {}},
        {"unnamed.dsk.gz", Gzip(dos, nullptr), indexed},
        {"unnamed.DSK.gz", Gzip(dos, nullptr), {}},
        {"unnamed.woz.gz", Gzip(dos, nullptr), {}},
        {"po.gz", Gzip(DOSOrderToProDosOrder(dos), "x.po"), indexed},
        {"oversize.dsk.gz", Gzip(std::vector<uint8_t>(163840 + 4096, 0), nullptr), {}},
        {"largest.dsk.gz", Gzip(std::vector<uint8_t>(163840, 0), nullptr), Found(std::nullopt, kFileSystemCustom)},
        {"not-gzip.dsk.gz", dos, {}},
    };
    for (Case& c : cases) {
        Import result = ImportFile(WriteFile(c.file, c.bytes));
        EXPECT_TRUE(result.handled) << c.file;
        EXPECT_EQ(result.attributes, c.expected) << c.file << ": " << Describe(result.attributes);
    }
    std::vector<uint8_t> big = Gzip(dos, "GAME.dsk");
    big.resize(kMaximumGzipSize + 1, 0);
    EXPECT_EQ(ImportFile(WriteFile("huge.dsk.gz", big)).attributes, DiskAttributes{});
}

TEST(MetadataImporterTest, NibbleImagesAreCustomUnlessTheyAreInterfaceFiles)
{
    struct Case {
        const char* name;
        std::string head;
        DiskAttributes expected;
    } cases[] = {
        {"game.nib", std::string(6656, '\xFF'), Found(std::nullopt, kFileSystemCustom)},
        {"ui.nib", "<?xml version=\"1.0\"?>", {}},
        {"binary.nib", "bplist00", {}},
        {"game.qnt", std::string("\0\0\0\x02" "D5NI\0\0", 10), Found(std::nullopt, kFileSystemCustom)},
    };
    for (const Case& c : cases) {
        Import result = ImportFile(WriteFile(c.name, std::vector<uint8_t>(c.head.begin(), c.head.end())));
        EXPECT_TRUE(result.handled) << c.name;
        EXPECT_EQ(result.attributes, c.expected) << c.name;
    }
    DiskAttributes none;
    EXPECT_FALSE(GetMetadataForFile(none, kDiskTypeNibbleImage, (TestTempDir() / "absent.nib").string()));
}

TEST(MetadataImporterTest, HardDisksListTheirTreeAndALockedOneIsNotRead)
{
    ProDosImage image(1600);
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "HARD", {File("A", 0x04), Subdirectory("SUB", 10)});
    image.WriteDirectory({10}, 0xE, "SUB", {File("A", 0x04), File("B", 0xFF)});
    DiskAttributes expected = Found(Strings{"A.TXT", "B.SYS", "HARD", "SUB"}, kFileSystemProDos);
    for (const char* name : {"hard.hdv", "hard.po", "hard.PO"}) {
        Import result = ImportFile(WriteFile(name, image.bytes));
        EXPECT_TRUE(result.handled) << name;
        EXPECT_EQ(result.attributes, expected) << name;
    }
    // A ".po" of hard-disk size is a hard disk even when typed as a diskette.
    DiskAttributes typed;
    EXPECT_TRUE(GetMetadataForFile(typed, kDiskTypeSectorImage, (TestTempDir() / "hard.po").string()));
    EXPECT_EQ(typed, expected);

    std::string locked = WriteFile("locked.hdv", image.bytes).string();
    int error = 0;
    int fd = PlatformFiles::OpenLocked(locked, true, error);
    ASSERT_GE(fd, 0);
    DiskAttributes attributes;
    EXPECT_FALSE(GetMetadataForFile(attributes, kDiskTypeHardDisk1, locked));
    EXPECT_EQ(attributes, DiskAttributes{});
    PlatformFiles::CloseLocked(fd);

    Import blank = ImportFile(WriteFile("blank.hdv", std::vector<uint8_t>(819200, 0)));
    EXPECT_TRUE(blank.handled);
    EXPECT_EQ(blank.attributes, DiskAttributes{});
}

TEST(MetadataImporterTest, CPMImagesMadeByCpmtoolsListWhatCpmlsLists)
{
    int status = 0;
    RunCommand("command -v mkfs.cpm cpmcp cpmls >/dev/null", status);
    if (status != 0) {
        if (MissingFixturesFail())
            FAIL() << "cpmtools is not installed";
        GTEST_SKIP() << "cpmtools is not installed";
    }
    std::filesystem::path data = WriteFile("data.bin", std::vector<uint8_t>(40000, 0x1A));
    std::filesystem::path small = WriteFile("small.txt", std::vector<uint8_t>(100, 'x'));
    for (const char* format : {"apple-do", "apple-po"}) {
        std::string extension = std::string(format) == "apple-do" ? "dsk" : "po";
        std::filesystem::path image = WriteFile(std::string("cpm.") + extension, std::vector<uint8_t>(143360, 0));
        std::string f = std::string(" -f ") + format + " " + Quoted(image.string());
        std::string commands = "mkfs.cpm" + f + " && cpmcp" + f + " " + Quoted(data.string()) + " 0:BIG.DAT && cpmcp" +
                               f + " " + Quoted(small.string()) + " 0:README && cpmcp" + f + " " +
                               Quoted(small.string()) + " 0:ZAP.COM && cpmcp" + f + " " + Quoted(small.string()) +
                               " 5:OTHER.TXT";
        RunCommand(commands, status);
        ASSERT_EQ(status, 0) << format;
        // cpmls lists each user's files under a "N:" line, in lower case.
        std::string listing = RunCommand("cpmls" + f, status);
        ASSERT_EQ(status, 0);
        Strings userZero;
        bool inUserZero = false;
        std::istringstream lines(listing);
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty() && line.back() == ':') {
                inUserZero = line == "0:";
                continue;
            }
            if (inUserZero && !line.empty()) {
                std::transform(line.begin(), line.end(), line.begin(), ::toupper);
                userZero.push_back(line);
            }
        }
        std::vector<uint8_t> bytes = ReadAll(image);
        DiskVolume volume(bytes.data(), bytes.size(), DiskFileSectorOrdering(extension));
        Strings names;
        FindCPMFiles(volume, names);
        EXPECT_EQ(names, userZero) << format;
        EXPECT_EQ(names, (Strings{"BIG.DAT", "README", "ZAP.COM"})) << format;
    }
}

TEST(AttributesJSONTest, ListsOnlyStoredAttributesAndEscapesText)
{
    EXPECT_EQ(AttributesToJSON({}), "{}\n");
    DiskAttributes attributes = Found(Strings{"A\"B", "C\\D", std::string("E\x01" "F")}, kFileSystemDOS);
    attributes.title = "Tab\there";
    attributes.otherMetadata = Strings{};
    EXPECT_EQ(AttributesToJSON(attributes),
              "{\n"
              "  \"nl_fernhill_kx_findrel_appleiifilename\": [\"A\\\"B\", \"C\\\\D\", \"E\\u0001F\"],\n"
              "  \"nl_fernhill_kx_findrel_filesystemtype\": \"AppleII-DOS\",\n"
              "  \"nl_fernhill_kx_findrel_title\": \"Tab\\there\",\n"
              "  \"nl_fernhill_kx_findrel_othermetadata\": []\n"
              "}\n");
}

TEST(FindrelCommandTest, ExtractPrintsJSONThatPythonReadsAndExitsWithTheResult)
{
    QNBDOSVolume volume(35, 16);
    volume.AddFile("SAY \"HI\"", {1}, 'A', false);
    volume.AddFile(std::string("CTRL\x07" "G"), {1}, 'A', false);
    auto bytes = volume.GetImage();
    std::filesystem::path image = WriteFile("quoted.dsk", std::vector<uint8_t>(bytes.begin(), bytes.end()));
    int status = 0;
    std::string script = "import json,sys; d=json.load(sys.stdin); "
                         "print(d['nl_fernhill_kx_findrel_filesystemtype']); "
                         "print('|'.join(d['nl_fernhill_kx_findrel_appleiifilename']).encode('unicode_escape').decode())";
    std::string output =
        RunCommand(std::string(QUENBY_FINDREL) + " extract " + Quoted(image.string()) + " | python3 -c " + Quoted(script), status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(output, "AppleII-DOS\nSAY \"HI\"|CTRL\\x07G\n");

    ProDosImage hard(1600);
    hard.WriteDirectory({2, 3, 4, 5}, 0xF, "HARD", {});
    std::string locked = WriteFile("held.hdv", hard.bytes).string();
    int error = 0;
    int fd = PlatformFiles::OpenLocked(locked, true, error);
    ASSERT_GE(fd, 0);
    output = RunCommand(std::string(QUENBY_FINDREL) + " extract " + Quoted(locked), status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(output, "{}\n");
    PlatformFiles::CloseLocked(fd);
}
