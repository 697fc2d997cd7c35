#include "media/core/WozDiskImage.h"
#include "platform/DiskTypes.h"
#include "platform/PlatformFiles.h"
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/vistrel/DiskPictures.h"
#include "plugins/vistrel/DisketteCatalog.h"
#include "plugins/vistrel/DisketteDrawing.h"
#include "plugins/vistrel/QuickLookGenerator.h"
#include "tests/plugins/DiskImageBuilder.h"
#include "tests/plugins/TestCommands.h"
#include "tests/support/TestFiles.h"

#include <QGuiApplication>
#include <QImage>

#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sstream>

using namespace quenby::test;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The application the drawing needs, made by the first test that draws and ended after the
// last test: ending it lets fontconfig free its caches.
QGuiApplication* gApplication = nullptr;

void EnsureApplication()
{
    static int argc = 1;
    static char name[] = "plugins_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        gApplication = new QGuiApplication(argc, argv);
}

class ApplicationEnvironment : public ::testing::Environment {
public:
    void TearDown() override
    {
        delete gApplication;
        gApplication = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// A pixel of the diskette at the drawing's coordinates (origin lower left, y upward).
QColor PixelAt(const QImage& image, double x, double y, double scale = 1)
{
    return image.pixelColor(int(x * scale), int((600 - y) * scale));
}

std::optional<QImage> Thumbnail(const fs::path& path, double scale = 1)
{
    return GenerateThumbnailForURL(path.string(), ContentTypeForPath(path.string()), scale);
}

bool SameColor(const QColor& a, const QColor& b, int tolerance = 1)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

std::string Text(const QColor& color)
{
    std::ostringstream out;
    out << "(" << color.red() << ", " << color.green() << ", " << color.blue() << ", " << color.alpha() << ")";
    return out.str();
}

// The left edge of the sticker's border, halfway up the sticker.
constexpr double kBorderX = 12;
constexpr double kBorderY = 490;
// Inside the writable notch on the right edge.
constexpr double kNotchX = 594;
constexpr double kNotchY = 440;

std::vector<uint8_t> WozOfMaster(bool writeProtected, const std::optional<std::string>& title)
{
    std::vector<uint8_t> bytes = ReadAll(FindFixture("disks/dos33-system-master.woz"));
    WozDiskImage image(bytes);
    image.info->writeProtected = writeProtected;
    image.meta.reset();
    if (title) {
        image.meta = std::make_shared<WozImageMetaChunk>();
        image.meta->setTitle(*title);
    }
    return image.diskImage();
}


class VistrelTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureApplication(); }
};

} // namespace

TEST_F(VistrelTest, TheStickerIsColouredByTheFileSystem)
{
    Strings many;
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
        QColor color;
    } cases[] = {
        {"dos.dsk", DOSDisk({"HELLO"}), QColor(14, 156, 34)},
        {"prodos.po", SmallTree().bytes, QColor(207, 39, 28)},
        {"pascal.po", PascalImage("APPLE0", {"SYSTEM.PASCAL"}), QColor(0, 28, 180)},
        {"cpm.dsk", CPMImage({{0, "ZORK", "COM"}}), QColor(210, 210, 0)},
        {"game.nib", std::vector<uint8_t>(232960, 0xFF), QColor(128, 128, 128)},
        {"game.qnt", std::vector<uint8_t>(10, 0), QColor(128, 128, 128)},
    };
    for (const Case& c : cases) {
        auto image = Thumbnail(WriteFile(c.file, c.bytes));
        ASSERT_TRUE(image) << c.file;
        EXPECT_EQ(image->size(), QSize(600, 600));
        QColor border = PixelAt(*image, kBorderX, kBorderY);
        EXPECT_TRUE(SameColor(border, c.color)) << c.file << " " << Text(border);
        EXPECT_TRUE(SameColor(PixelAt(*image, 300, 490), QColor(237, 238, 219))) << c.file;
    }
}

