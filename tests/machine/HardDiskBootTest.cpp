// ProDOS on the block-device card: an enhanced IIe boots ProDOS 2.4.3 from a raw hard-disk
// image, from a 2IMG image made by Create, and from a host folder through our own boot
// loader; BASIC.SYSTEM runs and sees its files; a saved program survives a reboot.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <cctype>
#include <sstream>
#include <string>
#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <vector>

#include <gtest/gtest.h>

#include "cards/IAIIBlockDevice.h"
#include "media/QNBHDImage.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBHardDisk.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/SystemLogLines.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/TestFiles.h"

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;
namespace fs = std::filesystem;

namespace {

using quenby::test::ReadAll;

// Files of a ProDOS volume, read from the public on-disk format (ProDOS 8 Technical
// Reference Manual, appendix B): the volume directory from block 2, 39-byte entries, 13
// to a block; seedling, sapling and tree files through their index blocks, a zero pointer
// being a block never written (zeros). The blocks come from an image in memory or from
// any block source (a volume, a drive).
class ProDosImageReader {
public:
    using Block = std::array<uint8_t, 512>;
    explicit ProDosImageReader(std::function<Block(unsigned)> read) : mRead(std::move(read)) {}
    explicit ProDosImageReader(std::vector<uint8_t> image)
        : mRead([image = std::move(image)](unsigned block) {
              Block data{};
              if ((block + 1) * 512 <= image.size())
                  std::copy_n(image.begin() + block * 512, 512, data.begin());
              return data;
          })
    {
    }

    struct File {
        std::string name;
        uint8_t type = 0;
        uint16_t aux = 0;
        std::vector<uint8_t> data;
    };

    std::map<std::string, File> RootFiles() const
    {
        std::map<std::string, File> files;
        for (unsigned block = 2, first = 1; block != 0; first = 0) {
            const Block b = mRead(block);
            for (int i = first; i < 13; ++i) {
                const uint8_t* e = b.data() + 4 + 39 * i;
                int storage = e[0] >> 4;
                if (storage < 1 || storage > 3)
                    continue;
                File file;
                file.name.assign(reinterpret_cast<const char*>(e + 1), e[0] & 0x0F);
                file.type = e[16];
                file.aux = uint16_t(e[31] | e[32] << 8);
                uint32_t eof = e[21] | e[22] << 8 | e[23] << 16;
                unsigned key = e[17] | e[18] << 8;
                std::vector<unsigned> blocks;
                if (storage == 1) {
                    blocks.push_back(key);
                } else if (storage == 2) {
                    IndexBlocks(key, blocks);
                } else {
                    const Block master = mRead(key);
                    for (int m = 0; m < 128 && blocks.size() < (eof + 511) / 512; ++m) {
                        unsigned index = master[m] | master[256 + m] << 8;
                        if (index)
                            IndexBlocks(index, blocks);
                        else
                            blocks.insert(blocks.end(), 256, 0);
                    }
                }
                for (unsigned data : blocks) {
                    if (file.data.size() >= eof)
                        break;
                    const Block bytes = data ? mRead(data) : Block{};
                    file.data.insert(file.data.end(), bytes.begin(), bytes.end());
                }
                file.data.resize(eof);
                files[file.name] = file;
            }
            block = b[2] | b[3] << 8;
        }
        return files;
    }

private:
    void IndexBlocks(unsigned index, std::vector<unsigned>& blocks) const
    {
        const Block b = mRead(index);
        for (int i = 0; i < 256; ++i)
            blocks.push_back(b[i] | b[256 + i] << 8);
    }

    std::function<Block(unsigned)> mRead;
};

std::string Screen(HeadlessMachine& machine)
{
    std::string all;
    for (const std::string& line : machine.ScreenLines())
        all += line + "\n";
    return all;
}

std::unique_ptr<HeadlessMachine> Boot(const fs::path& rom, const fs::path& hd)
{
    Options options;
    options.model = 2;
    options.rom = rom.string();
    options.hd = hd.string();
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    EXPECT_TRUE(machine) << error;
    return machine;
}

// Runs until the screen shows text, at most `seconds` emulated seconds.
bool RunUntil(HeadlessMachine& machine, const std::string& text, double seconds)
{
    for (double done = 0; done < seconds; done += 0.5) {
        machine.Run(0.5);
        if (Screen(machine).find(text) != std::string::npos)
            return true;
    }
    return false;
}

// HOME typed and carried out: the last listing is gone from the screen. A listing read before
// the screen was cleared mixes two catalogs.
bool ClearScreen(HeadlessMachine& machine)
{
    machine.Type("HOME\r");
    for (double done = 0; done < 10; done += 0.1) {
        machine.Run(0.1);
        if (Screen(machine).find("BLOCKS FREE") == std::string::npos)
            return true;
    }
    return false;
}

// A line of CAT's listing: name, type, blocks.
bool CatalogLine(const std::string& screen, const std::string& name, const std::string& type, size_t blocks)
{
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string n, t, b;
        if (words >> n >> t >> b && n == name && t == type && b == std::to_string(blocks))
            return true;
    }
    return false;
}

// From the program selector to BASIC.SYSTEM's prompt.
void StartBasic(HeadlessMachine& machine)
{
    ASSERT_TRUE(RunUntil(machine, "BASIC.SYSTEM", 20)) << Screen(machine);
    machine.Type("B");
    machine.Run(0.5);
    machine.Type("B");
    machine.Run(0.5);
    machine.Type("\\r");
    ASSERT_TRUE(RunUntil(machine, "PRODOS BASIC", 10)) << Screen(machine);
}

