// The write-back of a ProDOS folder volume, driven by crafted block writes the way ProDOS
// writes them: the key block of a new file first, then the directory block naming it.
#include "media/QNBVirtualProDosCatalog.h"

#include "core/KXException.h"
#include "media/QNBHardDisk.h"
#include "media/QNBProDosBlock.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBStreamFactory.h"
#include "core/AIIStream.h"
#include "platform/FlushScheduler.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformFiles.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SystemLogLines.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kDefaultAccess = 0xE3;

fs::path NewWriteBackFolder(const std::string& name)
{
    fs::path path = quenby::test::TestTempDir() / name;
    fs::create_directories(path);
    return path;
}

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The system log's line for a block write that the host failed: the file and the reason.
std::string LogLineFor(const fs::path& path, int error)
{
    return quenby::test::RefusedWriteBackLine(path.string(), error);
}

// A 39-byte entry as ProDOS writes it.
std::array<uint8_t, 39> FileEntry(const std::string& name, uint8_t type, uint16_t key, uint32_t eof,
                                  uint16_t aux = 0, uint8_t access = kDefaultAccess, uint8_t storage = 1)
{
    std::array<uint8_t, 39> e{};
    e[0] = uint8_t(storage << 4 | (name.size() & 0x0F));
    std::memcpy(e.data() + 1, name.data(), std::min<size_t>(name.size(), 15));
    e[16] = type;
    e[17] = uint8_t(key);
    e[18] = uint8_t(key >> 8);
    e[19] = 1;
    e[21] = uint8_t(eof);
    e[22] = uint8_t(eof >> 8);
    e[23] = uint8_t(eof >> 16);
    e[30] = access;
    e[31] = uint8_t(aux);
    e[32] = uint8_t(aux >> 8);
    e[37] = 2;
    return e;
}

class WriteBackTest : public ::testing::Test {
protected:
    void Mount(const fs::path& path)
    {
        folder = path;
        auto shared = std::make_unique<QNBProDosSharedDisk>(folder.string());
        shared->Open();
        volume = shared.get();
        std::unique_ptr<QNBBlockVolume> owned = std::move(shared);
        drive.InsertVolume(owned);
    }
    std::array<uint8_t, 512> Read(unsigned block)
    {
        std::array<uint8_t, 512> data{};
        EXPECT_EQ(volume->ReadBlock(block, data.data()), 0);
        return data;
    }
    // Writes an entry into the volume directory's key block at a position (1-12).
    int WriteEntry(unsigned position, const std::array<uint8_t, 39>& entry, unsigned block = 2)
    {
        auto data = Read(block);
        std::memcpy(data.data() + 4 + 39 * position, entry.data(), entry.size());
        return volume->WriteBlock(block, data.data());
    }
    int WriteKeyBlock(unsigned block, char fill)
    {
        std::array<uint8_t, 512> data;
        data.fill(uint8_t(fill));
        return volume->WriteBlock(block, data.data());
    }
    // The first free entry position of the volume directory's key block.
    unsigned FreePosition()
    {
        auto data = Read(2);
        for (unsigned p = 1; p < 13; ++p)
            if (data[4 + 39 * p] == 0)
                return p;
        return 0;
    }

    // Seconds of the drive's write-back timer go by, and the alerts they hand over are shown.
    void Tick(int seconds)
    {
        for (int i = 0; i < seconds; ++i) {
            installed.flushes.Advance(std::chrono::seconds(1));
            installed.mainThread.RunPending();
        }
    }
    std::vector<std::string> AlertTexts()
    {
        std::vector<std::string> texts;
        for (const auto& shown : installed.alerts.Alerts())
            texts.push_back(shown.request.text.value_or(""));
        return texts;
    }

    // Installed before the drive, whose write-back timer runs on it, and gone after it.
    struct Installed {
        Installed()
        {
            FlushSchedulers::Install(&flushes);
            MainThreadExecutors::Install(&mainThread);
            AlertPresenters::Install(&alerts);
        }
        ~Installed()
        {
            AlertPresenters::Install(nullptr);
            MainThreadExecutors::Install(nullptr);
            FlushSchedulers::Install(nullptr);
        }
        ManualFlushScheduler flushes;
        ManualMainThreadExecutor mainThread;
        RecordingAlertPresenter alerts;
    };

    CountingMachineLock lock;
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
    Installed installed;
    QNBHardDisk drive{lock, document, 1};
    QNBProDosSharedDisk* volume = nullptr;
    fs::path folder;
};

} // namespace

TEST_F(WriteBackTest, ANewFileTakesItsKeyBlockItsAuxTypeAndItsLength)
{
    Mount(NewWriteBackFolder("create"));
    ASSERT_EQ(WriteKeyBlock(1000, 'A'), 0);
    ASSERT_EQ(WriteEntry(1, FileEntry("FOO", 0xFC, 1000, 300, 0x0801)), 0);
    fs::path host = folder / "FOO.BAS";
    volume->UnlockFolder();
    EXPECT_EQ(FileText(host), std::string(300, 'A'));
    EXPECT_EQ(PlatformFiles::GetAttribute(host.string(), "prodos.AuxType"), std::string("\x01\x08", 2));
    volume->Relock();
    // The emulated machine reads back the whole block it wrote, as a disk keeps it, the
    // bytes past the end too; mounted again, the block is the host file's 300 bytes.
    std::array<uint8_t, 512> written;
    written.fill('A');
    EXPECT_EQ(Read(1000), written);
    drive.EjectVolume();
    Mount(folder);
    const auto entry = Read(2);
    const uint16_t key = uint16_t(entry[4 + 39 + 17] | entry[4 + 39 + 18] << 8);
    EXPECT_EQ(Read(key)[299], 'A');
    EXPECT_EQ(Read(key)[300], 0);
}

TEST_F(WriteBackTest, FilesTheMachineNeverWritesAreLeftAsTheyWere)
{
    fs::path path = NewWriteBackFolder("untouched");
    const std::pair<const char*, const char*> userFiles[] = {
        {"crlf.txt", "A\r\nB\r\n"}, {"utf8.txt", "caf\xC3\xA9\n"}, {"plain.txt", "HELLO\n"}};
    std::map<std::string, quenby::test::HostFileState> before;
    for (const auto& [file, text] : userFiles) {
        std::ofstream(path / file) << text;
        before[file] = quenby::test::StateOf(path / file);
    }
    Mount(path);
    // A new file beside them in the same directory block, then the ejection.
    ASSERT_EQ(WriteKeyBlock(1000, 'N'), 0);
    ASSERT_EQ(WriteEntry(FreePosition(), FileEntry("NEW", 0x04, 1000, 5)), 0);
    drive.EjectVolume();
    EXPECT_EQ(FileText(path / "NEW.TXT"), "NNNNN");
    for (const auto& [file, state] : before)
        EXPECT_EQ(quenby::test::StateOf(path / file), state) << file;
}

TEST_F(WriteBackTest, AnEntryWhoseKeyBlockWasNeverWrittenIsRefused)
{
    Mount(NewWriteBackFolder("nokey"));
    EXPECT_EQ(WriteEntry(1, FileEntry("FOO", 0xFC, 1001, 10)), QNBBlockVolume::kUnsupported);
    volume->UnlockFolder();
    EXPECT_FALSE(fs::exists(folder / "FOO.BAS"));
    volume->Relock();
}

TEST_F(WriteBackTest, NamesThatAreNoProDosNamesNeverReachTheHost)
{
    fs::path outside = NewWriteBackFolder("outside");
    fs::path inside = NewWriteBackFolder("outside/deep/VOL");
    Mount(inside);
    const std::string names[] = {"../../x", "/", "A/B", std::string("A\x01", 2), "1ABC", "A B", "A\xC3\xA9"};
    for (const std::string& name : names) {
        ASSERT_EQ(WriteKeyBlock(2000, 'Z'), 0);
        EXPECT_EQ(WriteEntry(1, FileEntry(name, 0x06, 2000, 10)), 11) << name;
    }
    EXPECT_FALSE(fs::exists(outside / "x.BIN"));
    EXPECT_FALSE(fs::exists(outside / "deep" / "x.BIN"));
    volume->UnlockFolder();
    EXPECT_TRUE(fs::is_empty(inside));
    volume->Relock();
    // The volume name is held to the same rule.
    auto header = Read(2);
    header[4] = 0xF0 | 5;
    std::memcpy(header.data() + 5, "../..", 5);
    EXPECT_EQ(volume->WriteBlock(2, header.data()), 11);
    EXPECT_TRUE(fs::exists(inside));
}

