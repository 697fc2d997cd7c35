#include "media/QNBFolderDisketteStorage.h"

#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDOSFolderRegistry.h"
#include "media/QNBDOSMappingData.h"
#include "media/WriteBackText.h"
#include "media/core/QNBDOSVolume.h"
#include "media/core/QNBTrackDenibbilizer.h"
#include "media/core/TrackNibblizer.h"
#include "platform/FlushScheduler.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/DisketteTracks.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

using quenby::test::ReadAll;
using quenby::test::CodeOf;

std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

uint32_t HFSType(const fs::path& path)
{
    uint32_t type = 0, creator = 0;
    PlatformFiles::GetHFSCodes(path.string(), type, creator);
    return creator == FourCharCode("Qnby") ? type : 0;
}

// The diskette's DOS volume, decoded from its tracks, to look at and change as DOS would.
class DecodedDiskette {
public:
    explicit DecodedDiskette(const TrackCollectionType& tracks)
    {
        EXPECT_TRUE(DenibblizeTracks(tracks, image, 1, true));
        image.resize(QNBFolderDisketteStorage::kVolumeBytes);
        volume = std::make_unique<QNBDOSVolume>(image, false, 50, 16);
    }
    TrackCollectionType Tracks() const
    {
        TrackCollectionType tracks;
        NibblizeSectorImage(image.data(), 50, tracks, 1);
        return tracks;
    }
    std::vector<uint8_t> image;
    std::unique_ptr<QNBDOSVolume> volume;
};

// DOS saves a new text file on a folder's diskette: every track of its volume as it then
// stands, written with the machine lock held as the drive holds it.
void DOSSavesNEW(IMachineLock& lock, QNBDiskette& diskette)
{
    TrackCollectionType tracks;
    for (uint32_t halfTrack = 0; halfTrack < 100; ++halfTrack)
        tracks.push_back(*diskette.GetTrackData(halfTrack));
    DecodedDiskette decoded(tracks);
    ASSERT_EQ(decoded.volume->AddFile("NEW", Text("\xCE\xC5\xD7\x8D"), 'T', false), 0);
    for (uint32_t track = 0; track < 50; ++track)
        quenby::test::RewriteTrack(lock, diskette, int(track), decoded.volume->GetTrackData(track));
}

class FolderDisketteStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = quenby::test::TestTempDir() / "DOSFOLDER";
        fs::remove_all(folder);
        fs::create_directories(folder);
    }

    std::unique_ptr<QNBFolderDisketteStorage> Storage()
    {
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        EXPECT_TRUE(mapping);
        return std::make_unique<QNBFolderDisketteStorage>(*mapping, registry);
    }

    // Mount, let DOS change the diskette, write it back.
    void Change(const std::function<void(QNBDOSVolume&)>& dos, bool final)
    {
        auto storage = Storage();
        TrackCollectionType tracks;
        storage->ReadTracks(tracks);
        DecodedDiskette diskette(tracks);
        dos(*diskette.volume);
        storage->WriteTracks(diskette.Tracks(), final);
    }

    // Maps files as the user would confirm them.
    void Map(const std::function<void(QNBDOSMappingData&)>& edit)
    {
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        edit(*mapping);
        mapping->setAllVerified();
        ASSERT_TRUE(mapping->flush());
    }

    fs::path folder;
    QNBDOSFolderRegistry registry;
};

// A folder's diskette with its 30-second write-back: the event loop its alerts go
// through, a flush scheduler the test advances, the recording application, the machine
// lock and the machine document the alerts are about.
class FolderDisketteTickTest : public FolderDisketteStorageTest {
protected:
    FolderDisketteTickTest() : mQt(mArgc, mArgv)
    {
        FlushSchedulers::Install(&scheduler);
        ApplicationServices::Install(&application);
    }
    ~FolderDisketteTickTest() override
    {
        ApplicationServices::Install(nullptr);
        FlushSchedulers::Install(nullptr);
    }

    ManualFlushScheduler scheduler;
    RecordingApplication application;
    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();

private:
    int mArgc = 1;
    char mName[12] = "media_tests";
    char* mArgv[2] = {mName, nullptr};
    QCoreApplication mQt;
};

}  // namespace

TEST_F(FolderDisketteStorageTest, EmptyFolderGivesAnEmptyFiftyTrackDataDiskette)
{
    auto storage = Storage();
    TrackCollectionType tracks;
    storage->ReadTracks(tracks);
    ASSERT_EQ(tracks.size(), 100u);
    for (int t = 0; t < 50; ++t)
        EXPECT_EQ(tracks[2 * t].size(), size_t(kNibblizedTrackLength)) << t;
    // Volume 254 in the address fields.
    QNBTrackDenibbilizer decoder(std::make_shared<QNBNibbleTrackNibbleProvider>(tracks[2 * 49]));
    auto address = decoder.findNextAddressField();
    ASSERT_TRUE(address);
    EXPECT_EQ(address->volumeNumber, 254u);
    EXPECT_EQ(address->trackNumber, 49u);
    DecodedDiskette diskette(tracks);
    EXPECT_TRUE(diskette.volume->IsValid());
    EXPECT_EQ(diskette.volume->GetSector(17, 0)[0x34], 50);
    EXPECT_EQ(diskette.volume->CountFreeSectors(), 768u);
    EXPECT_TRUE(diskette.volume->ListCatalog().empty());
    EXPECT_EQ(storage->GetName(), "DOSFOLDER");
    EXPECT_EQ(storage->GetLocation(), folder.string());
    EXPECT_EQ(storage->GetLocationKind(), 2);
    EXPECT_FALSE(storage->IsWriteProtected());
}