void BootSaveAndRebootImage(const fs::path& rom, const fs::path& image)
{
    {
        auto machine = Boot(rom, image);
        ASSERT_TRUE(machine);
        StartBasic(*machine);
        machine->Type("CAT\\r");
        ASSERT_TRUE(RunUntil(*machine, "BLOCKS FREE", 5)) << Screen(*machine);
        EXPECT_NE(Screen(*machine).find("BASIC.SYSTEM"), std::string::npos) << Screen(*machine);
        machine->Type("10 PRINT \"SAVED\"\\rSAVE KEEPME\\r");
        machine->Run(3);
    }
    auto machine = Boot(rom, image);
    ASSERT_TRUE(machine);
    StartBasic(*machine);
    machine->Type("CAT\\r");
    ASSERT_TRUE(RunUntil(*machine, "BLOCKS FREE", 5)) << Screen(*machine);
    EXPECT_NE(Screen(*machine).find("KEEPME"), std::string::npos) << Screen(*machine);
    machine->Type("RUN KEEPME\\r");
    machine->Run(2);
    EXPECT_NE(Screen(*machine).find("SAVED"), std::string::npos) << Screen(*machine);
}

// A host folder with PRODOS and BASIC.SYSTEM (type $FF in user.prodos.FileType, BASIC.SYSTEM
// with its aux type $2000) and no "_BOOT".
void MakeBootableFolder(const fs::path& folder, std::map<std::string, ProDosImageReader::File>& files)
{
    fs::create_directory(folder);
    for (const char* name : {"PRODOS", "BASIC.SYSTEM"}) {
        const auto& file = files[name];
        fs::path path = folder / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data.data()), std::streamsize(file.data.size()));
        uint8_t type = 0xFF;
        ASSERT_EQ(setxattr(path.c_str(), "user.prodos.FileType", &type, 1, 0), 0);
    }
    uint8_t aux[2] = {0x00, 0x20};
    ASSERT_EQ(setxattr((folder / "BASIC.SYSTEM").c_str(), "user.prodos.AuxType", aux, 2, 0), 0);
}

// A bootable folder (above) of that name in the test's folder, from the ProDOS disk at source.
fs::path BootableFolder(const fs::path& source, const char* name)
{
    auto files = ProDosImageReader(ReadAll(source)).RootFiles();
    EXPECT_TRUE(files.count("PRODOS") && files.count("BASIC.SYSTEM"));
    const fs::path folder = quenby::test::TestTempDir() / name;
    MakeBootableFolder(folder, files);
    return folder;
}

// Name, type and blocks of every line of a CAT listing.
std::vector<std::string> CatalogRows(const std::string& screen)
{
    std::vector<std::string> rows;
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string name, type, blocks;
        if (words >> name >> type >> blocks && type.size() == 3 && std::isdigit(static_cast<unsigned char>(blocks[0])))
            rows.push_back(name + " " + type + " " + blocks);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
}

// The rows of the CAT listing on the screen once BASIC is back at its prompt below it, read
// twice a moment apart with the same rows: read as soon as "BLOCKS FREE" shows, the screen
// may be in the middle of scrolling, where the firmware copies it a line at a time and a
// row stands twice. None when the listing did not end within `seconds` emulated seconds.
std::optional<std::vector<std::string>> SettledListing(HeadlessMachine& machine, double seconds)
{
    std::optional<std::vector<std::string>> last;
    for (double done = 0; done < seconds; done += 0.1) {
        machine.Run(0.1);
        const std::string screen = Screen(machine);
        const size_t footer = screen.find("BLOCKS FREE");
        const bool prompt = footer != std::string::npos && screen.find("\n]", footer) != std::string::npos;
        std::optional<std::vector<std::string>> rows;
        if (prompt)
            rows = CatalogRows(screen);
        if (rows && rows == last)
            return rows;
        last = rows;
    }
    return std::nullopt;
}

std::optional<std::string> Attribute(const fs::path& path, const char* name)
{
    char value[64];
    ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    if (n < 0)
        return std::nullopt;
    return std::string(value, size_t(n));
}

std::string FileText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// An independent reader of the 2IMG header's public layout.
constexpr const char* kTwoImgCheck = R"(import struct, sys, os
data = open(sys.argv[1], 'rb').read()
magic, creator, hlen, ver, fmt, flags, blocks, off, dlen = struct.unpack('<4s4sHHIIIII', data[:32])
ok = (magic == b'2IMG' and hlen == 64 and ver == 1 and fmt == 1 and flags & 0x80000000 == 0
      and off >= 64 and dlen == blocks * 512 and off + dlen <= len(data))
print(magic, creator, hlen, ver, fmt, flags, blocks, off, dlen)
sys.exit(0 if ok else 1)
)";

} // namespace

TEST(HardDiskBootSlow, ProDosBootsFromARawImageAndKeepsASavedProgram)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    fs::path image = quenby::test::CopyFixture("disks/prodos-2.4.3.po", "prodos.hdv");
    BootSaveAndRebootImage(rom, image);
}

TEST(HardDiskBootSlow, ProDosBootsFromA2IMGImageMadeByCreate)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    std::vector<uint8_t> blocks = ReadAll(source);
    fs::path image = quenby::test::TestTempDir() / "prodos.2mg";
    {
        QNBHDImage created(image.string());
        ASSERT_EQ(created.Create(unsigned(blocks.size() / 512)), 0);
        for (unsigned b = 0; b < blocks.size() / 512; ++b)
            ASSERT_EQ(created.WriteBlock(b, blocks.data() + b * 512), 0);
    }
    fs::path script = quenby::test::TestTempDir() / "check2img.py";
    std::ofstream(script) << kTwoImgCheck;
    std::string command = "python3 " + script.string() + " " + image.string();
    EXPECT_EQ(std::system(command.c_str()), 0) << "the 2IMG header is not what the public layout says";
    BootSaveAndRebootImage(rom, image);
}