TEST_F(VistrelTest, WriteProtectionShowsAsNotchTabOrNeither)
{
    QUENBY_REQUIRE_FIXTURE(woz, "disks/dos33-system-master.woz");
    fs::path writable = WriteFile("writable.dsk", DOSDisk({"HELLO"}));
    auto open = Thumbnail(writable);
    ASSERT_TRUE(open);
    EXPECT_EQ(PixelAt(*open, kNotchX, kNotchY).alpha(), 0);

    fs::path locked = WriteFile("locked.dsk", DOSDisk({"HELLO"}));
    ASSERT_TRUE(PlatformFiles::SetImmutable(locked.string(), true));
    auto tab = Thumbnail(locked);
    ASSERT_TRUE(tab);
    EXPECT_TRUE(SameColor(PixelAt(*tab, kNotchX, kNotchY), QColor(191, 191, 191))) << Text(PixelAt(*tab, kNotchX, kNotchY));

    // The WOZ image's own flag: the jacket stays whole and no tab is drawn, even on a locked file.
    fs::path protectedWoz = WriteFile("protected.woz", WozOfMaster(true, std::nullopt));
    ASSERT_TRUE(PlatformFiles::SetImmutable(protectedWoz.string(), true));
    auto neither = Thumbnail(protectedWoz);
    ASSERT_TRUE(neither);
    QColor jacket = PixelAt(*neither, kNotchX, kNotchY);
    EXPECT_EQ(jacket.alpha(), 255);
    EXPECT_LT(jacket.red(), 80) << Text(jacket);
}

TEST_F(VistrelTest, ScaleMultipliesEveryDimension)
{
    fs::path path = WriteFile("dos.dsk", DOSDisk({"HELLO"}));
    auto twice = Thumbnail(path, 2);
    ASSERT_TRUE(twice);
    EXPECT_EQ(twice->size(), QSize(1200, 1200));
    EXPECT_TRUE(SameColor(PixelAt(*twice, kBorderX, kBorderY, 2), QColor(14, 156, 34)));
    EXPECT_EQ(PixelAt(*twice, kNotchX, kNotchY, 2).alpha(), 0);
    auto preview = GeneratePreviewForURL(path.string(), kDiskTypeSectorImage, 2);
    ASSERT_TRUE(preview && preview->image);
    EXPECT_EQ(preview->image->size(), QSize(1240, 1240));
    // The preview's margin is 10 scaled on every side.
    EXPECT_TRUE(SameColor(preview->image->pixelColor(int((kBorderX + 10) * 2), int((600 - kBorderY + 10) * 2)),
                          QColor(14, 156, 34)));
}

TEST_F(VistrelTest, AFullStickerEndsWithAndMore)
{
    // "And more..." runs up the sticker's right end, from (575, 435).
    auto darkPixelsAtTheRightEnd = [](const QImage& image) {
        int dark = 0;
        for (int x = 563; x < 575; ++x)
            for (int y = 440; y < 520; ++y)
                dark += PixelAt(image, x, y).lightness() < 100;
        return dark;
    };
    Strings names;
    for (int i = 0; i < 80; ++i)
        names.push_back("PROGRAM NUMBER " + std::to_string(i));
    auto full = Thumbnail(WriteFile("full.dsk", DOSDisk(names)));
    auto few = Thumbnail(WriteFile("few.dsk", DOSDisk({"HELLO"})));
    ASSERT_TRUE(full && few);
    EXPECT_GT(darkPixelsAtTheRightEnd(*full), 20);
    EXPECT_EQ(darkPixelsAtTheRightEnd(*few), 0);
}

TEST_F(VistrelTest, ImagesWithoutAPictureGiveNothing)
{
    QUENBY_REQUIRE_FIXTURE(woz, "disks/dos33-system-master.woz");
    std::vector<uint8_t> oversizeWoz = ReadAll(woz);
    oversizeWoz.resize(1048576, 0);
    WozDiskImage undecodable;
    undecodable.addTrack(0.0f, 51200);
    undecodable.replaceTrackBits(0.0f, std::vector<uint8_t>(6400, 0xFF), 51200);
    std::string bplist = "bplist00";
    struct Case {
        const char* file;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"interface.nib", std::vector<uint8_t>(bplist.begin(), bplist.end())},
        {"oversize.nib", std::vector<uint8_t>(266241, 0xFF)},
        {"undecodable.woz", undecodable.diskImage()},
        {"oversize.woz", oversizeWoz},
        {"oversize.dsk", std::vector<uint8_t>(163841, 0)},
        {"odd.dsk", std::vector<uint8_t>(140000, 0)},
        {"bad-cpm.dsk", CPMImage({{0, "WH?T", "COM"}})},
        {"game.txt", DOSDisk({"HELLO"})},
    };
    for (const Case& c : cases) {
        fs::path path = WriteFile(c.file, c.bytes);
        EXPECT_FALSE(Thumbnail(path)) << c.file;
        EXPECT_FALSE(GeneratePreviewForURL(path.string(), ContentTypeForPath(path.string()), 1)) << c.file;
    }
}