TEST_F(FolderDisketteStorageTest, HostFilesBecomeDOSFilesAsTheirFormatsSay)
{
    quenby::test::WriteAll(folder / "notes", Text("A\nB"));
    std::vector<uint8_t> code(1000);
    for (size_t i = 0; i < code.size(); ++i)
        code[i] = uint8_t(i);
    quenby::test::WriteAll(folder / "code", code);
    quenby::test::WriteAll(folder / "basic", {0x01, 0x08, 0x00, 0x00});
    Map([](QNBDOSMappingData& mapping) {
        size_t notes = size_t(mapping.findFilename("NOTES"));
        mapping.setDosFileType('T', notes);
        mapping.setMacFormat(1, notes);
        size_t codeIndex = size_t(mapping.findFilename("CODE"));
        mapping.setMacFormat(2, codeIndex);
        mapping.setStartingAddress(0x0800, codeIndex);
        mapping.setDosFileType('A', size_t(mapping.findFilename("BASIC")));
    });
    PlatformFiles::SetImmutable((folder / "basic").string(), true);

    auto storage = Storage();
    TrackCollectionType tracks;
    storage->ReadTracks(tracks);
    DecodedDiskette diskette(tracks);
    auto catalog = diskette.volume->ListCatalog();
    ASSERT_EQ(catalog.size(), 3u);
    EXPECT_EQ(catalog[0].name, "BASIC");
    EXPECT_EQ(catalog[0].type, 'A');
    EXPECT_TRUE(catalog[0].locked);
    EXPECT_EQ(catalog[1].name, "CODE");
    EXPECT_EQ(catalog[2].name, "NOTES");
    EXPECT_EQ(catalog[2].type, 'T');

    auto text = diskette.volume->ReadFile("NOTES");
    ASSERT_EQ(text->size(), 256u);
    EXPECT_EQ((*text)[0], 0xC1);
    EXPECT_EQ((*text)[1], 0x8D);
    EXPECT_EQ((*text)[2], 0xC2);
    EXPECT_EQ((*text)[3], 0x00);

    auto binary = diskette.volume->ReadFile("CODE");
    ASSERT_EQ(binary->size(), 4u * 256);
    EXPECT_EQ(std::vector<uint8_t>(binary->begin(), binary->begin() + 4), (std::vector<uint8_t>{0x00, 0x08, 0xE8, 0x03}));
    EXPECT_EQ(std::vector<uint8_t>(binary->begin() + 4, binary->begin() + 1004), code);
    const uint8_t* entry = diskette.volume->GetSector(catalog[1].entry.track, catalog[1].entry.sector) + catalog[1].entry.offset;
    EXPECT_EQ(entry[33], 5);

    // Written back unchanged, the host files stay as they were.
    storage->WriteTracks(tracks, false);
    EXPECT_EQ(ReadAll(folder / "notes"), Text("A\nB"));
    EXPECT_EQ(HFSType(folder / "notes"), 0u);
    EXPECT_EQ(ReadAll(folder / "code"), code);
    EXPECT_EQ(HFSType(folder / "code"), 0u);
    EXPECT_EQ(ReadAll(folder / "basic"), (std::vector<uint8_t>{0x01, 0x08, 0x00, 0x00}));

    // Locked or unlocked by DOS, they are written from their DOS files: the text gains its
    // sector's zeros, the Applesoft program its sector, and each its HFS type.
    EXPECT_EQ(diskette.volume->LockFile("NOTES"), 0);
    EXPECT_EQ(diskette.volume->LockFile("CODE"), 0);
    EXPECT_EQ(diskette.volume->UnlockFile("BASIC"), 0);
    storage->WriteTracks(diskette.Tracks(), false);
    std::vector<uint8_t> expected = Text("A\nB");
    expected.resize(256, 0);
    EXPECT_EQ(ReadAll(folder / "notes"), expected);
    EXPECT_EQ(HFSType(folder / "notes"), FourCharCode("TEXT"));
    EXPECT_TRUE(PlatformFiles::IsImmutable((folder / "notes").string()));
    EXPECT_EQ(ReadAll(folder / "code"), code);
    EXPECT_EQ(HFSType(folder / "code"), FourCharCode("DoSb"));
    std::vector<uint8_t> basic(256, 0);
    basic[0] = 0x01;
    basic[1] = 0x08;
    EXPECT_EQ(ReadAll(folder / "basic"), basic);
    EXPECT_FALSE(PlatformFiles::IsImmutable((folder / "basic").string()));
    EXPECT_EQ(HFSType(folder / "basic"), FourCharCode("DoSA"));
}