TEST(HardDiskBootSlow, AFolderWithoutBootBlocksBootsToBasicThroughOurLoader)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    auto files = ProDosImageReader(ReadAll(source)).RootFiles();
    ASSERT_TRUE(files.count("PRODOS") && files.count("BASIC.SYSTEM"));
    fs::path folder = quenby::test::TestTempDir() / "HOSTVOL";
    MakeBootableFolder(folder, files);
    std::ofstream(folder / "notes.txt") << "ONE\nTWO\n";
    const auto modeBefore = fs::status(folder).permissions();

    {
        auto machine = Boot(rom, folder);
        ASSERT_TRUE(machine);
        // The folder is locked while the volume is in the drive.
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::none);
        ASSERT_TRUE(RunUntil(*machine, "PRODOS BASIC", 20)) << Screen(*machine);
        machine->Type("CAT\\r");
        ASSERT_TRUE(RunUntil(*machine, "BLOCKS FREE", 5)) << Screen(*machine);
        std::string screen = Screen(*machine);
        EXPECT_NE(screen.find("/HOSTVOL"), std::string::npos) << screen;
        size_t basicBlocks = (files["BASIC.SYSTEM"].data.size() + 511) / 512 + 1;
        size_t prodosBlocks = (files["PRODOS"].data.size() + 511) / 512 + 1;
        EXPECT_TRUE(CatalogLine(screen, "BASIC.SYSTEM", "SYS", basicBlocks)) << screen;
        EXPECT_TRUE(CatalogLine(screen, "PRODOS", "SYS", prodosBlocks)) << screen;
        EXPECT_TRUE(CatalogLine(screen, "NOTES", "TXT", 1)) << screen;
        // A text file reads with CR line ends: two lines, as BASIC's reader sees them.
        machine->Type("10 D$=CHR$(4):PRINT D$\"OPEN NOTES\":PRINT D$\"READ NOTES\"\\r"
                      "20 INPUT A$:INPUT B$:PRINT D$\"CLOSE\":PRINT \"<\"A$\"><\"B$\">\"\\rRUN\\r");
        ASSERT_TRUE(RunUntil(*machine, "<ONE><TWO>", 5)) << Screen(*machine);
    }
    // Ejecting restores the folder's own permissions.
    EXPECT_EQ(fs::status(folder).permissions(), modeBefore);
}

TEST(HardDiskBootSlow, ProDosWritesReachTheHostFolderAndSurviveARemount)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    const fs::path folder = BootableFolder(source, "WORK");
    std::vector<std::string> before;
    {
        auto machine = Boot(rom, folder);
        ASSERT_TRUE(machine);
        ASSERT_TRUE(RunUntil(*machine, "PRODOS BASIC", 20)) << Screen(*machine);
        const char* commands[] = {
            "10 PRINT \"HI\"\r", "SAVE PROG\r", "BSAVE BYTES,A$300,L$20\r", "SAVE OLDNAME\r",
            "RENAME OLDNAME,NEWNAME\r", "SAVE GONE\r", "DELETE GONE\r", "SAVE LOCKED\r", "LOCK LOCKED\r",
            "SAVE UNLOCKED\r", "LOCK UNLOCKED\r", "UNLOCK UNLOCKED\r", "CREATE SUB\r",
            "NEW\r",
            "10 D$=CHR$(4):FOR I=1 TO 14:PRINT D$\"OPEN SUB/F\"I:PRINT D$\"CLOSE\":NEXT\r",
            "20 PRINT D$\"OPEN NOTE\":PRINT D$\"WRITE NOTE\":PRINT \"LINE ONE\":PRINT \"LINE TWO\"\r",
            "30 PRINT D$\"CLOSE\":PRINT \"DONE\"\r", "RUN\r",
        };
        std::string transcript;
        for (const char* command : commands) {
            machine->Type(command);
            machine->Run(1.5);
            transcript += Screen(*machine);
        }
        EXPECT_EQ(transcript.find("ERR"), std::string::npos) << transcript;
        ASSERT_TRUE(RunUntil(*machine, "DONE", 10)) << Screen(*machine);
        ASSERT_TRUE(ClearScreen(*machine)) << Screen(*machine);
        machine->Type("CAT\r");
        const std::optional<std::vector<std::string>> listed = SettledListing(*machine, 5);
        ASSERT_TRUE(listed) << Screen(*machine);
        before = *listed;
        EXPECT_EQ(Screen(*machine).find("ERR"), std::string::npos) << Screen(*machine);
    }
    EXPECT_TRUE(fs::is_regular_file(folder / "PROG.BAS"));
    EXPECT_EQ(Attribute(folder / "PROG.BAS", "user.prodos.AuxType"), std::string("\x01\x08", 2));
    EXPECT_EQ(fs::file_size(folder / "BYTES.BIN"), 32u);
    EXPECT_EQ(Attribute(folder / "BYTES.BIN", "user.prodos.AuxType"), std::string("\x00\x03", 2));
    EXPECT_TRUE(fs::is_regular_file(folder / "NEWNAME.BAS"));
    EXPECT_FALSE(fs::exists(folder / "OLDNAME.BAS"));
    EXPECT_FALSE(fs::exists(folder / "GONE.BAS"));
    EXPECT_TRUE(Attribute(folder / "LOCKED.BAS", "user.quenby.immutable").has_value());
    EXPECT_EQ(fs::status(folder / "LOCKED.BAS").permissions() & fs::perms::owner_write, fs::perms::none);
    EXPECT_FALSE(Attribute(folder / "UNLOCKED.BAS", "user.quenby.immutable").has_value());
    EXPECT_NE(fs::status(folder / "UNLOCKED.BAS").permissions() & fs::perms::owner_write, fs::perms::none);
    for (int i = 1; i <= 14; ++i)
        EXPECT_TRUE(fs::is_regular_file(folder / "SUB" / ("F" + std::to_string(i) + ".TXT"))) << i;
    EXPECT_EQ(FileText(folder / "NOTE.TXT"), "LINE ONE\nLINE TWO\n");
    bool trashed = false;
    for (const auto& item : fs::recursive_directory_iterator(std::getenv("HOME")))
        trashed = trashed || item.path().filename() == "GONE.BAS";
    EXPECT_TRUE(trashed) << "the deleted file went to the Trash";

    // Mounted again, the volume is rebuilt from the host folder and lists the same files.
    auto machine = Boot(rom, folder);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(RunUntil(*machine, "PRODOS BASIC", 20)) << Screen(*machine);
    machine->Type("CAT\r");
    EXPECT_EQ(SettledListing(*machine, 5), before) << Screen(*machine);
    EXPECT_EQ(before.size(), 9u) << Screen(*machine);
    ASSERT_TRUE(ClearScreen(*machine)) << Screen(*machine);
    machine->Type("CAT SUB\r");
    const std::optional<std::vector<std::string>> listedSub = SettledListing(*machine, 5);
    ASSERT_TRUE(listedSub) << Screen(*machine);
    const std::vector<std::string>& sub = *listedSub;
    EXPECT_EQ(sub.size(), 14u) << Screen(*machine);
    EXPECT_TRUE(std::find(sub.begin(), sub.end(), "F14 TXT 1") != sub.end()) << Screen(*machine);
}