TEST_F(WriteBackTest, ALinkPlantedInTheFolderLeadsNowhere)
{
    fs::path target = quenby::test::TestTempDir() / "precious.txt";
    std::ofstream(target) << "keep";
    fs::path path = NewWriteBackFolder("links");
    fs::create_symlink(target, path / "EVIL.BAS");
    Mount(path);
    EXPECT_EQ(FreePosition(), 1u) << "the walk skips links";
    ASSERT_EQ(WriteKeyBlock(3000, 'X'), 0);
    EXPECT_EQ(WriteEntry(1, FileEntry("EVIL", 0xFC, 3000, 5, 0x0801)), 7);
    EXPECT_EQ(FileText(target), "keep");
    EXPECT_FALSE(PlatformFiles::GetAttribute(target.string(), "prodos.AuxType"));
}

TEST_F(WriteBackTest, RenamesNeverReplaceAnotherItem)
{
    fs::path path = NewWriteBackFolder("renames");
    std::ofstream(path / "a.txt") << "a";
    fs::create_symlink(quenby::test::TestTempDir() / "elsewhere", path / "B.TXT");
    Mount(path);
    auto block = Read(2);
    std::array<uint8_t, 39> entry;
    std::memcpy(entry.data(), block.data() + 4 + 39, 39);
    ASSERT_EQ(std::string(reinterpret_cast<char*>(entry.data() + 1), 1), "A");
    entry[0] = (entry[0] & 0xF0) | 1;
    entry[1] = 'B';
    quenby::test::SystemLogLines log;
    EXPECT_EQ(WriteEntry(1, entry), 7);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{LogLineFor(path / "B.TXT", EEXIST)});
    volume->UnlockFolder();
    EXPECT_EQ(FileText(path / "a.txt"), "a");
    EXPECT_TRUE(fs::is_symlink(path / "B.TXT"));
    volume->Relock();

    entry[1] = 'C';
    ASSERT_EQ(WriteEntry(1, entry), 0);
    volume->UnlockFolder();
    EXPECT_EQ(FileText(path / "C.TXT"), "a");
    volume->Relock();
}

TEST_F(WriteBackTest, ADeletedFilesBlocksReadAsZerosAndTheFileIsInTheTrash)
{
    fs::path path = NewWriteBackFolder("deletes");
    std::ofstream(path / "data.bin") << std::string(1000, 'd');
    Mount(path);
    auto block = Read(2);
    const uint8_t* e = block.data() + 4 + 39;
    unsigned key = e[17] | e[18] << 8;
    auto index = Read(key);
    unsigned data = index[0] | index[256] << 8;
    EXPECT_EQ(Read(data)[0], 'd');
    std::array<uint8_t, 39> freed;
    std::memcpy(freed.data(), e, 39);
    freed[0] &= 0x0F;
    ASSERT_EQ(WriteEntry(1, freed), 0);
    volume->UnlockFolder();
    EXPECT_FALSE(fs::exists(path / "data.bin"));
    volume->Relock();
    std::array<uint8_t, 512> zeros{};
    EXPECT_EQ(Read(data), zeros) << "the data block no longer reads the file";
    // The bitmap write that frees the blocks drops them.
    auto bitmap = Read(6);
    for (unsigned b : {key, data})
        bitmap[b / 8] |= uint8_t(0x80 >> (b % 8));
    ASSERT_EQ(volume->WriteBlock(6, bitmap.data()), 0);
    EXPECT_FALSE(volume->FindBlock(uint16_t(data)));
    EXPECT_TRUE(volume->FindBlock(6)) << "the layout's own blocks stay";
    bool trashed = false;
    for (const auto& item : fs::recursive_directory_iterator(std::getenv("HOME")))
        trashed = trashed || item.path().filename() == "data.bin";
    EXPECT_TRUE(trashed);
}

namespace {

// As a user (not root, whom no permission stops) whose working folder is `workingFolder`:
// mounts the folder, deletes its only file as ProDOS does (the entry's storage type
// cleared) and ejects it. The write's result, or 100 + a step that went wrong.
int DeleteTheOnlyFileAsAUser(const fs::path& folder, const fs::path& workingFolder)
{
    return quenby::test::RunAsUnprivileged([&] {
        if (chdir(workingFolder.c_str()) != 0)
            return 101;
        CountingMachineLock childLock;
        QNBHardDisk childDrive(childLock, {}, 1);
        auto shared = std::make_unique<QNBProDosSharedDisk>(folder.string());
        QNBProDosSharedDisk* mounted = shared.get();
        try {
            shared->Open();
            std::unique_ptr<QNBBlockVolume> owned = std::move(shared);
            childDrive.InsertVolume(owned);
        } catch (const KXException&) {
            return 102;
        }
        std::array<uint8_t, 512> directory{};
        if (mounted->ReadBlock(2, directory.data()) != 0 || (directory[4 + 39] >> 4) == 0)
            return 103;
        directory[4 + 39] &= 0x0F;
        const int result = mounted->WriteBlock(2, directory.data());
        std::array<uint8_t, 512> after{};
        // A delete that failed leaves the entry in the catalog.
        if (result != 0 && (mounted->ReadBlock(2, after.data()) != 0 || (after[4 + 39] >> 4) == 0))
            return 104;
        childDrive.EjectVolume();
        return result;
    });
}

// Every folder at or under the path.
std::set<fs::path> FoldersUnder(const fs::path& path)
{
    std::set<fs::path> folders{path};
    for (const auto& entry : fs::recursive_directory_iterator(path))
        if (entry.is_directory())
            folders.insert(entry.path());
    return folders;
}

} // namespace

// Wherever the home's data folder stands, a deleted file goes to the home's Trash, whose
// missing folders are made for it, or stays where it was with the write refused; never
// into the working folder.
TEST(WriteBackTrashTest, ADeletedFileGoesToTheHomesTrashOrStays)
{
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    struct Case {
        const char* what;
        // The value of XDG_DATA_HOME, given the home; none: unset.
        std::function<std::optional<std::string>(const fs::path&)> dataHome;
        // Made in the home before the delete.
        std::function<void(const fs::path&)> prepare;
        // The trash, in the home, that takes the file; empty: the delete fails.
        fs::path trash;
    };
    const auto dataFolder = [](const fs::path& home) { return (home / ".local/share").string(); };
    const auto none = [](const fs::path&) {};
    const auto makeData = [](const fs::path& home) { fs::create_directories(home / ".local/share"); };
    const std::vector<Case> cases = {
        {"Trash present", dataFolder,
         [](const fs::path& home) {
             fs::create_directories(home / ".local/share/Trash/files");
             fs::create_directories(home / ".local/share/Trash/info");
         },
         ".local/share/Trash"},
        {"Trash missing", dataFolder, makeData, ".local/share/Trash"},
        {".local/share missing", [](const fs::path&) { return std::nullopt; }, none, ".local/share/Trash"},
        {"XDG_DATA_HOME empty", [](const fs::path&) { return std::string(); }, none, ".local/share/Trash"},
        {"XDG_DATA_HOME relative", [](const fs::path&) { return std::string("data"); }, none,
         ".local/share/Trash"},
        {"data folder not writable", dataFolder,
         [](const fs::path& home) {
             fs::create_directories(home / ".local/share");
             fs::permissions(home / ".local/share", fs::perms::owner_read | fs::perms::owner_exec |
                                                        fs::perms::group_read | fs::perms::group_exec |
                                                        fs::perms::others_read | fs::perms::others_exec);
         },
         {}},
    };
    int number = 0;
    for (const Case& c : cases) {
        const fs::path root = place.Path() / std::to_string(++number);
        const fs::path home = root / "home", working = root / "working", share = root / "SHARE";
        for (const fs::path& folder : {home, working, share})
            fs::create_directories(folder);
        std::ofstream(share / "NOTE.TXT") << "a note\n";
        for (const auto& entry : fs::recursive_directory_iterator(root))
            quenby::test::ChownToUnprivileged(entry.path().string());
        quenby::test::ChownToUnprivileged(root.string());
        // Prepared as the user would have it: its own folders.
        c.prepare(home);
        for (const auto& entry : fs::recursive_directory_iterator(home))
            quenby::test::ChownToUnprivileged(entry.path().string());
        const std::set<fs::path> before = FoldersUnder(home);

        const std::optional<std::string> dataHome = c.dataHome(home);
        quenby::test::ScopedVariable homeVariable("HOME", home.c_str());
        quenby::test::ScopedVariable dataVariable("XDG_DATA_HOME", dataHome ? dataHome->c_str() : nullptr);
        const int result = DeleteTheOnlyFileAsAUser(share, working);

        EXPECT_TRUE(fs::is_empty(working)) << c.what << ": nothing in the working folder";
        if (c.trash.empty()) {
            EXPECT_EQ(result, 7) << c.what;
            EXPECT_EQ(FileText(share / "NOTE.TXT"), "a note\n") << c.what << ": the file stays";
            EXPECT_FALSE(fs::exists(home / ".local/share/Trash")) << c.what;
            continue;
        }
        EXPECT_EQ(result, 0) << c.what;
        EXPECT_FALSE(fs::exists(share / "NOTE.TXT")) << c.what;
        const fs::path trash = home / c.trash;
        EXPECT_EQ(FileText(trash / "files" / "NOTE.TXT"), "a note\n") << c.what;
        const std::string info = FileText(trash / "info" / "NOTE.TXT.trashinfo");
        EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + (fs::canonical(share) / "NOTE.TXT").string() +
                                 "\nDeletionDate=",
                             0),
                  0u)
            << c.what << ": " << info;
        for (const fs::path& folder : FoldersUnder(home)) {
            if (!before.count(folder)) {
                EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << c.what << ": " << folder;
            }
        }
    }
}