TEST_F(VistrelTest, APoOfHardDiskSizeIsAHardDisk)
{
    std::vector<uint8_t> tenMegabytes(10 * 1024 * 1024, 0);
    fs::path path = WriteFile("big.po", tenMegabytes);
    auto thumbnail = GenerateThumbnailForURL(path.string(), kDiskTypeSectorImage, 0.5);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(*thumbnail, MakeThumbnailForHardDisk(GetHardDiskPicture(), 0.5));
    // A 140 KB ".po" is a diskette.
    auto diskette = Thumbnail(WriteFile("small.po", SmallTree().bytes));
    ASSERT_TRUE(diskette);
    EXPECT_TRUE(SameColor(PixelAt(*diskette, kBorderX, kBorderY), QColor(207, 39, 28)));
}

TEST_F(VistrelTest, DisketteLinesByFileSystem)
{
    std::string fileSystem;
    int state = -1;
    auto lines = GetDisketteFileNames(WriteFile("tree.po", SmallTree().bytes).string(), kDiskTypeSectorImage,
                                      fileSystem, state);
    ASSERT_TRUE(lines);
    EXPECT_EQ(fileSystem, kShownProDos);
    EXPECT_EQ(state, kDisketteWritable);
    // One level of subdirectories; a directory below that is named without being entered.
    EXPECT_EQ(*lines, (Strings{"tree", "/VOL", "/VOL/README.TXT", "/VOL/SUB", "/VOL/SUB/GAME.SYS", "/VOL/SUB/DEEP"}));
    EXPECT_EQ(MakeTextItemsToDisplay(*lines, fileSystem),
              (QStringList{"tree", "Volume: VOL", "README.TXT", "SUB", "SUB/GAME.SYS", "SUB/DEEP"}));
    EXPECT_EQ(MakeTextItemsToDisplay({"disk", "A\x01" "B  ", "   ", "C"}, kShownDOS33), (QStringList{"disk", "AB", "C"}));

    QUENBY_REQUIRE_FIXTURE(woz, "disks/dos33-system-master.woz");
    auto titled = GetDisketteFileNames(WriteFile("titled.woz", WozOfMaster(true, "Master Disk")).string(),
                                       kDiskTypeWozImage, fileSystem, state);
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->front(), "Master Disk");
    EXPECT_EQ((*titled)[1], "HELLO");
    EXPECT_EQ(fileSystem, kShownDOS33);
    EXPECT_EQ(state, kDisketteWozProtected);
}

TEST_F(VistrelTest, TheHardDiskPageIndentsByLevelAndEscapesNames)
{
    auto page = MakeHTMLContentForHD({"hard", "/VOL", "/VOL/A<B&C", "/VOL/SUB", "/VOL/SUB/\"Q\"\x07", "/VOL/SUB/DEEP",
                                      "/VOL/SUB/DEEP/X>Y", "/VOL/"});
    ASSERT_TRUE(page);
    EXPECT_EQ(*page, "<html><head><title>ProDOS harddisk contents</title></head><body bgcolor=black text=#00DD00>"
                     "<P>Volume: VOL</P><HR><P><PRE>\n"
                     "A&lt;B&amp;C\n"
                     "SUB\n"
                     "&nbsp;&nbsp;&nbsp;&nbsp;&quot;Q&quot;\n"
                     "&nbsp;&nbsp;&nbsp;&nbsp;DEEP\n"
                     "&nbsp;&nbsp;&nbsp;&nbsp;|&nbsp;&nbsp;&nbsp;X&gt;Y\n"
                     "</PRE></P></body></html>");
    EXPECT_FALSE(MakeHTMLContentForHD({"only a name"}));
    EXPECT_NE(MakeHTMLContentForHD({"hard", "/<VOL>"})->find("Volume: &lt;VOL&gt;"), std::string::npos);

    ProDosImage image(1600);
    image.WriteDirectory({2, 3, 4, 5}, 0xF, "HARD", {File("A<B", 0x04), Subdirectory("SUB", 10)});
    image.WriteDirectory({10}, 0xE, "SUB", {File("INNER", 0xFF)});
    fs::path path = WriteFile("hard.hdv", image.bytes);
    auto preview = GeneratePreviewForURL(path.string(), kDiskTypeHardDisk1, 1);
    ASSERT_TRUE(preview && preview->html);
    EXPECT_FALSE(preview->image);
    EXPECT_NE(preview->html->find("A&lt;B.TXT\nSUB\n&nbsp;&nbsp;&nbsp;&nbsp;INNER.SYS\n"), std::string::npos) << *preview->html;
}