TEST(HardDiskBootSlow, ADeleteThatNoTrashTakesIsAnIOErrorAndTheFileStays)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    const fs::path folder = BootableFolder(source, "KEEP");
    std::ofstream(folder / "NOTE.TXT") << "keep me\n";
    const std::string dataHome = std::getenv("XDG_DATA_HOME");
    auto machine = Boot(rom, folder);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(RunUntil(*machine, "PRODOS BASIC", 20)) << Screen(*machine);
    {
        // A data folder under a file: no trash can be made there, not even by root.
        const fs::path blocker = quenby::test::TestTempDir() / "blocker";
        std::ofstream(blocker) << "a file";
        quenby::test::ScopedVariable data("XDG_DATA_HOME", (blocker / "share").c_str());
        machine->Type("DELETE NOTE\r");
        ASSERT_TRUE(RunUntil(*machine, "I/O ERROR", 5)) << Screen(*machine);
        ASSERT_TRUE(ClearScreen(*machine)) << Screen(*machine);
        machine->Type("CAT\r");
        ASSERT_TRUE(RunUntil(*machine, "BLOCKS FREE", 5)) << Screen(*machine);
        EXPECT_TRUE(CatalogLine(Screen(*machine), "NOTE", "TXT", 1)) << Screen(*machine);
        EXPECT_EQ(FileText(folder / "NOTE.TXT"), "keep me\n");
    }
    // With a trash to take it, the same delete goes through.
    ASSERT_TRUE(ClearScreen(*machine)) << Screen(*machine);
    machine->Type("DELETE NOTE\rCAT\r");
    ASSERT_TRUE(RunUntil(*machine, "BLOCKS FREE", 5)) << Screen(*machine);
    EXPECT_EQ(Screen(*machine).find("ERR"), std::string::npos) << Screen(*machine);
    EXPECT_FALSE(CatalogLine(Screen(*machine), "NOTE", "TXT", 1)) << Screen(*machine);
    machine.reset();
    EXPECT_FALSE(fs::exists(folder / "NOTE.TXT"));
    EXPECT_EQ(FileText(fs::path(dataHome) / "Trash" / "files" / "NOTE.TXT"), "keep me\n");
}

// A SAVE over a program, while every write into the folder fails, is BASIC's I/O ERROR and
// leaves the old program whole; the system log says so; once the host writes again, the
// same SAVE writes the new program.
TEST(HardDiskBootSlow, ASaveTheHostCannotWriteIsAnIOErrorAndKeepsTheOldProgram)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    const fs::path folder = BootableFolder(source, "VOL");
    auto machine = Boot(rom, folder);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(RunUntil(*machine, "PRODOS BASIC", 20)) << Screen(*machine);
    machine->Type("10 PRINT \"OLD\"\rSAVE /VOL/P2\rHOME\r");
    machine->Run(3);
    const std::vector<uint8_t> old = ReadAll(folder / "P2.BAS");
    ASSERT_EQ(old.size(), 13u);

    const std::pair<quenby::test::DiskFaults, int> faults[] = {{{.spaceLeft = 0}, ENOSPC}, {{.failingFrom = 0}, EIO}};
    for (const auto& [fault, error] : faults) {
        quenby::test::SystemLogLines log;
        {
            quenby::test::FailingDisk disk(fault);
            machine->Type("NEW\r10 PRINT \"NEW\"\r20 PRINT \"AND TWO LINES\"\rSAVE /VOL/P2\r");
            EXPECT_TRUE(RunUntil(*machine, "I/O ERROR", 5)) << Screen(*machine);
        }
        EXPECT_EQ(ReadAll(folder / "P2.BAS"), old);
        // One line for the failed close, with its reason: ProDOS closing the file again
        // without its data is the same failure.
        EXPECT_EQ(log.Lines(), std::vector<std::string>{quenby::test::RefusedWriteBackLine(
                                   (folder / "P2.BAS").string(), error)});
        ASSERT_TRUE(ClearScreen(*machine)) << Screen(*machine);
    }

    machine->Type("SAVE /VOL/P2\rNEW\rRUN /VOL/P2\r");
    ASSERT_TRUE(RunUntil(*machine, "AND TWO LINES", 5)) << Screen(*machine);
    EXPECT_EQ(Screen(*machine).find("ERR"), std::string::npos) << Screen(*machine);
    const std::string saved = FileText(folder / "P2.BAS");
    EXPECT_NE(saved.find("AND TWO LINES"), std::string::npos);
    machine.reset();
    EXPECT_EQ(FileText(folder / "P2.BAS"), saved);
}