TEST_F(FolderDisketteStorageTest, HostFilesWhoseDOSFilesStayTheSameAreNeverRewritten)
{
    int argc = 1;
    char name[] = "media_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    // The user's own text files, each kept as host text: their DOS forms lose the CR of
    // CR LF, bit 7 of UTF-8 and nothing at all, and all gain the rest of their sector.
    // README's host name is its DOS name.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> userFiles = {
        {"crlf.txt", Text("A\r\nB\r\n")},
        {"utf8.txt", Text("caf\xC3\xA9\n")},
        {"plain.txt", Text("HELLO\n")},
        {"README", Text("READ ME\n")}};
    auto sector = [](std::vector<uint8_t> bytes) {
        bytes.resize(256, 0);
        return bytes;
    };
    struct Case {
        const char* what;
        std::function<void(QNBDOSVolume&)> dos;
        // What happens to the folder meanwhile.
        std::function<void()> host;
        // The one host file that must be written, with its bytes and HFS type.
        std::string written;
        std::vector<uint8_t> bytes;
        uint32_t hfsType;
    };
    const Case cases[] = {
        {"a SAVE of another file",
         [](QNBDOSVolume& volume) { EXPECT_EQ(volume.AddFile("HELLO", {0x02, 0x00, 0x00, 0x00}, 'A', false), 0); },
         [] {}, "", {}, 0},
        {"the same bytes written again",
         [](QNBDOSVolume& volume) {
             EXPECT_EQ(volume.AddFile("CRLF.TXT", *volume.ReadFile("CRLF.TXT"), 'T', false), 0);
         },
         [] {}, "", {}, 0},
        {"a WRITE to one of them",
         [](QNBDOSVolume& volume) {
             EXPECT_EQ(volume.AddFile("CRLF.TXT", Text("\xC1\x8D\xC2\x8D\xC3\x8D"), 'T', false), 0);
         },
         [] {}, "crlf.txt", sector(Text("A\nB\nC\n")), FourCharCode("TEXT")},
        {"a LOCK", [](QNBDOSVolume& volume) { EXPECT_EQ(volume.LockFile("UTF8.TXT"), 0); }, [] {}, "utf8.txt",
         sector({0x63, 0x61, 0x66, 0x43, 0x29, 0x0A}), FourCharCode("TEXT")},
        {"a host file deleted meanwhile", [](QNBDOSVolume&) {}, [&] { fs::remove(folder / "README"); }, "README",
         sector(Text("READ ME\n")), FourCharCode("TEXT")},
        {"the mapping changed meanwhile", [](QNBDOSVolume&) {},
         [&] {
             Map([](QNBDOSMappingData& mapping) { mapping.setMacFormat(0, size_t(mapping.findFilename("CRLF.TXT"))); });
         },
         "crlf.txt", sector({0xC1, 0x8D, 0x8D, 0xC2, 0x8D, 0x8D}), FourCharCode("DoST")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [file, bytes] : userFiles)
            quenby::test::WriteAll(folder / file, bytes);
        Map([](QNBDOSMappingData& mapping) {
            for (size_t i = 0; i < mapping.count(); ++i) {
                mapping.setDosFileType('T', i);
                mapping.setMacFormat(1, i);
            }
        });
        std::map<std::string, quenby::test::HostFileState> before;
        for (const auto& [file, bytes] : userFiles)
            before[file] = quenby::test::StateOf(folder / file);

        auto storage = Storage();
        TrackCollectionType tracks;
        storage->ReadTracks(tracks);
        DecodedDiskette diskette(tracks);
        c.dos(*diskette.volume);
        c.host();
        for (auto& [file, state] : before)
            state = fs::exists(folder / file) ? state : quenby::test::HostFileState{};
        if (!c.written.empty())
            before.try_emplace(c.written);
        // The 30-second flush, then the ejection.
        storage->WriteTracks(diskette.Tracks(), false);
        for (auto& [file, state] : before) {
            if (file != c.written) {
                EXPECT_EQ(quenby::test::StateOf(folder / file), state) << file;
                continue;
            }
            EXPECT_EQ(ReadAll(folder / file), c.bytes) << file;
            EXPECT_EQ(HFSType(folder / file), c.hfsType) << file;
            state = quenby::test::StateOf(folder / file);
        }
        storage->WriteTracks(diskette.Tracks(), true);
        for (const auto& [file, state] : before)
            EXPECT_EQ(quenby::test::StateOf(folder / file), state) << file << " at the ejection";
        // The mapping still knows them as host text.
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        for (const char* dosName : {"CRLF.TXT", "UTF8.TXT", "PLAIN.TXT", "README"}) {
            size_t index = size_t(mapping->findFilename(dosName));
            ASSERT_LT(index, mapping->count()) << dosName;
            EXPECT_EQ(mapping->dosFileTypeAtIndex(index), 'T') << dosName;
        }
    }
}

TEST_F(FolderDisketteStorageTest, AHostFileOfTwoDOSNamesHoldsTheOneWrittenLast)
{
    quenby::test::WriteAll(folder / "README", Text("READ ME\n"));
    Map([](QNBDOSMappingData& mapping) {
        mapping.setDosFileType('T', 0);
        mapping.setMacFormat(1, 0);
    });
    auto storage = Storage();
    TrackCollectionType tracks;
    storage->ReadTracks(tracks);
    DecodedDiskette diskette(tracks);
    // A lower-case name is another DOS file, but the same host file.
    ASSERT_EQ(diskette.volume->AddFile("readme", Text("\xC8\xC9\x8D"), 'T', false), 0);
    storage->WriteTracks(diskette.Tracks(), false);
    std::vector<uint8_t> expected = Text("HI\n");
    expected.resize(256, 0);
    EXPECT_EQ(ReadAll(folder / "README"), expected);
    // With the later one gone, the host file holds the other again, unchanged as it is.
    ASSERT_EQ(diskette.volume->DeleteFile("readme"), 0);
    storage->WriteTracks(diskette.Tracks(), false);
    expected = Text("READ ME\n");
    expected.resize(256, 0);
    EXPECT_EQ(ReadAll(folder / "README"), expected);
}