TEST(VistrelThumbnailerFileTest, NamesOurMIMETypes)
{
    std::ifstream file(QUENBY_THUMBNAILER_FILE);
    std::string line, mimeTypes, exec;
    while (std::getline(file, line)) {
        if (line.rfind("MimeType=", 0) == 0)
            mimeTypes = line.substr(9);
        if (line.rfind("Exec=", 0) == 0)
            exec = line.substr(5);
    }
    std::set<std::string> listed;
    std::istringstream items(mimeTypes);
    for (std::string item; std::getline(items, item, ';');)
        if (!item.empty())
            listed.insert(item);
    std::set<std::string> ours;
    for (const char* type : {kDiskTypeSectorImage, kDiskTypeNibbleImage, kDiskTypeHalfTrackImage, kDiskTypeWozImage,
                             kDiskTypeHardDisk1, kDiskTypeHardDisk2})
        ours.insert(std::string("application/vnd.") + type);
    EXPECT_EQ(listed, ours);
    EXPECT_EQ(exec, "vistrel-thumbnailer -s %s %i %o");
}

TEST(VistrelThumbnailerCommandTest, WritesAThumbnailOfTheSizeAskedOrFailsSilently)
{
    fs::path input = WriteFile("disk.dsk", DOSDisk({"HELLO"}));
    fs::path output = TestTempDir() / "thumb.png";
    int status = 0;
    std::string command = std::string(QUENBY_VISTREL_THUMBNAILER) + " -s 256 " + Quoted(input.string()) + " " +
                          Quoted(output.string()) + " 2>&1";
    EXPECT_EQ(RunCommand(command, status), "");
    EXPECT_EQ(status, 0);
    QImage written(QString::fromStdString(output.string()));
    EXPECT_EQ(written.size(), QSize(256, 256));
    EXPECT_TRUE(SameColor(written.pixelColor(int(kBorderX * 256 / 600.0), int((600 - kBorderY) * 256 / 600.0)),
                          QColor(14, 156, 34), 3));

    fs::path hard = WriteFile("hard.hdv", std::vector<uint8_t>(819200, 0));
    fs::path page = TestTempDir() / "page.html";
    RunCommand(std::string(QUENBY_VISTREL_THUMBNAILER) + " --preview " + Quoted(hard.string()) + " " +
                   Quoted(page.string()),
               status);
    EXPECT_EQ(status, 1);  // no ProDOS volume on it: no page

    std::string bplist = "bplist00";
    fs::path nib = WriteFile("ui.nib", std::vector<uint8_t>(bplist.begin(), bplist.end()));
    fs::path none = TestTempDir() / "none.png";
    EXPECT_EQ(RunCommand(std::string(QUENBY_VISTREL_THUMBNAILER) + " -s 128 " + Quoted(nib.string()) + " " +
                             Quoted(none.string()) + " 2>&1",
                         status),
              "");
    EXPECT_EQ(status, 1);
    EXPECT_FALSE(fs::exists(none));
    RunCommand(std::string(QUENBY_VISTREL_THUMBNAILER) + " -s 0 a b 2>&1", status);
    EXPECT_EQ(status, 2);
}