namespace {

// `10 PRINT "OLD"` as Applesoft keeps it, and the same line saying NEW: the same length.
const std::vector<uint8_t> kOldProgram = {0x0C, 0x08, 0x0A, 0x00, 0xBA, 0x22, 'O', 'L', 'D', 0x22, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kNewProgram = {0x0C, 0x08, 0x0A, 0x00, 0xBA, 0x22, 'N', 'E', 'W', 0x22, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kOldBytes = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P'};
const std::vector<uint8_t> kNewBytes = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
// What a shrinking BSAVE must never leave: the old bytes cut to the new end.
const std::vector<uint8_t> kCutBytes(kOldBytes.begin(), kOldBytes.begin() + 8);
// Over the program loaded from P2, the same program saying NEW; then eight new bytes saved
// over the sixteen of B1.
constexpr const char* kSaveSameLengthAndShrink =
    "LOAD /VOL/P2\r10 PRINT \"NEW\"\rSAVE /VOL/P2\rFOR I=0 TO 7:POKE 768+I,97+I:NEXT\rBSAVE /VOL/B1,A$300,L$8\r";

// A bootable folder VOL holding P2.BAS and B1.BIN as they were before.
fs::path FolderWithOldFiles(const fs::path& source)
{
    const fs::path folder = BootableFolder(source, "VOL");
    quenby::test::WriteAll(folder / "P2.BAS", kOldProgram);
    quenby::test::WriteAll(folder / "B1.BIN", kOldBytes);
    return folder;
}

std::optional<std::vector<uint8_t>> Bytes(const fs::path& path)
{
    std::error_code failure;
    if (!fs::exists(path, failure))
        return std::nullopt;
    return ReadAll(path);
}

} // namespace

// What ProDOS writes without a change of the entry that the volume acts on (a SAVE of the
// same length without a clock) and a BSAVE that cuts the file before its data comes both
// reach the host files a moment later, while the machine runs, and the cut file never
// holds the old bytes cut to the new end. A held write the host refuses is told once in an
// alert naming the file and the reason, makes quenby-headless say "cannot save" with the
// file, and is written once the host takes it. Files ProDOS dates 0 (no clock) keep the
// host's time of the write.
TEST(HardDiskBootSlowTiming, HeldWritesReachTheHostSoonAndOneTheHostRefusesIsToldAndKept)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    const fs::path folder = FolderWithOldFiles(source);
    const fs::path program = folder / "P2.BAS", bytes = folder / "B1.BIN";
    RecordingAlertPresenter alerts;
    AlertPresenters::Install(&alerts);
    auto machine = Boot(rom, folder);
    ASSERT_TRUE(machine);
    ASSERT_TRUE(RunUntil(*machine, "PRODOS BASIC", 20)) << Screen(*machine);
    const auto started = std::chrono::steady_clock::now();
    const auto hostSeconds = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    machine->Type(kSaveSameLengthAndShrink);
    bool cut = false;
    while (hostSeconds() < 30 && (Bytes(program) != kNewProgram || Bytes(bytes) != kNewBytes)) {
        machine->Run(0.5);
        cut = cut || Bytes(bytes) == kCutBytes;
    }
    EXPECT_EQ(Bytes(program), kNewProgram) << Screen(*machine);
    EXPECT_EQ(Bytes(bytes), kNewBytes) << Screen(*machine);
    EXPECT_FALSE(cut) << "the old bytes cut to the new end";
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0);
    EXPECT_GT(int64_t(info.st_mtime), int64_t(time(nullptr)) - 600) << "the time of the write";

    {
        quenby::test::SystemLogLines log;
        quenby::test::FailingDisk disk({.spaceLeft = 0});
        machine->Type("10 PRINT \"NEX\"\rSAVE /VOL/P2\r");
        const auto failed = std::chrono::steady_clock::now();
        while (alerts.Alerts().empty() &&
               std::chrono::duration<double>(std::chrono::steady_clock::now() - failed).count() < 30)
            machine->Run(0.5);
        ASSERT_EQ(alerts.Alerts().size(), 1u) << Screen(*machine);
        EXPECT_EQ(alerts.Alerts()[0].request.text,
                  QNBHardDisk::FailureText({program.string(), ENOSPC}) + " " + LocalizedText("UnsavedChangesKept"));
        EXPECT_EQ(Bytes(program), kNewProgram);
        std::string error;
        EXPECT_FALSE(machine->FlushDisks(error));
        EXPECT_EQ(error, "cannot save " + program.string() + ": No space left on device");
        EXPECT_EQ(log.Lines(), std::vector<std::string>{QNBHardDisk::FailureText({program.string(), ENOSPC})});
    }
    std::string error;
    EXPECT_TRUE(machine->FlushDisks(error)) << error;
    std::vector<uint8_t> saved = kNewProgram;
    saved[8] = 'X';
    EXPECT_EQ(Bytes(program), saved);
    EXPECT_EQ(alerts.Alerts().size(), 1u);
    machine.reset();
    AlertPresenters::Install(nullptr);
    EXPECT_EQ(Bytes(program), saved);
}

// quenby-headless killed (SIGKILL) a moment after a SAVE of the same length and a
// shrinking BSAVE: both files hold what ProDOS saved, whole, and nothing is left beside.
TEST(HardDiskBootSlowTiming, AProgramKilledAfterASaveLeavesTheSavedFilesWhole)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    const fs::path folder = FolderWithOldFiles(source);
    const fs::path program = folder / "P2.BAS", bytes = folder / "B1.BIN";
    quenby::test::ChildProcess headless;
    quenby::test::ChildProcess::Options options;
    options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}, {"SDL_AUDIODRIVER", "dummy"}};
    std::string typed = kSaveSameLengthAndShrink;
    for (size_t at = typed.find('\r'); at != std::string::npos; at = typed.find('\r', at))
        typed.replace(at, 1, "\\r");
    ASSERT_TRUE(headless.Start(QUENBY_HEADLESS,
                               {"--model", "2", "--rom", rom.string(), "--hd", folder.string(), "--seconds", "8",
                                "--type", typed, "--then", "100000"},
                               options));
    const auto started = std::chrono::steady_clock::now();
    bool cut = false;
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() < 60 &&
           headless.Running() && (Bytes(program) != kNewProgram || Bytes(bytes) != kNewBytes)) {
        headless.Wait(std::chrono::milliseconds(100));
        cut = cut || Bytes(bytes) == kCutBytes;
    }
    ASSERT_TRUE(headless.Running()) << headless.Err();
    headless.Signal(SIGKILL);
    EXPECT_TRUE(headless.Wait(std::chrono::seconds(10)));
    EXPECT_EQ(Bytes(program), kNewProgram) << headless.Err();
    EXPECT_EQ(Bytes(bytes), kNewBytes) << headless.Err();
    EXPECT_FALSE(cut) << "the old bytes cut to the new end";
    EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0);
}