TEST_F(FolderDisketteStorageTest, DOSChangesReachTheHostFilesAndDeletionsTheTrashOnlyAtTheEnd)
{
    int argc = 1;
    char name[] = "media_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    quenby::test::WriteAll(folder / "old", {1, 2, 3});
    Map([](QNBDOSMappingData&) {});
    std::vector<uint8_t> program = {0x04, 0x00, 0x0A, 0x08};
    auto storage = Storage();
    TrackCollectionType tracks;
    storage->ReadTracks(tracks);
    DecodedDiskette diskette(tracks);
    {
        QNBDOSVolume& volume = *diskette.volume;
        EXPECT_EQ(volume.DeleteFile("OLD"), 0);
        std::vector<uint8_t> bsave = {0x00, 0x03, 0x03, 0x00, 0xA9, 0x01, 0x60};
        EXPECT_EQ(volume.AddFile("SHORT", bsave, 'B', false), 0);
        EXPECT_EQ(volume.AddFile("PROG", program, 'A', true), 0);
        EXPECT_EQ(volume.AddFile("LOG", Text("\xC8\xC9\x8D"), 'T', false), 0);
        for (char type : {'I', 'S', 'R', 'X', 'Y'})
            EXPECT_EQ(volume.AddFile(std::string("F") + type, {uint8_t(type)}, type, false), 0);
    }
    storage->WriteTracks(diskette.Tracks(), false);
    // A timer flush keeps the deleted file.
    EXPECT_TRUE(fs::exists(folder / "old"));
    // BSAVE of 3 bytes: kept without its header (host format 2).
    EXPECT_EQ(ReadAll(folder / "SHORT"), (std::vector<uint8_t>{0xA9, 0x01, 0x60}));
    EXPECT_EQ(HFSType(folder / "SHORT"), FourCharCode("DoSb"));
    auto prog = ReadAll(folder / "PROG");
    ASSERT_EQ(prog.size(), 256u);
    EXPECT_EQ(std::vector<uint8_t>(prog.begin(), prog.begin() + 4), program);
    EXPECT_TRUE(PlatformFiles::IsImmutable((folder / "PROG").string()));
    auto log = ReadAll(folder / "LOG");
    ASSERT_EQ(log.size(), 256u);
    EXPECT_EQ(std::string(log.begin(), log.begin() + 3), "HI\n");
    for (const char* type : {"I", "S", "R", "X", "Y"}) {
        fs::path file = folder / (std::string("F") + type);
        EXPECT_EQ(ReadAll(file).size(), 256u) << type;
        uint32_t hfs = HFSType(file);
        EXPECT_EQ(std::string({char(hfs >> 24), char(hfs >> 16), char(hfs >> 8), char(hfs)}), std::string("DoS") + type);
    }
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    size_t shortIndex = size_t(mapping->findFilename("SHORT"));
    EXPECT_EQ(mapping->startingAddressAtIndex(shortIndex), 0x300);
    EXPECT_TRUE(mapping->verifiedAtIndex(shortIndex));

    // BSAVE to another address, then the diskette goes out for good.
    EXPECT_EQ(diskette.volume->AddFile("SHORT", {0x00, 0x40, 0x01, 0x00, 0x60}, 'B', false), 0);
    EXPECT_EQ(diskette.volume->ListCatalog().size(), 8u);
    storage->WriteTracks(diskette.Tracks(), true);
    EXPECT_FALSE(fs::exists(folder / "old"));
    mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
    EXPECT_EQ(mapping->startingAddressAtIndex(size_t(mapping->findFilename("SHORT"))), 0x4000);
    EXPECT_EQ(ReadAll(folder / "SHORT"), (std::vector<uint8_t>{0x60}));
}

TEST_F(FolderDisketteStorageTest, NamesWithoutAPlainHostFormAreKeptEscapedAndWrittenOnce)
{
    int argc = 1;
    char name[] = "media_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const std::string hidden("SECRET\x07\x08", 8);
    const std::string long30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ/ABC";
    Change(
        [&](QNBDOSVolume& volume) {
            EXPECT_EQ(volume.AddFile(hidden, {0x00, 0x03, 0x01, 0x00, 0x60}, 'B', false), 0);
            EXPECT_EQ(volume.AddFile("A{B", Text("\xC1"), 'T', false), 0);
            EXPECT_EQ(volume.AddFile(long30, {1}, 'I', false), 0);
            EXPECT_EQ(volume.AddFile("A/B", {2}, 'I', false), 0);
        },
        false);
    for (const char* host : {"%SECRET%07%08", "%A{B", "%ABCDEFGHIJKLMNOPQRSTUVWXYZ%2FABC", "\\A\\B"})
        EXPECT_TRUE(fs::exists(folder / host)) << host;
    struct stat before;
    ASSERT_EQ(stat((folder / "%A{B").c_str(), &before), 0);

    // Mounted again: the same names, nothing rewritten, nothing trashed at the end.
    Change(
        [&](QNBDOSVolume& volume) {
            auto catalog = volume.ListCatalog();
            std::vector<std::string> names;
            for (const auto& file : catalog)
                names.push_back(file.name);
            // The mapping's order: names compared without regard to case ("{" after letters).
            EXPECT_EQ(names, (std::vector<std::string>{"A/B", long30, "A{B", hidden}));
        },
        true);
    struct stat after;
    ASSERT_EQ(stat((folder / "%A{B").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
    for (const char* host : {"%SECRET%07%08", "%A{B", "%ABCDEFGHIJKLMNOPQRSTUVWXYZ%2FABC", "\\A\\B"})
        EXPECT_TRUE(fs::exists(folder / host)) << host;
    auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), true);
    EXPECT_TRUE(mapping->allFilesValid());
    EXPECT_FALSE(mapping->containsNonVerified());
}