// A file that ProDOS makes text, or makes another type than text, reads the same bytes
// as before, in the run and mounted again: a text file's returns kept on the host as line
// feeds become returns again, and bytes that would not come back through the translation
// are kept as they are.
TEST_F(WriteBackTest, AFileThatBecomesTextOrStopsBeingTextKeepsItsBytes)
{
    struct Case {
        const char* host;
        const char* text;
        uint8_t type;
        const char* renamed;
        std::string bytes; // as ProDOS reads them, and the host file once the type changed
    };
    const Case cases[] = {
        {"LINES.BIN", "A\nB\n", 0x04, "LINES.TXT", "A\nB\n"},
        {"NOTE.TXT", "ONE\nTWO\n", 0x06, "NOTE.BIN", "ONE\rTWO\r"},
    };
    int number = 0;
    for (const Case& c : cases) {
        const fs::path path = NewWriteBackFolder("retyped" + std::to_string(++number));
        std::ofstream(path / c.host) << c.text;
        Mount(path);
        const std::string name = std::string(c.host).substr(0, std::string(c.host).find('.'));
        auto directory = Read(2);
        uint8_t* entry = directory.data() + 4 + 39;
        ASSERT_EQ(std::string(reinterpret_cast<char*>(entry + 1), entry[0] & 0x0F), name);
        const uint16_t key = uint16_t(entry[17] | entry[18] << 8);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Read(key).data()), c.bytes.size()), c.bytes) << c.host;
        entry[16] = c.type;
        ASSERT_EQ(volume->WriteBlock(2, directory.data()), 0) << c.host;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Read(key).data()), c.bytes.size()), c.bytes) << c.host;
        drive.EjectVolume();
        EXPECT_EQ(FileText(path / c.renamed), c.bytes) << c.host;
        Mount(path);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(Read(key).data()), c.bytes.size()), c.bytes)
            << c.host << ": mounted again";
        drive.EjectVolume();
    }
}