namespace {

using Content = std::vector<uint8_t>;
using Block = ProDosImageReader::Block;

// The block device ProDOS is given: the folder volume's drive, with every block ProDOS
// writes kept as well in a plain block image, the disk that the same writes make. Every
// block ProDOS reads is compared with the disk's; what differs is noted.
class MirroredDrive : public IAIIBlockDevice {
public:
    explicit MirroredDrive(QNBHardDisk& drive) : mDrive(drive) {}
    // The disk starts as the volume is. The machine is frozen and locked.
    void TakeVolume()
    {
        for (unsigned block = 0; block < QNBProDosSharedDisk::kBlockCount; ++block) {
            Block data{};
            EXPECT_EQ(mDrive.ReadBlock(block, data.data()), 0) << block;
            if (data != Block{})
                mDisk[block] = data;
        }
    }
    Block Disk(unsigned block) const
    {
        const auto found = mDisk.find(block);
        return found == mDisk.end() ? Block{} : found->second;
    }
    // Used in the disk's volume bitmap (blocks 6-21, a set bit is a free block).
    bool IsUsed(unsigned block) const
    {
        return !((Disk(6 + block / 4096)[(block / 8) % 512] >> (7 - block % 8)) & 1);
    }
    int GetBlockCount(unsigned& count) override { return mDrive.GetBlockCount(count); }
    int ReadBlock(unsigned block, uint8_t* buffer) override
    {
        const int result = mDrive.ReadBlock(block, buffer);
        const Block disk = Disk(block);
        if (result != 0 || !std::equal(disk.begin(), disk.end(), buffer))
            differences.push_back("ProDOS read block " + std::to_string(block) + " (" + step + ")");
        return result;
    }
    int WriteBlock(unsigned block, const uint8_t* buffer) override
    {
        const int result = mDrive.WriteBlock(block, buffer);
        if (result == 0)
            std::copy_n(buffer, 512, mDisk[block].begin());
        else
            differences.push_back("the volume refused block " + std::to_string(block) + " (" + step + ")");
        return result;
    }
    bool IsWritable() override { return mDrive.IsWritable(); }
    bool IsFormattable() override { return mDrive.IsFormattable(); }
    bool IsOnline() override { return mDrive.IsOnline(); }
    bool IsWriteProtected() override { return mDrive.IsWriteProtected(); }
    void Serialize(AIIStream& stream) override { mDrive.Serialize(stream); }
    void Deserialize(AIIStream& stream) override { mDrive.Deserialize(stream); }

    std::vector<std::string> differences;
    std::string step = "booting";

private:
    QNBHardDisk& mDrive;
    std::map<unsigned, Block> mDisk;
};

// Every block in use on the disk reads the same from the folder volume, read with the
// machine frozen (ProDOS waits at a GET).
std::vector<std::string> UsedBlocksThatDiffer(HeadlessMachine& machine, const MirroredDrive& mirror)
{
    std::vector<std::string> differ;
    machine.Computer().Freeze(true);
    machine.Computer().Lock();
    for (unsigned block = 0; block < QNBProDosSharedDisk::kBlockCount; ++block) {
        if (!mirror.IsUsed(block))
            continue;
        Block data{};
        machine.HardDisk()->ReadBlock(block, data.data());
        if (data != mirror.Disk(block))
            differ.push_back("block " + std::to_string(block) + " (" + mirror.step + ")");
    }
    machine.Computer().Unlock();
    machine.Computer().Unfreeze(true);
    return differ;
}

// What BASIC does to the files, and what they then hold. The bytes BSAVE takes come from
// memory that the program fills at each write: byte a is (low byte of a) + (high byte of a)
// + the write's seed, and each 24 KB the program saves starts one page further on (from
// $2000 to $8500 at most, below BASIC.SYSTEM's buffers and strings).
struct FileOp {
    enum Kind { BSave, Append, WriteAt };
    int round;
    const char* file;
    Kind kind;
    int64_t offset; // BSAVE's B (-1: none, which makes the file that long) and WRITE's B
    uint32_t length;
    const char* text;
};

constexpr uint32_t kChunk = 24576;

uint8_t PatternByte(int seed, uint32_t chunk, uint32_t at)
{
    const uint32_t address = 0x2000 + chunk * 256 + at;
    return uint8_t((address & 0xFF) + (address >> 8) + uint32_t(seed));
}

void Apply(const FileOp& op, int seed, Content& content)
{
    const auto put = [&](uint64_t at, const Content& bytes) {
        if (content.size() < at + bytes.size())
            content.resize(at + bytes.size(), 0);
        std::copy(bytes.begin(), bytes.end(), content.begin() + long(at));
    };
    const std::string text = op.text ? op.text : "";
    Content line(text.begin(), text.end());
    line.push_back('\r');
    switch (op.kind) {
    case FileOp::BSave:
        for (uint32_t done = 0, chunk = 0; done < op.length; done += kChunk, ++chunk) {
            Content bytes(std::min(kChunk, op.length - done));
            for (uint32_t i = 0; i < bytes.size(); ++i)
                bytes[i] = PatternByte(seed, chunk, i);
            if (op.offset < 0 && done == 0)
                content.clear();
            put(uint64_t(op.offset < 0 ? 0 : op.offset) + done, bytes);
        }
        break;
    case FileOp::Append:
        put(content.size(), line);
        break;
    case FileOp::WriteAt:
        put(uint64_t(op.offset), line);
        break;
    }
}

// The BASIC statement for op: a line feed in its text is CHR$(10).
std::string Statement(const std::string& file, const FileOp& op, int seed)
{
    std::string text = "\"";
    for (const char* c = op.text ? op.text : ""; *c; ++c)
        text += *c == '\n' ? std::string("\"+CHR$(10)+\"") : std::string(1, *c);
    text += "\"";
    switch (op.kind) {
    case FileOp::BSave:
        return "F$=\"" + file + "\":L=" + std::to_string(op.length) + ":B=" + std::to_string(op.offset) +
               ":S=" + std::to_string(seed) + ":GOSUB 100";
    case FileOp::Append:
        return "F$=\"" + file + "\":X$=" + text + ":GOSUB 200";
    case FileOp::WriteAt:
        return "F$=\"" + file + "\":B=" + std::to_string(op.offset) + ":X$=" + text + ":GOSUB 300";
    }
    return {};
}

// Fills memory for a write of L bytes (the routine at $300, seed in $06, the page where it
// stops in $07), then saves it 24 KB at a time; APPEND and WRITE at a position.
constexpr const char* kRoutines =
    "1 D$=CHR$(4):FOR I=768 TO 798:READ V:POKE I,V:NEXT\r"
    "2 DATA 169,0,133,8,169,32,133,9,160,0,152,24,101,9,24,101,6,145,8,200,208,244,230,9,165,9,197,7,208,236,96\r"
    "3 GOTO 1010\r"
    "100 M=L:IF M>24576 THEN M=24576\r"
    "110 POKE 6,S:POKE 7,32+INT((M+255)/256)+INT((L-1)/24576):CALL 768:P=0:C=0\r"
    "120 N=L-P:IF N>24576 THEN N=24576\r"
    "130 A=8192+C*256:O=B+P:IF B<0 THEN O=P\r"
    "140 IF B<0 AND P=0 THEN PRINT D$\"BSAVE \"F$\",A\"A\",L\"N:GOTO 160\r"
    "150 PRINT D$\"BSAVE \"F$\",A\"A\",L\"N\",B\"O\r"
    "160 P=P+N:C=C+1:IF P<L THEN 120\r"
    "170 RETURN\r"
    "200 PRINT D$\"APPEND \"F$:PRINT D$\"WRITE \"F$:PRINT X$:PRINT D$\"CLOSE\":RETURN\r"
    "300 PRINT D$\"OPEN \"F$:PRINT D$\"WRITE \"F$\",B\"B:PRINT X$:PRINT D$\"CLOSE\":RETURN\r"
    "900 PRINT \"ROUND \"R\" DONE\":GET K$:RETURN\r";

} // namespace