TEST_F(FolderDisketteStorageTest, FilesThatCannotFitAreRefusedWhenTheDisketteIsBuilt)
{
    struct Case {
        const char* name;
        size_t size;
        char type;
        int format;
        int code;
    };
    const Case cases[] = {
        {"big", 204801, 'B', 0, 2},       // larger than the volume
        {"bigtext", 204801, 'T', 1, 2},   // tried, and the disk is full
        {"wide", 65536, 'B', 2, 2},       // the header's length has 16 bits
        {"fits", 65535, 'B', 2, 0},
        {"full", 200000, 'B', 0, 2},      // 782 sectors > 768
    };
    for (const Case& c : cases) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        quenby::test::WriteAll(folder / c.name, std::vector<uint8_t>(c.size, 0x41));
        Map([&](QNBDOSMappingData& mapping) {
            mapping.setDosFileType(c.type, 0);
            mapping.setMacFormat(c.format, 0);
        });
        auto storage = Storage();
        TrackCollectionType tracks;
        EXPECT_EQ(CodeOf([&] { storage->ReadTracks(tracks); }), c.code) << c.name;
    }
}

TEST_F(FolderDisketteStorageTest, BinaryWhoseHeaderOverrunsItsDataIsKeptWhole)
{
    Change(
        [&](QNBDOSVolume& volume) {
            // Claims 1000 bytes in a one-sector file.
            EXPECT_EQ(volume.AddFile("BROKEN", {0x00, 0x03, 0xE8, 0x03, 0x60}, 'B', false), 0);
        },
        true);
    auto data = ReadAll(folder / "BROKEN");
    ASSERT_EQ(data.size(), 256u);
    EXPECT_EQ(data[2], 0xE8);
    EXPECT_EQ(HFSType(folder / "BROKEN"), FourCharCode("DoSB"));
}

TEST_F(FolderDisketteStorageTest, NameWithBit7ClearIsWrittenBackToo)
{
    Change(
        [&](QNBDOSVolume& volume) {
            ASSERT_EQ(volume.AddFile("PLAIN", {0x00, 0x03, 0x01, 0x00, 0x60}, 'B', false), 0);
            auto entry = volume.ListCatalog()[0].entry;
            uint8_t* name = volume.GetSector(entry.track, entry.sector) + entry.offset + 3;
            for (int i = 0; i < 5; ++i)
                name[i] &= 0x7F;
            EXPECT_FALSE(volume.ReadFile("PLAIN"));
        },
        true);
    EXPECT_EQ(ReadAll(folder / "PLAIN"), (std::vector<uint8_t>{0x60}));
}

TEST_F(FolderDisketteStorageTest, WriteProtectedFolderIsNeverWritten)
{
    quenby::test::WriteAll(folder / "file", {1});
    Map([](QNBDOSMappingData&) {});
    auto plist = ReadAll(folder / QNBDOSMappingData::kMappingFileName);
    ASSERT_TRUE(PlatformFiles::SetImmutable(folder.string(), true));
    auto storage = Storage();
    EXPECT_TRUE(storage->IsWriteProtected());
    TrackCollectionType tracks;
    storage->ReadTracks(tracks);
    DecodedDiskette diskette(tracks);
    diskette.volume->DeleteFile("FILE");
    diskette.volume->AddFile("NEW", {1}, 'B', false);
    storage->WriteTracks(diskette.Tracks(), true);
    PlatformFiles::SetImmutable(folder.string(), false);
    EXPECT_TRUE(fs::exists(folder / "file"));
    EXPECT_FALSE(fs::exists(folder / "NEW"));
    EXPECT_EQ(ReadAll(folder / QNBDOSMappingData::kMappingFileName), plist);
}