TEST_F(WriteBackTest, LockAndUnlockUseTheImmutableSubstitute)
{
    fs::path path = NewWriteBackFolder("locks");
    std::ofstream(path / "doc.txt") << "text";
    Mount(path);
    auto block = Read(2);
    std::array<uint8_t, 39> entry;
    std::memcpy(entry.data(), block.data() + 4 + 39, 39);
    EXPECT_EQ(entry[30], 0xE3);
    entry[30] = 0x21; // LOCK: read and backup only
    ASSERT_EQ(WriteEntry(1, entry), 0);
    volume->UnlockFolder();
    EXPECT_TRUE(PlatformFiles::IsImmutable((path / "doc.txt").string()));
    EXPECT_EQ(fs::status(path / "doc.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    volume->Relock();
    drive.EjectVolume();

    // A remount reads the lock back.
    Mount(path);
    block = Read(2);
    std::memcpy(entry.data(), block.data() + 4 + 39, 39);
    EXPECT_EQ(entry[30], 0x21);
    entry[30] = 0xC3; // UNLOCK
    ASSERT_EQ(WriteEntry(1, entry), 0);
    volume->UnlockFolder();
    EXPECT_FALSE(PlatformFiles::IsImmutable((path / "doc.txt").string()));
    EXPECT_NE(fs::status(path / "doc.txt").permissions() & fs::perms::owner_write, fs::perms::none);
    volume->Relock();
}

TEST_F(WriteBackTest, CreationDatesAreKeptInAnAttributeAndReadBack)
{
    fs::path path = NewWriteBackFolder("dates");
    std::ofstream(path / "a.txt") << "a";
    Mount(path);
    auto block = Read(2);
    std::array<uint8_t, 39> entry;
    std::memcpy(entry.data(), block.data() + 4 + 39, 39);
    // 14 March 1999, 10:30.
    uint16_t date = uint16_t(14 + 3 * 32 + 99 * 512);
    entry[24] = uint8_t(date);
    entry[25] = uint8_t(date >> 8);
    entry[26] = 30;
    entry[27] = 10;
    ASSERT_EQ(WriteEntry(1, entry), 0);
    volume->UnlockFolder();
    EXPECT_TRUE(PlatformFiles::GetAttribute((path / "a.txt").string(), "quenby.created"));
    volume->Relock();
    drive.EjectVolume();
    Mount(path);
    block = Read(2);
    EXPECT_EQ(block[4 + 39 + 24] | block[4 + 39 + 25] << 8, date);
    EXPECT_EQ(block[4 + 39 + 26], 30);
    EXPECT_EQ(block[4 + 39 + 27], 10);
}

TEST_F(WriteBackTest, RenamingTheVolumeMovesTheFolderWithinItsParent)
{
    fs::path path = NewWriteBackFolder("SHARE");
    Mount(path);
    int renames = 0;
    uint64_t token = NotificationCenter::Default().AddObserver("QNB_DD_DiskNotification", drive.Notifier(),
        [&](const Notification& n) { renames += n.userInfo.value("Reason").toInt() == 3; });
    auto header = Read(2);
    header[4] = 0xF0 | 5;
    std::memcpy(header.data() + 5, "GAMES", 5);
    EXPECT_EQ(volume->WriteBlock(2, header.data()), 0);
    NotificationCenter::Default().RemoveObserver(token);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_directory(path.parent_path() / "GAMES"));
    EXPECT_EQ(volume->GetFullPath(), (path.parent_path() / "GAMES").string());
    EXPECT_EQ(renames, 1);
    drive.EjectVolume();
    EXPECT_NE(fs::status(path.parent_path() / "GAMES").permissions() & fs::perms::owner_write, fs::perms::none);
}

TEST_F(WriteBackTest, UnsupportedStorageTypesAreRefused)
{
    Mount(NewWriteBackFolder("storage"));
    for (uint8_t storage : {0x4, 0xE, 0xF})
        EXPECT_EQ(WriteEntry(1, FileEntry("ODD", 0x06, 4000, 1, 0, kDefaultAccess, storage)), 11) << int(storage);
}

TEST_F(WriteBackTest, BytesAppendedBeforeTheNewEndIsWrittenAreKept)
{
    // ProDOS writes a file's data block before the directory entry that carries its new
    // end, so the block must reach the file whole.
    fs::path path = NewWriteBackFolder("append");
    std::ofstream(path / "log.txt") << std::string(100, 'a');
    Mount(path);
    auto block = Read(2);
    std::array<uint8_t, 39> entry;
    std::memcpy(entry.data(), block.data() + 4 + 39, 39);
    unsigned key = entry[17] | entry[18] << 8;
    auto data = Read(key);
    std::fill_n(data.begin() + 100, 100, uint8_t('b'));
    ASSERT_EQ(volume->WriteBlock(key, data.data()), 0);
    entry[21] = 200;
    ASSERT_EQ(WriteEntry(1, entry), 0);
    volume->UnlockFolder();
    EXPECT_EQ(FileText(path / "log.txt"), std::string(100, 'a') + std::string(100, 'b'));
    volume->Relock();

    // A rewritten block with no new end: the next directory write puts the length back.
    ASSERT_EQ(volume->WriteBlock(key, data.data()), 0);
    ASSERT_EQ(WriteEntry(1, entry), 0);
    volume->UnlockFolder();
    EXPECT_EQ(fs::file_size(path / "log.txt"), 200u);
    volume->Relock();
}

TEST_F(WriteBackTest, ALongChainOfWrittenDirectoryBlocksStopsAtABoundedDepth)
{
    Mount(NewWriteBackFolder("chain"));
    // Blocks 5000-9999 written first, each naming the next as its successor.
    for (unsigned b = 5000; b < 10000; ++b) {
        std::array<uint8_t, 512> data{};
        data[0] = uint8_t((b - 1) & 0xFF);
        data[1] = uint8_t((b - 1) >> 8);
        data[2] = uint8_t((b + 1) & 0xFF);
        data[3] = uint8_t((b + 1) >> 8);
        ASSERT_EQ(volume->WriteBlock(b, data.data()), 0);
    }
    auto last = Read(5);
    last[2] = 5000 & 0xFF;
    last[3] = 5000 >> 8;
    EXPECT_EQ(volume->WriteBlock(5, last.data()), 0);
    EXPECT_TRUE(dynamic_cast<QNBProDosDirectoryBlock*>(volume->FindBlock(5000)));
}

namespace {

using quenby::test::DiskFaults;

// Ways in which the host fails a write, and the errno the system log then names.
struct HostFault {
    const char* what;
    DiskFaults faults;
    int error;
    // The folder takes no new file: only a file that keeps its length is written, in place.
    bool refusesNewFiles = false;
};

const std::vector<HostFault>& HostFaults()
{
    static const std::vector<HostFault> faults = {
        {"ENOSPC at once", {.spaceLeft = 0}, ENOSPC},
        {"ENOSPC part-way", {.spaceLeft = 50}, ENOSPC},
        {"EIO part-way", {.failingFrom = 50}, EIO},
        {"a failed fsync", {.syncError = EIO}, EIO},
        {"a failed rename", {.renameError = EIO}, EIO},
        {"a folder that refuses new files", {.createError = EACCES}, EACCES, true},
        {"a folder that refuses new files, EIO part-way", {.createError = EACCES, .failingFrom = 50}, EIO, true},
    };
    return faults;
}

// ProDOS text ends lines with CR, the host's with LF.
std::vector<uint8_t> TextBytes(size_t size, char letter)
{
    std::vector<uint8_t> text(size, uint8_t(letter));
    for (size_t i = 9; i < size; i += 10)
        text[i] = '\r';
    return text;
}

std::vector<uint8_t> HostForm(std::vector<uint8_t> bytes, uint8_t type)
{
    if (type == 0x04)
        std::replace(bytes.begin(), bytes.end(), uint8_t('\r'), uint8_t('\n'));
    return bytes;
}

class HostFailureTest : public WriteBackTest {
protected:
    unsigned PositionOf(const std::string& name)
    {
        auto data = Read(2);
        for (unsigned p = 1; p < 13; ++p) {
            const uint8_t* e = data.data() + 4 + 39 * p;
            if ((e[0] >> 4) != 0 && std::string(reinterpret_cast<const char*>(e + 1), e[0] & 0x0F) == name)
                return p;
        }
        return 0;
    }
    std::array<uint8_t, 39> EntryAt(unsigned position)
    {
        auto data = Read(2);
        std::array<uint8_t, 39> entry;
        std::memcpy(entry.data(), data.data() + 4 + 39 * position, 39);
        return entry;
    }
    // The data blocks of an entry, as ProDOS finds them: the key block of a seedling, the
    // pointers of a sapling's index block.
    std::vector<uint16_t> DataBlocks(const std::array<uint8_t, 39>& entry)
    {
        const uint16_t key = uint16_t(entry[17] | entry[18] << 8);
        if ((entry[0] >> 4) == 1)
            return {key};
        std::vector<uint16_t> blocks;
        auto index = Read(key);
        for (unsigned i = 0; i < 256 && (index[i] | index[256 + i]); ++i)
            blocks.push_back(uint16_t(index[i] | index[256 + i] << 8));
        return blocks;
    }
    // The file as ProDOS reads it back through the volume; none without an entry. With
    // firstBlock, only what its first block holds of it.
    std::optional<std::vector<uint8_t>> ProDosView(const std::string& name, bool firstBlock = false)
    {
        unsigned position = PositionOf(name);
        if (!position)
            return std::nullopt;
        auto entry = EntryAt(position);
        std::vector<uint8_t> bytes;
        for (uint16_t block : DataBlocks(entry)) {
            auto data = Read(block);
            bytes.insert(bytes.end(), data.begin(), data.end());
        }
        const size_t eof = entry[21] | entry[22] << 8 | entry[23] << 16;
        bytes.resize(firstBlock ? std::min<size_t>(eof, 512) : eof);
        return bytes;
    }
    // Writes the file as BASIC.SYSTEM's SAVE has ProDOS write it (the order the volume
    // sees from ProDOS 8): a new file is created first, its key block and then its entry
    // with the end 0; then come the data blocks, those the file has first and new ones
    // after, the index block of a file of more than one block, and last the entry with
    // the new end, blocks and date. A file that shrinks keeps its storage type. Every
    // write before the last must succeed; the last one's result is returned.
    int Save(const std::string& name, uint8_t type, const std::vector<uint8_t>& bytes)
    {
        unsigned position = PositionOf(name);
        if (!position) {
            position = FreePosition();
            const uint16_t key = nextFree++;
            EXPECT_EQ(WriteKeyBlock(key, 0), 0) << name;
            EXPECT_EQ(WriteEntry(position, FileEntry(name, type, key, 0)), 0) << name << ": created";
        }
        auto entry = EntryAt(position);
        std::vector<uint16_t> blocks = DataBlocks(entry);
        const size_t count = std::max<size_t>(1, (bytes.size() + 511) / 512);
        while (blocks.size() < count)
            blocks.push_back(nextFree++);
        blocks.resize(count);
        for (size_t i = 0; i < count; ++i) {
            std::array<uint8_t, 512> data{};
            std::copy(bytes.begin() + std::min(bytes.size(), i * 512),
                      bytes.begin() + std::min(bytes.size(), i * 512 + 512), data.begin());
            EXPECT_EQ(volume->WriteBlock(blocks[i], data.data()), 0) << name << ": data block " << i;
        }
        uint8_t storage = entry[0] >> 4;
        uint16_t key = uint16_t(entry[17] | entry[18] << 8);
        if (count > 1 && storage == 1) {
            storage = 2;
            key = nextFree++;
        }
        if (storage == 2) {
            std::array<uint8_t, 512> index{};
            for (size_t i = 0; i < count; ++i) {
                index[i] = uint8_t(blocks[i]);
                index[256 + i] = uint8_t(blocks[i] >> 8);
            }
            EXPECT_EQ(volume->WriteBlock(key, index.data()), 0) << name << ": index block";
        }
        const unsigned used = unsigned(count) + (storage == 2 ? 1 : 0);
        entry[0] = uint8_t(storage << 4 | (entry[0] & 0x0F));
        entry[17] = uint8_t(key);
        entry[18] = uint8_t(key >> 8);
        entry[19] = uint8_t(used);
        entry[20] = uint8_t(used >> 8);
        entry[21] = uint8_t(bytes.size());
        entry[22] = uint8_t(bytes.size() >> 8);
        entry[23] = uint8_t(bytes.size() >> 16);
        // Modified 1 January 2024 at 10:mm, a minute on at each save.
        const uint16_t date = uint16_t(1 + 1 * 32 + 24 * 512);
        entry[33] = uint8_t(date);
        entry[34] = uint8_t(date >> 8);
        entry[35] = uint8_t(saves++ % 60);
        entry[36] = 10;
        return WriteEntry(position, entry);
    }
    // A new file whose entry comes with its data: the key block written full, then an
    // entry that already gives its end.
    int CreateWithData(const std::string& name, uint8_t type, const std::vector<uint8_t>& bytes)
    {
        const uint16_t key = nextFree++;
        std::array<uint8_t, 512> data{};
        std::copy(bytes.begin(), bytes.end(), data.begin());
        EXPECT_EQ(volume->WriteBlock(key, data.data()), 0) << name;
        return WriteEntry(FreePosition(), FileEntry(name, type, key, uint32_t(bytes.size())));
    }
    std::optional<std::vector<uint8_t>> HostFile(const fs::path& path)
    {
        volume->UnlockFolder();
        std::optional<std::vector<uint8_t>> bytes;
        if (fs::exists(path))
            bytes = quenby::test::ReadAll(path);
        volume->Relock();
        return bytes;
    }
    // The document ends with the machine's state and opens it again: the drive holds the
    // volume read back, reached through the drive from then on.
    void EndWithStateAndRestore()
    {
        AIIStream out;
        drive.Serialize(out);
        document->endedWithSavedState = true;
        drive.EjectVolume();
        document->endedWithSavedState = false;
        const auto bytes = out.GetContents();
        AIIStream in(bytes.data(), int(bytes.size()));
        in.AddFactory(&QNBStreamFactory::Shared());
        drive.Deserialize(in);
        volume = nullptr;
    }
    int HiddenFiles()
    {
        volume->UnlockFolder();
        const int count = quenby::test::HiddenFilesIn(folder);
        volume->Relock();
        return count;
    }

    uint16_t nextFree = 30000;
    int saves = 0;
};

} // namespace

// Whatever way the host fails, ProDOS hears of an I/O error at the entry that closes the
// file, the system log says what failed, and the file is as it was: a file replaced holds
// its old bytes, to the host and to ProDOS; a new file created first stays empty as ProDOS
// lists it; one whose entry came with its data leaves nothing. Nothing is left beside it,
// and the same save once the failure is over writes the whole new file.
TEST_F(HostFailureTest, AFileTheHostCannotWriteKeepsItsOldContentAndTheNextSaveWritesIt)
{
    struct Kind {
        const char* what;
        // The file's ProDOS bytes before; none: a new file.
        std::optional<std::vector<uint8_t>> before;
        std::vector<uint8_t> after;
        // A new file whose entry comes with its data.
        bool withData = false;
    };
    const std::vector<Kind> kinds = {
        {"a new file", std::nullopt, TextBytes(700, 'n')},
        {"a new file named with its data", std::nullopt, TextBytes(300, 'd'), true},
        {"a file that grows", TextBytes(100, 'o'), TextBytes(700, 'g')},
        {"a file that shrinks", TextBytes(700, 'o'), TextBytes(100, 's')},
        {"a file of the same length", TextBytes(300, 'o'), TextBytes(300, 'l')},
    };
    int number = 0;
    for (const HostFault& fault : HostFaults()) {
        for (const Kind& kind : kinds) {
            for (uint8_t type : {uint8_t(0x04), uint8_t(0x06)}) {
                const std::string label = std::string(kind.what) + (type == 0x04 ? " (text)" : " (binary)") +
                                          ", " + fault.what;
                const std::string name = "DOC";
                const fs::path path = NewWriteBackFolder("failure" + std::to_string(++number)) /
                                      (name + (type == 0x04 ? ".TXT" : ".BIN"));
                // Binary files are the text's bytes with the text's CR kept.
                if (kind.before)
                    quenby::test::WriteAll(path, HostForm(*kind.before, type));
                Mount(path.parent_path());
                quenby::test::SystemLogLines log;
                int result = 0;
                {
                    quenby::test::FailingDisk disk(fault.faults);
                    result = kind.withData ? CreateWithData(name, type, kind.after) : Save(name, type, kind.after);
                }
                const bool sameLength = kind.before && kind.before->size() == kind.after.size();
                const bool written = fault.refusesNewFiles && sameLength && fault.faults.failingFrom < 0;
                // Where no file is made beside it, a file that changes its length is not written at all.
                const int error = fault.refusesNewFiles && !sameLength ? EACCES : fault.error;
                if (written) {
                    EXPECT_EQ(result, 0) << label << ": rewritten in place";
                    EXPECT_EQ(HostFile(path), HostForm(kind.after, type)) << label;
                    EXPECT_TRUE(log.Lines().empty()) << label;
                } else {
                    EXPECT_EQ(result, 7) << label << ": an I/O error for ProDOS";
                    EXPECT_EQ(log.Lines(), std::vector<std::string>{LogLineFor(path, error)}) << label;
                    if (kind.before) {
                        EXPECT_EQ(HostFile(path), HostForm(*kind.before, type)) << label << ": the old file whole";
                        // The entry is the old one and the file's first block holds its old bytes again.
                        // (An index block ProDOS wrote for the new content keeps what it was told.)
                        std::vector<uint8_t> first(kind.before->begin(),
                                                   kind.before->begin() + std::min<size_t>(kind.before->size(), 512));
                        EXPECT_EQ(ProDosView(name, true), first) << label << ": ProDOS reads the old file";
                    } else if (kind.withData) {
                        EXPECT_EQ(HostFile(path), std::nullopt) << label << ": nothing left";
                        EXPECT_EQ(ProDosView(name), std::nullopt) << label;
                    } else {
                        EXPECT_EQ(HostFile(path), std::vector<uint8_t>()) << label << ": empty, as created";
                        EXPECT_EQ(ProDosView(name), std::vector<uint8_t>()) << label;
                    }
                }
                EXPECT_EQ(HiddenFiles(), 0) << label;

                // The failure over, the same save writes the whole new file.
                const int again = kind.withData && !written ? CreateWithData(name, type, kind.after)
                                                            : Save(name, type, kind.after);
                EXPECT_EQ(again, 0) << label << ": the next save";
                EXPECT_EQ(HostFile(path), HostForm(kind.after, type)) << label << ": the next save";
                EXPECT_EQ(ProDosView(name), kind.after) << label << ": the next save";
                drive.EjectVolume();
                EXPECT_EQ(quenby::test::ReadAll(path), HostForm(kind.after, type)) << label << ": after ejection";
                EXPECT_EQ(log.Lines().size(), written ? 0u : 1u) << label;
            }
        }
    }
}

// The boot blocks live in the folder's "_BOOT", rewritten whole for each block.
TEST_F(HostFailureTest, ABootBlockTheHostCannotWriteIsAnIOErrorAndLeavesBootAsItWas)
{
    struct Kind {
        const char* what;
        std::optional<std::vector<uint8_t>> before;
    };
    const Kind kinds[] = {
        {"no _BOOT", std::nullopt},
        {"a _BOOT of 1024 bytes", std::vector<uint8_t>(1024, 0xB0)},
        {"a short _BOOT", std::vector<uint8_t>(100, 0xB1)},
    };
    std::array<uint8_t, 512> block;
    block.fill(0x4C);
    int number = 0;
    for (const HostFault& fault : HostFaults()) {
        for (const Kind& kind : kinds) {
            const std::string label = std::string(kind.what) + ", " + fault.what;
            const fs::path path = NewWriteBackFolder("boot" + std::to_string(++number)) / "_BOOT";
            if (kind.before)
                quenby::test::WriteAll(path, *kind.before);
            std::vector<uint8_t> after = kind.before.value_or(std::vector<uint8_t>());
            after.resize(1024, 0);
            std::copy(block.begin(), block.end(), after.begin());
            Mount(path.parent_path());
            quenby::test::SystemLogLines log;
            int result = 0;
            {
                quenby::test::FailingDisk disk(fault.faults);
                result = volume->WriteBlock(0, block.data());
            }
            const bool sameLength = kind.before && kind.before->size() == 1024;
            if (fault.refusesNewFiles && sameLength && fault.faults.failingFrom < 0) {
                EXPECT_EQ(result, 0) << label << ": rewritten in place";
                EXPECT_EQ(HostFile(path), after) << label;
            } else {
                EXPECT_EQ(result, 7) << label;
                EXPECT_EQ(HostFile(path), kind.before) << label << ": as it was";
                const int error = fault.refusesNewFiles && !sameLength ? EACCES : fault.error;
                EXPECT_EQ(log.Lines(), std::vector<std::string>{LogLineFor(path, error)}) << label;
            }
            EXPECT_EQ(HiddenFiles(), 0) << label;
            EXPECT_EQ(volume->WriteBlock(0, block.data()), 0) << label << ": the next write";
            EXPECT_EQ(HostFile(path), after) << label << ": the next write";
            EXPECT_EQ(Read(0), block) << label;
            drive.EjectVolume();
        }
    }
}

// Blocks of a file that ProDOS has not closed since it wrote them are no part of the file
// until then; the ejection writes them within the file's end, and syncs the folder.
TEST_F(HostFailureTest, TheEjectionWritesWhatProDosWroteAndSaysWhenTheHostCannot)
{
    struct Case {
        const char* what;
        DiskFaults faults;
        bool endedWithSavedState = false;
        // The lines the ejection leaves, for the file and for the folder's sync.
        int fileError = 0;
        int syncError = 0;
    };
    const Case cases[] = {
        {"a host that works", {}},
        {"ENOSPC", {.spaceLeft = 0}, false, ENOSPC},
        {"a failed fsync", {.syncError = EIO}, false, EIO, EIO},
        {"a document that ends with its state", {}, true},
    };
    const std::vector<uint8_t> before = TextBytes(300, 'o');
    int number = 0;
    for (const Case& c : cases) {
        const fs::path path = NewWriteBackFolder("eject" + std::to_string(++number)) / "DOC.BIN";
        quenby::test::WriteAll(path, before);
        Mount(path.parent_path());
        const uint16_t key = DataBlocks(EntryAt(PositionOf("DOC")))[0];
        std::array<uint8_t, 512> data;
        data.fill('w');
        ASSERT_EQ(volume->WriteBlock(key, data.data()), 0) << c.what;
        EXPECT_EQ(HostFile(path), before) << c.what << ": not before ProDOS closes the file";
        EXPECT_EQ(Read(key), data) << c.what << ": ProDOS reads what it wrote";
        quenby::test::SystemLogLines log;
        document->endedWithSavedState = c.endedWithSavedState;
        {
            quenby::test::FailingDisk disk(c.faults);
            drive.EjectVolume();
        }
        document->endedWithSavedState = false;
        const bool written = !c.fileError && !c.endedWithSavedState;
        std::vector<std::string> lines;
        if (c.fileError)
            lines.push_back(LogLineFor(path, c.fileError));
        if (c.syncError)
            lines.push_back(LogLineFor(path.parent_path(), c.syncError));
        EXPECT_EQ(log.Lines(), lines) << c.what;
        if (c.endedWithSavedState) {
            chmod(path.parent_path().c_str(), 0755);
            PlatformFiles::RemoveAttribute(path.parent_path().string(), "quenby.immutable");
        }
        EXPECT_EQ(quenby::test::ReadAll(path), written ? std::vector<uint8_t>(300, 'w') : before) << c.what;
        EXPECT_EQ(quenby::test::HiddenFilesIn(path.parent_path()), 0) << c.what;
    }
}

// The end of a file that could not be written, written again without its data, never
// grows the file with bytes that did not arrive; nor after a state round trip. The saved
// state keeps what ProDOS wrote to a file it has not closed, and the host file waits.
TEST_F(HostFailureTest, AnEndWrittenAgainWithoutItsDataNeverGrowsTheFile)
{
    const std::vector<uint8_t> before = TextBytes(13, 'o');
    const fs::path path = NewWriteBackFolder("again") / "P2.BAS";
    quenby::test::WriteAll(path, before);
    Mount(path.parent_path());
    const unsigned position = PositionOf("P2");
    const auto oldEntry = EntryAt(position);
    const uint16_t key = DataBlocks(oldEntry)[0];
    {
        quenby::test::FailingDisk disk({.spaceLeft = 0});
        ASSERT_EQ(Save("P2", 0xFC, TextBytes(51, 'n')), 7);
    }
    auto newEntry = oldEntry;
    newEntry[21] = 51;
    EXPECT_EQ(WriteEntry(position, newEntry), 7) << "the bytes of the new end never arrived";
    EXPECT_EQ(HostFile(path), before);

    // What ProDOS writes now waits in the saved state, not in the host file.
    std::array<uint8_t, 512> data{};
    std::fill_n(data.begin(), 20, uint8_t('s'));
    ASSERT_EQ(volume->WriteBlock(key, data.data()), 0);
    EndWithStateAndRestore();
    EXPECT_EQ(quenby::test::ReadAll(path), before) << "the saved state kept the block";
    std::array<uint8_t, 512> back{};
    ASSERT_EQ(drive.ReadBlock(key, back.data()), 0);
    EXPECT_EQ(back, data) << "ProDOS reads what it wrote";
    std::array<uint8_t, 512> directory{};
    ASSERT_EQ(drive.ReadBlock(2, directory.data()), 0);
    newEntry[21] = 20;
    std::memcpy(directory.data() + 4 + 39 * position, newEntry.data(), newEntry.size());
    EXPECT_EQ(drive.WriteBlock(2, directory.data()), 0);
    EXPECT_EQ(quenby::test::ReadAll(path), std::vector<uint8_t>(20, 's'));
}

namespace {

// The orders in which ProDOS 8 (2.4.3, through BASIC.SYSTEM 1.7) writes a file it saves
// over an old one, as the volume sees them.
enum class SaveOrder {
    // SAVE: the data blocks, then the entry with the new end and, with a clock, the new
    // date; without one the date stays.
    Save,
    // BSAVE: the entry dated first (0 without a clock), then the data block, then the
    // directory block unchanged.
    BSave,
    // BSAVE of fewer bytes: the old data block written back as it was, the entry with the
    // smaller end (with a clock, a wild date that the next write mends), the entry dated,
    // the new data block, the directory unchanged.
    ShrinkingBSave,
};

// A clock's date, 2 March 2024, at 10:mm (ProDOS 8 Technical Reference Manual, B.4.2.2).
constexpr uint16_t kClockDate = uint16_t(2 + 3 * 32 + 24 * 512);

// Bytes that differ at every offset from another pattern's.
std::vector<uint8_t> Pattern(size_t size, uint8_t first)
{
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = uint8_t(first + i % 23);
    return bytes;
}

int64_t HostModified(const fs::path& path)
{
    struct stat info{};
    stat(path.c_str(), &info);
    return int64_t(info.st_mtime);
}

class HeldWriteTest : public HostFailureTest {
protected:
    // The seedling file `name` saved in that order; with a clock, dated kClockDate at
    // 10:minute. The result of the last write.
    int SaveInOrder(const std::string& name, SaveOrder order, const std::vector<uint8_t>& bytes, bool clock,
                    uint8_t minute)
    {
        const unsigned position = PositionOf(name);
        const auto entry = EntryAt(position);
        const uint16_t key = DataBlocks(entry)[0];
        std::array<uint8_t, 512> data{};
        std::copy(bytes.begin(), bytes.end(), data.begin());
        const auto ending = [&](std::array<uint8_t, 39> e) {
            e[21] = uint8_t(bytes.size());
            e[22] = uint8_t(bytes.size() >> 8);
            e[23] = 0;
            return e;
        };
        const auto dated = [&](std::array<uint8_t, 39> e) {
            const uint16_t date = clock ? kClockDate : 0;
            e[33] = uint8_t(date);
            e[34] = uint8_t(date >> 8);
            e[35] = clock ? minute : 0;
            e[36] = clock ? 10 : 0;
            return e;
        };
        switch (order) {
        case SaveOrder::Save:
            EXPECT_EQ(volume->WriteBlock(key, data.data()), 0);
            return WriteEntry(position, clock ? dated(ending(entry)) : ending(entry));
        case SaveOrder::BSave:
            EXPECT_EQ(WriteEntry(position, dated(entry)), 0);
            EXPECT_EQ(volume->WriteBlock(key, data.data()), 0);
            return volume->WriteBlock(2, Read(2).data());
        case SaveOrder::ShrinkingBSave: {
            EXPECT_EQ(volume->WriteBlock(key, Read(key).data()), 0);
            auto cut = ending(entry);
            if (clock) {
                const uint8_t wild[4] = {0x98, 0x01, 0x9B, 0x95};
                std::copy(wild, wild + 4, cut.begin() + 33);
            }
            EXPECT_EQ(WriteEntry(position, cut), 0);
            EXPECT_EQ(WriteEntry(position, dated(cut)), 0);
            EXPECT_EQ(volume->WriteBlock(key, data.data()), 0);
            return volume->WriteBlock(2, Read(2).data());
        }
        }
        return -1;
    }
    int64_t Modified(const fs::path& path)
    {
        volume->UnlockFolder();
        const int64_t seconds = HostModified(path);
        volume->Relock();
        return seconds;
    }
};

} // namespace

// What ProDOS writes into a file reaches the host file whole a moment after ProDOS is
// done, however it came (a save that changes the entry's end is written as the entry
// changes; one that does not, or cuts the file before its data comes, is held until
// ProDOS has been quiet for two seconds), and never as the old bytes cut to a new end.
// A held write the host refuses is kept and tried again, logged once and told once, in
// an alert that names the file and the reason; one that fails as the entry changes is an
// I/O error for ProDOS. A file rewritten in place and cut short is told as damaged and
// written whole later. A failed save leaves the file's time as it was; a save without a
// clock takes the time of the write, one with a clock its date.
TEST_F(HeldWriteTest, ASaveReachesTheHostWholeSoonAndAFailureIsKeptAndToldOnce)
{
    struct Kind {
        const char* what;
        SaveOrder order;
        uint8_t type;
        size_t before, after, next;
        bool clock;
    };
    const Kind kinds[] = {
        {"a SAVE of the same length without a clock", SaveOrder::Save, 0xFC, 300, 300, 300, false},
        {"a SAVE of the same length with a clock", SaveOrder::Save, 0xFC, 300, 300, 300, true},
        {"a BSAVE of the same length without a clock", SaveOrder::BSave, 0x06, 100, 100, 100, false},
        {"a BSAVE of the same length with a clock", SaveOrder::BSave, 0x06, 100, 100, 100, true},
        {"a shrinking BSAVE without a clock", SaveOrder::ShrinkingBSave, 0x06, 100, 70, 60, false},
        {"a shrinking BSAVE with a clock", SaveOrder::ShrinkingBSave, 0x06, 100, 70, 60, true},
        {"a growing SAVE", SaveOrder::Save, 0xFC, 100, 450, 480, false},
    };
    std::vector<HostFault> faults = HostFaults();
    faults.push_back({"a folder that refuses new files, the disk dying part-way",
                      {.createError = EACCES, .dyingAfter = 20}, EIO, true});
    const int64_t longAgo = 1590000000; // May 2020
    int number = 0;
    for (const HostFault& fault : faults) {
        for (const Kind& kind : kinds) {
            const std::string label = std::string(kind.what) + ", " + fault.what;
            const std::string name = "F" + std::to_string(++number);
            const fs::path path = NewWriteBackFolder("held" + std::to_string(number)) /
                                  (name + (kind.type == 0x06 ? ".BIN" : ".BAS"));
            const std::vector<uint8_t> old = Pattern(kind.before, 'a'), saved = Pattern(kind.after, 'A'),
                                       next = Pattern(kind.next, '0');
            quenby::test::WriteAll(path, old);
            const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(longAgo), 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
            Mount(path.parent_path());
            installed.alerts.Clear();
            quenby::test::SystemLogLines log;

            const bool held = !(kind.order == SaveOrder::Save && (kind.clock || kind.before != kind.after));
            const bool sameLength = kind.before == kind.after;
            const bool dying = fault.faults.dyingAfter != std::numeric_limits<uint64_t>::max();
            const bool inPlace = fault.refusesNewFiles && sameLength;
            const bool written = inPlace && fault.faults.failingFrom < 0 && !dying;
            const bool damaged = inPlace && dying;
            const int error = fault.refusesNewFiles && !sameLength ? EACCES : fault.error;
            // Kept to be written later, and told in an alert; otherwise, when it fails,
            // ProDOS hears of an I/O error and gives the save up.
            const bool kept = !written && (held || damaged);
            const std::vector<std::string> lines =
                written ? std::vector<std::string>()
                        : std::vector<std::string>{QNBHardDisk::FailureText({path.string(), error, damaged})};
            const std::vector<std::string> alerts =
                kept ? std::vector<std::string>{QNBHardDisk::FailureText({path.string(), error, damaged}) + " " +
                                                LocalizedText(damaged ? "DamagedFileKept" : "UnsavedChangesKept")}
                     : std::vector<std::string>();
            {
                quenby::test::FailingDisk disk(fault.faults);
                const int result = SaveInOrder(name, kind.order, saved, kind.clock, 1);
                EXPECT_EQ(result, kept || written ? 0 : 7) << label;
                if (held) {
                    EXPECT_EQ(HostFile(path), old) << label << ": held while ProDOS writes";
                }
                Tick(1);
                if (held && !damaged) {
                    EXPECT_EQ(HostFile(path), old) << label << ": held while ProDOS may go on";
                }
                Tick(1);
                if (written) {
                    EXPECT_EQ(HostFile(path), saved) << label << ": written in place";
                } else if (damaged) {
                    EXPECT_NE(HostFile(path), old) << label << ": damaged";
                    EXPECT_NE(HostFile(path), saved) << label << ": damaged";
                } else {
                    EXPECT_EQ(HostFile(path), old) << label << ": the old file whole";
                    EXPECT_EQ(Modified(path), longAgo) << label << ": the old file's time";
                }
                EXPECT_EQ(AlertTexts(), alerts) << label;
                EXPECT_EQ(log.Lines(), lines) << label;
                // Tried again at the half minute, and neither logged nor told again.
                Tick(40);
                EXPECT_EQ(AlertTexts(), alerts) << label << ": told once";
                EXPECT_EQ(log.Lines(), lines) << label << ": logged once";
                EXPECT_EQ(HiddenFiles(), 0) << label;
            }
            // The failure over, what was kept is written whole at the next try; a save
            // ProDOS heard fail is gone, and the file keeps its old content.
            const int64_t started = int64_t(time(nullptr));
            Tick(30);
            EXPECT_EQ(HostFile(path), kept || written ? saved : old) << label << ": after the failure";

            // The next save works as any other.
            EXPECT_EQ(SaveInOrder(name, kind.order, next, kind.clock, 2), 0) << label << ": the next save";
            Tick(2);
            EXPECT_EQ(HostFile(path), next) << label << ": the next save";
            EXPECT_EQ(ProDosView(name), next) << label << ": the next save";
            if (kind.clock) {
                EXPECT_EQ(Modified(path), HostDateFromProDos(kClockDate, 2, 10)) << label << ": ProDOS's date";
            } else {
                EXPECT_GE(Modified(path), started - 1) << label << ": the time of the write";
            }
            EXPECT_EQ(AlertTexts(), alerts) << label;
            drive.EjectVolume();
            EXPECT_EQ(quenby::test::ReadAll(path), next) << label << ": after ejection";
            EXPECT_EQ(log.Lines(), lines) << label;
            EXPECT_EQ(quenby::test::HiddenFilesIn(path.parent_path()), 0) << label;
        }
    }
}

// The held write waits while ProDOS goes on writing (the rest of a file, another file),
// but no longer than the diskettes' half minute.
TEST_F(HeldWriteTest, AHeldWriteWaitsForProDosToBeQuietButNoLongerThanHalfAMinute)
{
    const fs::path path = NewWriteBackFolder("quiet") / "B1.BIN";
    const std::vector<uint8_t> old = Pattern(100, 'a'), saved = Pattern(100, 'A');
    quenby::test::WriteAll(path, old);
    Mount(path.parent_path());
    ASSERT_EQ(SaveInOrder("B1", SaveOrder::BSave, saved, false, 0), 0);
    std::array<uint8_t, 512> elsewhere{};
    for (int second = 1; second < QNBProDosSharedDisk::kLatestTicks; ++second) {
        ASSERT_EQ(volume->WriteBlock(40000, elsewhere.data()), 0);
        Tick(1);
        ASSERT_EQ(HostFile(path), old) << second << " s";
    }
    ASSERT_EQ(volume->WriteBlock(40000, elsewhere.data()), 0);
    Tick(1);
    EXPECT_EQ(HostFile(path), saved) << "at the half minute";

    // Quiet: written in the second after two quiet ones.
    ASSERT_EQ(SaveInOrder("B1", SaveOrder::BSave, old, false, 0), 0);
    Tick(QNBProDosSharedDisk::kQuietTicks - 1);
    EXPECT_EQ(HostFile(path), saved);
    Tick(1);
    EXPECT_EQ(HostFile(path), old);
}

// Another program that changes a file while the folder is mounted (as root, or through a
// file it opened before) keeps its change. A file ProDOS never wrote is never written; one
// ProDOS saves after the change is refused instead of written over it: an I/O error at the
// close, or, held, an alert that names the file and the reason, and a failure the eject
// and quit questions list. One ProDOS saved before the change is not written again.
TEST_F(HeldWriteTest, AFileAnotherProgramChangedKeepsItsChange)
{
    enum class ProDos { Nothing, DatesAfter, SavesAfter, HoldsAfter, SavedBefore };
    enum class Change { Appended, Cut, Replaced };
    struct Kind {
        const char* what;
        ProDos prodos;
        Change change;
    };
    const Kind kinds[] = {
        {"never written by ProDOS, appended to", ProDos::Nothing, Change::Appended},
        {"never written by ProDOS, cut", ProDos::Nothing, Change::Cut},
        {"never written by ProDOS, replaced", ProDos::Nothing, Change::Replaced},
        {"appended to, then dated by ProDOS", ProDos::DatesAfter, Change::Appended},
        {"appended to, then saved by ProDOS", ProDos::SavesAfter, Change::Appended},
        {"cut, then saved by ProDOS and held", ProDos::HoldsAfter, Change::Cut},
        {"saved by ProDOS, then replaced", ProDos::SavedBefore, Change::Replaced},
    };
    const std::vector<uint8_t> old = Pattern(100, 'a'), host = Pattern(33, 'h');
    int number = 0;
    for (const Kind& kind : kinds) {
        const std::string name = "C" + std::to_string(++number);
        const fs::path path = NewWriteBackFolder("changed" + std::to_string(number)) / (name + ".BIN");
        quenby::test::WriteAll(path, old);
        // The other program's descriptor, opened before the mount.
        const int fd = open(path.c_str(), O_RDWR | O_APPEND);
        ASSERT_GE(fd, 0);
        Mount(path.parent_path());
        installed.alerts.Clear();
        quenby::test::SystemLogLines log;
        if (kind.prodos == ProDos::SavedBefore) {
            EXPECT_EQ(SaveInOrder(name, SaveOrder::Save, Pattern(150, 'P'), false, 0), 0) << kind.what;
            Tick(QNBProDosSharedDisk::kQuietTicks);
        }
        std::vector<uint8_t> changed;
        switch (kind.change) {
        case Change::Appended:
            ASSERT_EQ(write(fd, host.data(), host.size()), ssize_t(host.size()));
            changed = old;
            changed.insert(changed.end(), host.begin(), host.end());
            break;
        case Change::Cut:
            ASSERT_EQ(ftruncate(fd, 40), 0);
            changed.assign(old.begin(), old.begin() + 40);
            break;
        case Change::Replaced:
            volume->UnlockFolder();
            quenby::test::WriteAll(path.string() + ".new", host);
            fs::rename(path.string() + ".new", path);
            volume->Relock();
            changed = host;
            break;
        }
        close(fd);
        const std::string line = LogLineFor(path, ESTALE);
        std::vector<std::string> lines, alerts;
        if (kind.prodos == ProDos::DatesAfter) {
            auto entry = EntryAt(PositionOf(name));
            entry[33] = uint8_t(kClockDate);
            entry[34] = uint8_t(kClockDate >> 8);
            EXPECT_EQ(WriteEntry(PositionOf(name), entry), 0) << kind.what;
        } else if (kind.prodos == ProDos::SavesAfter) {
            EXPECT_EQ(SaveInOrder(name, SaveOrder::Save, Pattern(150, 'P'), false, 0), 7) << kind.what;
            lines = {line};
        } else if (kind.prodos == ProDos::HoldsAfter) {
            EXPECT_EQ(SaveInOrder(name, SaveOrder::BSave, Pattern(100, 'P'), false, 0), 0) << kind.what;
            lines = {line};
            alerts = {QNBHardDisk::FailureText({path.string(), ESTALE}) + " " +
                      LocalizedText("OtherProgramsChangeKept")};
        }
        Tick(QNBProDosSharedDisk::kLatestTicks);
        EXPECT_EQ(HostFile(path), changed) << kind.what;
        EXPECT_EQ(AlertTexts(), alerts) << kind.what;
        EXPECT_EQ(log.Lines(), lines) << kind.what;
        const std::vector<QNBWriteBackFailure> failures =
            kind.prodos == ProDos::HoldsAfter
                ? std::vector<QNBWriteBackFailure>{{.path = path.string(), .error = ESTALE, .keptInVolume = true}}
                : std::vector<QNBWriteBackFailure>{};
        EXPECT_EQ(drive.WriteBackVolume(), failures) << kind.what;
        drive.EjectVolume();
        EXPECT_EQ(quenby::test::ReadAll(path), changed) << kind.what << ": after the ejection";
        // As the alert says: mounted again, the folder shows the other program's file, and
        // ProDOS saves to it.
        Mount(path.parent_path());
        EXPECT_EQ(SaveInOrder(name, SaveOrder::Save, Pattern(150, 'Q'), false, 0), 0) << kind.what;
        EXPECT_EQ(quenby::test::ReadAll(path), Pattern(150, 'Q')) << kind.what << ": mounted again";
        drive.EjectVolume();
    }
}

// What waits for the host travels in the machine's state: the bytes of a block past the
// end ProDOS gave its file, an end given without its data, and the host file as the volume
// left it, so that another program's change made before the state was saved is kept.
TEST_F(HeldWriteTest, WhatWaitsForTheHostTravelsInTheState)
{
    const fs::path folderPath = NewWriteBackFolder("state");
    const fs::path grown = folderPath / "B1.BIN", changed = folderPath / "B2.BIN";
    const std::vector<uint8_t> old = Pattern(16, 'a');
    quenby::test::WriteAll(grown, old);
    quenby::test::WriteAll(changed, old);
    const int other = open(changed.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(other, 0);
    Mount(folderPath);
    const unsigned position = PositionOf("B1");
    auto entry = EntryAt(position);
    const uint16_t key = DataBlocks(entry)[0];
    // ProDOS fills the first block, then writes the entry with the old end and a new date
    // (as a file growing past one block does before its index block comes), then cuts it.
    std::array<uint8_t, 512> full;
    full.fill('A');
    ASSERT_EQ(volume->WriteBlock(key, full.data()), 0);
    entry[33] = uint8_t(kClockDate);
    entry[34] = uint8_t(kClockDate >> 8);
    ASSERT_EQ(WriteEntry(position, entry), 0);
    EXPECT_EQ(HostFile(grown), std::vector<uint8_t>(16, 'A'));
    entry[21] = 8;
    ASSERT_EQ(WriteEntry(position, entry), 0);
    // B2: a BSAVE held for the host, and another program's line in the file meanwhile.
    ASSERT_EQ(SaveInOrder("B2", SaveOrder::BSave, Pattern(16, 'P'), false, 0), 0);
    const std::string line = "THE HOST'S LINE\n";
    ASSERT_EQ(write(other, line.data(), line.size()), ssize_t(line.size()));
    close(other);
    std::vector<uint8_t> hostVersion = old;
    hostVersion.insert(hostVersion.end(), line.begin(), line.end());

    EndWithStateAndRestore();
    std::array<uint8_t, 512> back{};
    ASSERT_EQ(drive.ReadBlock(key, back.data()), 0);
    EXPECT_EQ(back, full) << "the whole block, as ProDOS wrote it";
    EXPECT_EQ(quenby::test::ReadAll(grown), std::vector<uint8_t>(16, 'A'));
    Tick(QNBProDosSharedDisk::kQuietTicks);
    EXPECT_EQ(quenby::test::ReadAll(grown), std::vector<uint8_t>(8, 'A')) << "the end given without data";
    EXPECT_EQ(quenby::test::ReadAll(changed), hostVersion) << "the other program's change";
    EXPECT_EQ(AlertTexts(), std::vector<std::string>{QNBHardDisk::FailureText({changed.string(), ESTALE}) + " " +
                                                     LocalizedText("OtherProgramsChangeKept")});
    // The end moved out over the bytes ProDOS wrote past it: they are the file's.
    std::array<uint8_t, 512> directory{};
    ASSERT_EQ(drive.ReadBlock(2, directory.data()), 0);
    directory[4 + 39 * position + 21] = 0;
    directory[4 + 39 * position + 22] = 2;
    ASSERT_EQ(drive.WriteBlock(2, directory.data()), 0);
    EXPECT_EQ(quenby::test::ReadAll(grown), std::vector<uint8_t>(512, 'A'));
    drive.EjectVolume();
    EXPECT_EQ(quenby::test::ReadAll(changed), hostVersion);
}

// ProDOS without a clock dates a new file 0: the host file keeps the time it was written,
// and the catalog made from the folder later lists that day, never 1 January 1970.
TEST_F(HeldWriteTest, ANewFileWithoutAClockTakesTheDayItWasWritten)
{
    Mount(NewWriteBackFolder("undated"));
    ASSERT_EQ(WriteKeyBlock(30000, 'u'), 0);
    ASSERT_EQ(WriteEntry(1, FileEntry("NEW", 0x06, 30000, 20)), 0);
    Tick(QNBProDosSharedDisk::kQuietTicks);
    drive.EjectVolume();
    Mount(folder);
    const auto entry = EntryAt(PositionOf("NEW"));
    uint8_t minute = 0, hour = 0;
    const uint16_t today = ProDosDate(int64_t(time(nullptr)), minute, hour);
    EXPECT_EQ(entry[24] | entry[25] << 8, today) << "created";
    EXPECT_EQ(entry[33] | entry[34] << 8, today) << "modified";
}

namespace {

class HeldWriteThreads : public HeldWriteTest {};

} // namespace

// ProDOS writes on the processor thread under the machine lock while the drive's timer
// writes back on the main thread, which takes the machine lock too: the host file ends
// with the last save, whole.
TEST_F(HeldWriteThreads, TheTimerWritesBackWhileTheProcessorSaves)
{
    const fs::path path = NewWriteBackFolder("threads") / "B1.BIN";
    quenby::test::WriteAll(path, Pattern(100, 'a'));
    Mount(path.parent_path());
    constexpr int kSaves = 200;
    std::atomic<bool> done{false};
    std::thread processor([&] {
        for (int save = 0; save < kSaves; ++save) {
            MachineLockGuard guard(lock);
            SaveInOrder("B1", SaveOrder::BSave, Pattern(100, uint8_t('A' + save % 20)), false, 0);
        }
        done = true;
    });
    while (!done)
        Tick(1);
    processor.join();
    Tick(QNBProDosSharedDisk::kQuietTicks);
    EXPECT_EQ(HostFile(path), Pattern(100, uint8_t('A' + (kSaves - 1) % 20)));
}