// A folder volume keeps every file as a disk given the same block writes keeps it: ProDOS
// reads back what it wrote, in the run, from the host files after a remount, and the host
// files hold it (text with line feeds for returns where nothing is lost). The same steps
// run twice, on files of their own: one after the other (Q), and with the held write-back
// made after each round (W). Files present at the mount and made in the run
// grow across one block and 128 KB and shrink back; BSAVE writes past the end (a sparse
// file) and with B inside; APPEND and WRITE with B; a line feed written into text.
TEST(HardDiskBootSlow, AFolderVolumeKeepsEveryFileAsADiskGivenTheSameWritesKeepsIt)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    QUENBY_REQUIRE_FIXTURE(source, "disks/prodos-2.4.3.po");
    const FileOp ops[] = {
        {1, "H1", FileOp::BSave, -1, 511, nullptr},
        {1, "H2", FileOp::BSave, -1, 512, nullptr},
        {1, "H3", FileOp::BSave, -1, 513, nullptr},
        {1, "H4", FileOp::BSave, -1, 1536, nullptr},
        {1, "H5", FileOp::BSave, -1, 131072, nullptr},
        {1, "H6", FileOp::BSave, -1, 131073, nullptr},
        {1, "N1", FileOp::BSave, -1, 511, nullptr},
        {1, "S1", FileOp::BSave, 131072, 1536, nullptr},
        {1, "H7", FileOp::BSave, 131072, 1536, nullptr},
        {1, "H8", FileOp::BSave, 4096, 16, nullptr},
        {1, "G", FileOp::BSave, 384, 256, nullptr},
        {1, "T", FileOp::BSave, -1, 511, nullptr},
        {1, "L", FileOp::Append, 0, 0, "LINE 2"},
        {1, "C", FileOp::Append, 0, 0, "THREE"},
        {1, "X", FileOp::WriteAt, 0, 0, "FIRST"},
        {1, "F", FileOp::WriteAt, 0, 0, "A\nB"},
        {2, "N1", FileOp::BSave, -1, 513, nullptr},
        {2, "H1", FileOp::BSave, 511, 1, nullptr},
        {2, "H2", FileOp::BSave, 512, 1, nullptr},
        {2, "H3", FileOp::BSave, -1, 511, nullptr},
        {2, "G", FileOp::BSave, 1536, 256, nullptr},
        {2, "L", FileOp::WriteAt, 3, 0, "XY"},
        {2, "X", FileOp::Append, 0, 0, "SECOND"},
        {2, "F", FileOp::Append, 0, 0, "C"},
        {3, "N1", FileOp::BSave, -1, 131073, nullptr},
        {3, "H6", FileOp::BSave, -1, 1536, nullptr},
        {3, "S1", FileOp::BSave, 0, 16, nullptr},
        {4, "N1", FileOp::BSave, -1, 1536, nullptr},
        {4, "H5", FileOp::BSave, -1, 512, nullptr},
        {5, "N1", FileOp::BSave, -1, 511, nullptr},
    };
    constexpr int kRounds = 5;
    const fs::path folder = BootableFolder(source, "VOL");

    // The files as ProDOS has them (a text file's lines end in returns), and those that are
    // host files at the mount; the host keeps C's returns as they are.
    std::map<std::string, Content> files;
    std::map<std::string, uint8_t> types;
    std::set<std::string> keptAsWritten;
    for (const std::string group : {"Q", "W"}) {
        const std::string sixteen = "ABCDEFGHIJKLMNOP";
        for (const char* name : {"H1", "H2", "H3", "H4", "H5", "H6", "H7", "H8"})
            files[group + name] = Content(sixteen.begin(), sixteen.end());
        Content sapling(1536), tree(131073);
        for (size_t i = 0; i < tree.size(); ++i)
            tree[i] = uint8_t(i * 7 + i / 509);
        std::copy_n(tree.begin() + 1000, sapling.size(), sapling.begin());
        files[group + "G"] = sapling;
        files[group + "T"] = tree;
        for (const auto& [name, bytes] : files) {
            if (name.rfind(group, 0) == 0)
                quenby::test::WriteAll(folder / (name + ".BIN"), bytes);
        }
        const std::string line = "LINE 1\n", returns = "ONE\rTWO\r";
        quenby::test::WriteAll(folder / (group + "L.TXT"), Content(line.begin(), line.end()));
        quenby::test::WriteAll(folder / (group + "C.TXT"), Content(returns.begin(), returns.end()));
        files[group + "L"] = Content{'L', 'I', 'N', 'E', ' ', '1', '\r'};
        files[group + "C"] = Content(returns.begin(), returns.end());
        keptAsWritten.insert(group + "C");
    }

    // The program: the Q steps one after the other, then the W steps with a pause after each
    // round; the files' contents follow them.
    std::string program = kRoutines;
    int line = 1000, seed = 0;
    for (const std::string group : {"Q", "W"}) {
        for (int round = 1; round <= kRounds; ++round) {
            for (const FileOp& op : ops) {
                if (op.round != round)
                    continue;
                ++seed;
                const std::string name = group + op.file;
                Apply(op, seed, files[name]);
                types[name] = op.kind == FileOp::BSave ? 0x06 : 0x04;
                program += std::to_string(line += 10) + " " + Statement(name, op, seed) + "\r";
            }
            if (group == "W")
                program += std::to_string(line += 10) + " R=" + std::to_string(round) + ":GOSUB 900\r";
        }
    }
    program += std::to_string(line += 10) + " PRINT \"ALL DONE\"\rRUN\r";

    std::optional<MirroredDrive> mirror; // outlives the machine, which reaches it to the end
    auto machine = Boot(rom, folder);
    ASSERT_TRUE(machine);
    machine->Computer().Freeze(true);
    machine->Computer().Lock();
    mirror.emplace(*machine->HardDisk());
    mirror->TakeVolume();
    machine->Computer().Unlock();
    ASSERT_TRUE(machine->Computer().AttachBlockDevice(&*mirror, 7, 1));
    machine->Computer().Unfreeze(true);
    ASSERT_TRUE(RunUntil(*machine, "PRODOS BASIC", 20)) << Screen(*machine);
    // The processor thread reads and adds to the mirror's notes under the machine lock.
    const auto noted = [&](const std::string& step) {
        machine->Computer().Lock();
        mirror->step = step;
        const std::vector<std::string> differences = mirror->differences;
        machine->Computer().Unlock();
        return differences;
    };
    noted("the Q steps");
    machine->Type(program);
    for (int round = 1; round <= kRounds; ++round) {
        const std::string done = "ROUND " + std::to_string(round) + " DONE";
        ASSERT_TRUE(RunUntil(*machine, done, 120)) << Screen(*machine);
        noted("W round " + std::to_string(round));
        // The held write-back, as the timer makes it once ProDOS is quiet.
        EXPECT_TRUE(machine->HardDisk()->WriteBackVolume().empty());
        EXPECT_EQ(UsedBlocksThatDiffer(*machine, *mirror), std::vector<std::string>()) << done;
        machine->Type("X");
    }
    ASSERT_TRUE(RunUntil(*machine, "ALL DONE", 60)) << Screen(*machine);
    const std::vector<std::string> differences = noted("the end");
    EXPECT_EQ(Screen(*machine).find("ERR"), std::string::npos) << Screen(*machine);
    EXPECT_EQ(UsedBlocksThatDiffer(*machine, *mirror), std::vector<std::string>());
    EXPECT_EQ(differences, std::vector<std::string>());

    // The disk the same writes made holds what the steps say.
    const auto onDisk = ProDosImageReader([&](unsigned block) { return mirror->Disk(block); }).RootFiles();
    for (const auto& [name, bytes] : files) {
        ASSERT_TRUE(onDisk.count(name)) << name;
        EXPECT_EQ(onDisk.at(name).data, bytes) << name << " on the disk";
    }
    std::string error;
    EXPECT_TRUE(machine->FlushDisks(error)) << error;
    machine.reset();

    // The host files, and ProDOS's files when the folder is mounted again.
    QNBProDosSharedDisk remounted(folder.string());
    remounted.Open();
    const auto again = ProDosImageReader([&](unsigned block) {
                           Block data{};
                           EXPECT_EQ(remounted.ReadBlock(block, data.data()), 0) << block;
                           return data;
                       }).RootFiles();
    for (const auto& [name, bytes] : files) {
        const bool text = types.at(name) == 0x04;
        Content host = bytes;
        if (text && !keptAsWritten.count(name) && std::find(host.begin(), host.end(), '\n') == host.end())
            std::replace(host.begin(), host.end(), uint8_t('\r'), uint8_t('\n'));
        EXPECT_EQ(ReadAll(folder / (name + (text ? ".TXT" : ".BIN"))), host) << name << " on the host";
        ASSERT_TRUE(again.count(name)) << name;
        EXPECT_EQ(again.at(name).data, bytes) << name << " mounted again";
    }
    EXPECT_EQ(quenby::test::HiddenFilesIn(folder), 0);
}