// A sector that does not read back from the diskette's tracks (written part-way, a format
// of a program's own) never holds back the rest: the files on it keep their host files as
// they were, and are moved to the Trash by no final save; every other file is written. A
// catalog that does not read back leaves the whole folder as it was, as does a VTOC DOS
// would not accept.
TEST_F(FolderDisketteStorageTest, SectorsThatDoNotReadBackKeepTheirFilesAndTheRestIsWritten)
{
    int argc = 1;
    char name[] = "media_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    quenby::test::WriteAll(folder / "gone", {1});
    Map([](QNBDOSMappingData&) {});
    auto storage = Storage();
    TrackCollectionType tracks;
    storage->ReadTracks(tracks);
    DecodedDiskette diskette(tracks);
    ASSERT_EQ(diskette.volume->AddFile("ONE", Text("\xB1"), 'T', false), 0);
    ASSERT_EQ(diskette.volume->AddFile("TWO", Text("\xB2"), 'T', false), 0);
    storage->WriteTracks(diskette.Tracks(), false);
    ASSERT_EQ(ReadAll(folder / "TWO")[0], '2');
    // DOS changes both, deletes the third, and the second's data sector is caught on its way.
    ASSERT_EQ(diskette.volume->AddFile("ONE", Text("\xB3"), 'T', false), 0);
    ASSERT_EQ(diskette.volume->AddFile("TWO", Text("\xB4"), 'T', false), 0);
    ASSERT_EQ(diskette.volume->DeleteFile("GONE"), 0);
    const QNBDOSVolume::Entry two = *diskette.volume->FindEntry("TWO");
    const uint8_t* list = diskette.volume->GetSector(diskette.volume->GetSector(two.track, two.sector)[two.offset],
                                                    diskette.volume->GetSector(two.track, two.sector)[two.offset + 1]);
    const int track = list[12];
    const int physical = int(std::find(kDOSSectorOrder.begin(), kDOSSectorOrder.end(), list[13]) - kDOSSectorOrder.begin());
    TrackCollectionType changed = diskette.Tracks();
    changed[2 * track][99 + 389 * physical + 21 + 50] ^= 0x01;
    storage->WriteTracks(changed, true);
    EXPECT_EQ(ReadAll(folder / "ONE")[0], '3');
    EXPECT_EQ(ReadAll(folder / "TWO")[0], '2') << "its host file as it was";
    EXPECT_TRUE(fs::exists(folder / "gone")) << "no Trash while a file is kept";
    EXPECT_EQ(storage->UnreadSectors(), (std::vector<UnreadSector>{{2 * track, physical, SectorFault::kDataDamaged}}));
    EXPECT_FALSE(storage->UnreadSectorsStoppedTheWrite());
    // Read back whole later: written, and the Trash takes the deleted file.
    storage->WriteTracks(diskette.Tracks(), true);
    EXPECT_EQ(ReadAll(folder / "TWO")[0], '4');
    EXPECT_FALSE(fs::exists(folder / "gone"));
    EXPECT_TRUE(storage->UnreadSectors().empty());

    // The catalog's sector (track 17, logical sector 15) does not read back: nothing changes.
    ASSERT_EQ(diskette.volume->AddFile("ONE", Text("\xB5"), 'T', false), 0);
    const auto plist = ReadAll(folder / QNBDOSMappingData::kMappingFileName);
    TrackCollectionType catalogGone = diskette.Tracks();
    const int catalog = int(std::find(kDOSSectorOrder.begin(), kDOSSectorOrder.end(), 15) - kDOSSectorOrder.begin());
    catalogGone[2 * 17][99 + 389 * catalog + 21 + 50] ^= 0x01;
    storage->WriteTracks(catalogGone, true);
    EXPECT_EQ(ReadAll(folder / "ONE")[0], '3');
    EXPECT_EQ(ReadAll(folder / QNBDOSMappingData::kMappingFileName), plist);
    EXPECT_TRUE(storage->UnreadSectorsStoppedTheWrite());
    // A VTOC DOS would not accept.
    diskette.volume->GetSector(17, 0)[0x27] = 0;
    EXPECT_EQ(CodeOf([&] { storage->WriteTracks(diskette.Tracks(), true); }), 4);
    EXPECT_EQ(ReadAll(folder / QNBDOSMappingData::kMappingFileName), plist);

    // A folder that went away is made again.
    fs::remove_all(folder);
    storage->WriteTracks(tracks, false);
    EXPECT_TRUE(fs::exists(folder / QNBDOSMappingData::kMappingFileName));
}

TEST_F(FolderDisketteStorageTest, AWriteBackTheHostRefusesKeepsTheFolderAndSaysTheFileAndWhy)
{
    const std::vector<uint8_t> newText = Text("\xCE\xC5\xD7\x8D"); // NEW and a return, as DOS keeps them
    std::vector<uint8_t> newHostText = Text("NEW\n");
    newHostText.resize(256, 0);
    const struct {
        const char* what;
        std::function<void(QNBDOSVolume&)> dos;
        // The file whose write the host refuses, and what it holds once written.
        std::string written;
        std::optional<std::vector<uint8_t>> bytes;
        bool locked;
        // Every way a write fails, or only a part way and a rename (the last step).
        bool everyFault;
    } changes[] = {
        {"a WRITE to a file",
         [&](QNBDOSVolume& volume) { EXPECT_EQ(volume.AddFile("OLD.TXT", newText, 'T', false), 0); }, "old.txt",
         newHostText, false, true},
        {"a DELETE, which only the mapping records",
         [](QNBDOSVolume& volume) { EXPECT_EQ(volume.DeleteFile("OLD.TXT"), 0); },
         QNBDOSMappingData::kMappingFileName, std::nullopt, false, true},
        {"a locked file written again",
         [&](QNBDOSVolume& volume) { EXPECT_EQ(volume.AddFile("LOCKED.TXT", newText, 'T', true), 0); },
         "locked.txt", newHostText, true, false},
        {"a new file", [&](QNBDOSVolume& volume) { EXPECT_EQ(volume.AddFile("NEW", newText, 'T', false), 0); },
         "NEW", newHostText, false, false},
    };
    for (const auto& change : changes) {
        for (const quenby::test::DiskFaultCase& fault : quenby::test::WholeFileFaultCases(4)) {
            if (!change.everyFault && fault.faults.spaceLeft != 4 && fault.faults.renameError == 0)
                continue;
            SCOPED_TRACE(std::string(change.what) + ", " + fault.name);
            fs::remove_all(folder);
            fs::create_directories(folder);
            quenby::test::WriteAll(folder / "old.txt", Text("OLD\n"));
            quenby::test::WriteAll(folder / "locked.txt", Text("LOCKED\n"));
            ASSERT_TRUE(PlatformFiles::SetImmutable((folder / "locked.txt").string(), true));
            Map([](QNBDOSMappingData& mapping) {
                for (size_t i = 0; i < mapping.count(); ++i) {
                    mapping.setDosFileType('T', i);
                    mapping.setMacFormat(1, i);
                }
            });
            // Each file of the folder, hidden ones included: its bytes and whether it is locked.
            const auto now = [&] {
                std::map<std::string, std::pair<std::vector<uint8_t>, bool>> files;
                for (const auto& entry : fs::directory_iterator(folder))
                    files[entry.path().filename().string()] = {ReadAll(entry.path()),
                                                               PlatformFiles::IsImmutable(entry.path().string())};
                return files;
            };
            const auto before = now();

            auto storage = Storage();
            TrackCollectionType tracks;
            storage->ReadTracks(tracks);
            DecodedDiskette diskette(tracks);
            change.dos(*diskette.volume);
            const TrackCollectionType changed = diskette.Tracks();
            const fs::path written = folder / change.written;
            std::optional<KXException> refused;
            {
                quenby::test::FailingDisk disk(fault.faults);
                try {
                    storage->WriteTracks(changed, false);
                } catch (const KXException& error) {
                    refused = error;
                }
            }
            ASSERT_TRUE(refused);
            EXPECT_EQ(refused->GetCode(), 5);
            // The file and the host's reason, as the alert, the questions and the log say them.
            EXPECT_EQ(std::string(refused->GetText()), WriteBackFailureText(written.string(), fault.error));
            EXPECT_EQ(now(), before) << "every file and lock as it was, and nothing beside them";

            // The host willing again.
            storage->WriteTracks(changed, false);
            EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0);
            if (change.bytes) {
                EXPECT_EQ(ReadAll(written), *change.bytes);
                EXPECT_EQ(PlatformFiles::IsImmutable(written.string()), change.locked);
            } else {
                // The host file stays until the diskette leaves; the mapping no longer knows it.
                const auto named = [](const std::vector<uint8_t>& mapping) {
                    return std::string(mapping.begin(), mapping.end()).find("<string>OLD.TXT</string>") != std::string::npos;
                };
                EXPECT_TRUE(named(before.at(change.written).first));
                EXPECT_FALSE(named(ReadAll(written)));
            }
        }
    }
    PlatformFiles::SetImmutable((folder / "locked.txt").string(), false);
}

TEST_F(FolderDisketteStorageTest, RegistryComparesCanonicalPathsAndTheStorageLeavesIt)
{
    fs::path link = quenby::test::TestTempDir() / "link-to-folder";
    fs::remove(link);
    fs::create_directory_symlink(folder, link);
    ASSERT_TRUE(registry.registerMountedDOSFolder(folder.string()));
    EXPECT_FALSE(registry.registerMountedDOSFolder(link.string()));
    EXPECT_FALSE(registry.registerMountedDOSFolder(folder.string() + "/./"));
    EXPECT_TRUE(registry.isDOSFolderRegistered(link.string()));
    {
        auto storage = Storage();
    }
    EXPECT_FALSE(registry.isDOSFolderRegistered(folder.string()));
    EXPECT_TRUE(registry.registerMountedDOSFolder(link.string()));
    fs::remove(link);
    // Gone from the disk, still found by the name it was registered with.
    EXPECT_TRUE(registry.isDOSFolderRegistered(link.string()));
    registry.deregisterMountedDOSFolder(link.string());
    EXPECT_FALSE(registry.isDOSFolderRegistered(folder.string()));
}

TEST_F(FolderDisketteStorageTest, DisketteOverTheFolderWritesBackOnEjection)
{
    int argc = 1;
    char name[] = "media_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    ManualFlushScheduler scheduler;
    FlushSchedulers::Install(&scheduler);
    CountingMachineLock lock;
    auto document = std::make_shared<RecordingDocument>();
    quenby::test::WriteAll(folder / "gone", {1});
    Map([](QNBDOSMappingData&) {});
    {
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        auto diskette = CreateDisketteForStorage(lock, document, std::make_unique<QNBFolderDisketteStorage>(*mapping, registry));
        EXPECT_TRUE(diskette->IsFolderDiskette());
        int kind = 0;
        EXPECT_EQ(diskette->GetLocation(kind), folder.string());
        EXPECT_EQ(kind, 2);
        // DOS deletes the file: the tracks change under the machine lock.
        TrackCollectionType tracks;
        for (uint32_t halfTrack = 0; halfTrack < 100; ++halfTrack)
            tracks.push_back(*diskette->GetTrackData(halfTrack));
        DecodedDiskette decoded(tracks);
        ASSERT_EQ(decoded.volume->DeleteFile("GONE"), 0);
        auto changed = decoded.Tracks();
        {
            MachineLockGuard guard(lock);
            for (uint32_t halfTrack = 0; halfTrack < 100; halfTrack += 2) {
                const auto& track = changed[halfTrack];
                for (uint64_t position = 0; position < track.size(); ++position) {
                    uint64_t at = position;
                    diskette->WriteNibble(halfTrack, at, track[position]);
                }
            }
        }
        // The 30-second flush writes the change but keeps the host file; the ejection
        // that follows has nothing new to save and must still move it to the Trash.
        scheduler.Advance(std::chrono::seconds(30));
        EXPECT_FALSE(diskette->IsModified());
        EXPECT_TRUE(fs::exists(folder / "gone"));
    }
    EXPECT_FALSE(fs::exists(folder / "gone"));
    EXPECT_GE(document->invalidations.load(), 1);
    FlushSchedulers::Install(nullptr);
}

// A folder diskette whose write-back the host refuses part way is told to the user at the
// first tick that meets it, over the machine's window, and not again; the folder keeps
// what it held, with nothing half-made, and takes the changes at the next tick it can.
TEST_F(FolderDisketteTickTest, AWriteBackTheHostRefusesIsToldAtItsFirstTickOnce)
{
    Map([](QNBDOSMappingData&) {});
    const std::vector<uint8_t> plist = ReadAll(folder / QNBDOSMappingData::kMappingFileName);
    {
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        auto diskette =
            CreateDisketteForStorage(lock, document, std::make_unique<QNBFolderDisketteStorage>(*mapping, registry));
        DOSSavesNEW(lock, *diskette);
        const fs::path written = folder / "NEW";
        quenby::test::SystemLogLines log;
        {
            quenby::test::FailingDisk disk({.spaceLeft = 4});
            scheduler.Advance(std::chrono::seconds(30));
            scheduler.Advance(std::chrono::seconds(30));
        }
        EXPECT_EQ(application.Events(), std::vector<std::string>{quenby::test::KeptInDriveAlert(
                                            WriteBackFailureText(written.string(), ENOSPC))});
        EXPECT_EQ(application.AlertsAbout(), std::vector<const IMachineDocument*>{document.get()});
        // One line as the failure begins, not one a tick.
        const std::string refused = quenby::test::RefusedWriteBackLine(written.string(), ENOSPC);
        EXPECT_EQ(log.Lines(), std::vector<std::string>{refused});
        EXPECT_TRUE(diskette->IsModified());
        EXPECT_FALSE(fs::exists(written));
        EXPECT_EQ(ReadAll(folder / QNBDOSMappingData::kMappingFileName), plist);
        EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0);

        scheduler.Advance(std::chrono::seconds(30));
        EXPECT_FALSE(diskette->IsModified());
        std::vector<uint8_t> newHostText = Text("NEW\n");
        newHostText.resize(256, 0);
        EXPECT_EQ(ReadAll(written), newHostText);
        EXPECT_EQ(application.Events().size(), 1u);
        // And one as it ends.
        EXPECT_EQ(log.Lines(), (std::vector<std::string>{refused, Format(LocalizedFormat("DiskChangesSavedAtLastLine"),
                                                                         folder.string())}));
    }
}

// A folder moved away or deleted while its diskette is mounted: the diskette is the master
// copy, so the next write-back makes the folder again at its path with every file of the
// diskette, in the host formats the folder's mapping gave them when the folder was moved.
// The user is told once, over the machine's window, what happened and where the files are
// now: the folder moved away keeps its files as the last write-back left them.
TEST_F(FolderDisketteTickTest, AFolderMovedAwayOrDeletedWhileMountedIsMadeAgainAndTheUserToldOnce)
{
    const fs::path movedTo = quenby::test::TestTempDir() / "DOSFOLDER-moved";
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "moved away");
        fs::remove_all(folder);
        fs::remove_all(movedTo);
        fs::create_directories(folder);
        // A binary kept whole on the host (format 0): without its mapping it would lose
        // its first four bytes, as a headerless binary does.
        const std::vector<uint8_t> binary = {0x00, 0x08, 0x03, 0x00, 0xA9, 0x01, 0x60};
        quenby::test::WriteAll(folder / "PROG", binary);
        Map([](QNBDOSMappingData& mapping) {
            mapping.setDosFileType('B', 0);
            mapping.setMacFormat(0, 0);
        });
        auto mapping = QNBDOSMappingData::makeDOSMappingWithPath(folder.string(), false);
        auto diskette =
            CreateDisketteForStorage(lock, document, std::make_unique<QNBFolderDisketteStorage>(*mapping, registry));
        DOSSavesNEW(lock, *diskette);
        if (deleted)
            fs::remove_all(folder);
        else
            fs::rename(folder, movedTo);
        application.ClearEvents();
        quenby::test::SystemLogLines log;
        scheduler.Advance(std::chrono::seconds(30));

        // Made again, whole.
        EXPECT_FALSE(diskette->IsModified());
        std::vector<uint8_t> newHostText = Text("NEW\n");
        newHostText.resize(256, 0);
        EXPECT_EQ(ReadAll(folder / "NEW"), newHostText);
        std::vector<uint8_t> wholeBinary = binary;
        wholeBinary.resize(256, 0);
        // As the mapping of the folder moved away has it; the defaults without one.
        EXPECT_EQ(ReadAll(folder / "PROG"),
                  deleted ? std::vector<uint8_t>(binary.begin() + 4, binary.end()) : wholeBinary);
        EXPECT_TRUE(fs::is_regular_file(folder / QNBDOSMappingData::kMappingFileName));
        if (!deleted) {
            EXPECT_EQ(ReadAll(movedTo / "PROG"), binary) << "the folder moved away as it was";
            EXPECT_FALSE(fs::exists(movedTo / "NEW"));
        }
        // Told once, over the machine's window, and logged once.
        const std::string told =
            deleted ? Format(LocalizedFormat("FolderDisketteDeletedMadeAgain"), folder.string())
                    : Format(LocalizedFormat("FolderDisketteMovedMadeAgain"), folder.string(), movedTo.string());
        const std::string alert =
            "alert " + KXException("QNBDiskette", QNBDiskette::kFolderMadeAgain, told.c_str()).Describe();
        EXPECT_EQ(application.Events(), std::vector<std::string>{alert});
        EXPECT_EQ(application.AlertsAbout(), std::vector<const IMachineDocument*>{document.get()});
        EXPECT_EQ(log.Lines(), std::vector<std::string>{told});
        // The next write-backs go to the folder made again, and say nothing.
        quenby::test::RewriteTrack(lock, *diskette, 0, std::vector<uint8_t>(4096, 0x11));
        scheduler.Advance(std::chrono::seconds(30));
        diskette.reset();
        EXPECT_EQ(application.Events(), std::vector<std::string>{alert});
        EXPECT_EQ(log.Lines(), std::vector<std::string>{told});
        EXPECT_TRUE(fs::exists(folder / "NEW"));
    }
    fs::remove_all(movedTo);
}
