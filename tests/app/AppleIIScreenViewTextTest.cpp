// Screen text, the clipboard and pictures: the screen's lines through the language's table,
// styled text read back by unrtf, the edit commands on the clipboard, paste into the
// keyboard, scan lines over a picture, and LZW TIFF export.
#include "app/screen/AppleIIScreenView.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFileDialog>
#include <QMimeData>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/international/AIIBitmapConversions.h"
#include "app/text/RTFWriter.h"
#include "app/screen/QNBVideoImplementer.h"
#include "core/AIIVideoInfo.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
namespace fs = std::filesystem;

namespace {

// A whole frame of one colour.
class SolidFrame final : public AIIVideoInfo {
public:
    explicit SolidFrame(uint32_t rgbx) : pixels(size_t(kBufferSize))
    {
        for (size_t i = 0; i < pixels.size(); i += 4)
            std::memcpy(&pixels[i], &rgbx, 4);
    }
    std::unique_ptr<AIIVideoInfo> Clone() const override { return std::make_unique<SolidFrame>(*this); }
    void CopyChangedRects(const AIIVideoInfo&) override {}
    void CopyPixels(void* destination) const override { std::memcpy(destination, pixels.data(), pixels.size()); }
    int GetChangedRects(void* destination) const override
    {
        const int32_t all[4] = {0, 0, 560, 384};
        std::memcpy(destination, all, sizeof all);
        return 1;
    }
    const uint8_t* GetPixels() const override { return pixels.data(); }
    std::vector<uint8_t> pixels;
};

// Runs a command line and returns what it printed; empty when it could not run.
std::string Output(const std::string& command)
{
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

bool HaveProgram(const std::string& name) { return system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

// The screen of a 40-column machine: the rows given, then blank rows to 24.
std::vector<std::string> Screen(std::vector<std::string> rows)
{
    for (std::string& row : rows)
        row.resize(40, ' ');
    rows.resize(24, std::string(40, ' '));
    return rows;
}

struct TextWindow {
    explicit TextWindow(DocumentTestKit& kit) : document(kit.OpenFakeDocument())
    {
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        view = document->appleIIScreenView();
    }
    FakeComputer& computer() { return DocumentTestKit::Fake(*document); }
    std::shared_ptr<QNBDocument> document;
    AppleIIScreenView* view;
};

} // namespace

TEST(AppleIIScreenViewText, ScreenLinesAreStrippedAndOmittedOnRequest)
{
    DocumentTestKit kit;
    TextWindow window(kit);
    window.computer().screenText = {"HELLO" + std::string(35, ' '), std::string(40, ' '), "  X  "};
    const struct {
        bool strip, omit;
        std::vector<std::u16string> lines;
    } cases[] = {
        {true, false, {u"HELLO", u"", u"  X"}},
        {false, false, {u"HELLO" + std::u16string(35, u' '), std::u16string(40, u' '), u"  X  "}},
        {true, true, {u"HELLO", u"  X"}},
        {false, true, {u"HELLO" + std::u16string(35, u' '), u"  X  "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppleIIScreenView::screenTextLinesFor(&window.computer(), c.strip, c.omit, nullptr), c.lines)
            << c.strip << c.omit;
    EXPECT_EQ(AppleIIScreenView::makeScreenTextFor(&window.computer(), true, true, nullptr), u"HELLO\n  X\n");

    // Each byte becomes one character of the language.
    const QNBKeyboardTranslationTable greek{{QString::fromUtf8("Ω"), 64}};
    EXPECT_EQ(AppleIIScreenView::convertScreenTextToUnicode({"A@B"}, &greek), std::vector<std::u16string>{u"AΩB"});
}

TEST(AppleIIScreenViewText, StyledTextReadsBackAsTheScreenText)
{
    if (!HaveProgram("unrtf"))
        GTEST_SKIP() << "unrtf is not installed";
    DocumentTestKit kit;
    TextWindow window(kit);
    window.computer().screenText = Screen({"]PRINT \"{A}\\B\"", "{A}\\B", "]10 REM 50% OFF; X=Y*2", "]"});
    const std::string rtf = AppleIIScreenView::makeAttributedScreenTextFor(&window.computer(), true, false, nullptr);
    const fs::path file = quenby::test::TestTempDir() / "screen.rtf";
    std::ofstream(file, std::ios::binary) << rtf;
    const std::string text = Output("unrtf --quiet --text '" + file.string() + "'");
    // unrtf starts with a comment block of its own, lines of "#" and a rule of dashes.
    const std::string rule = "-----------------\n";
    const size_t body = text.find(rule);
    ASSERT_NE(body, std::string::npos) << text;
    std::u16string expected = AppleIIScreenView::makeScreenTextFor(&window.computer(), true, false, nullptr);
    EXPECT_EQ(text.substr(body + rule.size()), QString::fromStdU16String(expected).toStdString());
}

TEST(AppleIIScreenViewText, CharactersBeyondASCIIAreUnicodeEscapesWithAFallback)
{
    const std::string rtf = PlainTextAsRTF(u"ΑΒ\u0416 {}\\\n", "Menlo", 11);
    EXPECT_EQ(rtf,
              "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fmodern\\fcharset0 Menlo;}}\n"
              "\\f0\\fs22 \\u913?\\u914?\\u1046? \\{\\}\\\\\\par\n}");
    // Beyond U+7FFF the number is negative, as RTF's 16-bit signed form has it.
    EXPECT_NE(PlainTextAsRTF(u"\uF8FF", "Menlo", 11).find("\\u-1793?"), std::string::npos);
}

TEST(AppleIIScreenViewText, CopyAsTextPutsRTFAndPlainTextOfAllRowsOnTheClipboard)
{
    DocumentTestKit kit;
    TextWindow window(kit);
    window.computer().screenText = Screen({"]CATALOG   "});
    ASSERT_TRUE(window.view->canCopyAsText());
    window.view->OnCopyAsText();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_TRUE(data->hasFormat("text/rtf"));
    std::string plain = "]CATALOG\n";
    for (int row = 1; row < 24; ++row)
        plain += "\n";
    EXPECT_EQ(data->text().toStdString(), plain);

    // No text on the screen (graphics): nothing to copy as text.
    window.computer().screenText.clear();
    EXPECT_FALSE(window.view->canCopyAsText());
}

TEST(AppleIIScreenViewText, PasteTypesTheClipboardTextWithReturnsUnlessTheMachineIsPaused)
{
    DocumentTestKit kit;
    TextWindow window(kit);
    QGuiApplication::clipboard()->setText("print 1\n");
    ASSERT_TRUE(window.view->canPaste());
    window.view->paste();
    EXPECT_EQ(window.computer().Keyboard().pasted, u"print 1\r");
    // Lines copied from a text that ends them in CR LF: one Return each.
    window.computer().Keyboard().pasted.clear();
    QGuiApplication::clipboard()->setText("print 1\r\nprint 2\r\n");
    window.view->paste();
    EXPECT_EQ(window.computer().Keyboard().pasted, u"print 1\rprint 2\r");

    window.computer().frozen = true;
    EXPECT_FALSE(window.view->canPaste());
    window.computer().Keyboard().pasted.clear();
    window.view->paste();
    EXPECT_TRUE(window.computer().Keyboard().pasted.empty());
}

TEST(AppleIIScreenViewText, MassInputTranslatesThroughTheLanguageAndUpperCasesOnRequest)
{
    DocumentTestKit kit;
    TextWindow window(kit);
    std::u16string text = u"ab\nZ\u21E7Ω";
    window.document->massInputWithTranslate(text.data(), long(text.size()), true);
    // Without a table the Greek letter has no code and stays.
    EXPECT_EQ(window.computer().Keyboard().pasted, u"AB\rZ\u21E7Ω");
}

TEST(AppleIIScreenViewText, PicturesComeWithScanLinesOnEverySecondRowWhenTheyAreShown)
{
    DocumentTestKit kit;
    TextWindow window(kit);
    AppleIIScreenView& view = *window.view;
    EXPECT_FALSE(view.canCopy());
    EXPECT_FALSE(view.copyOfScreen());
    QNBVideoImplementer video(view);
    SolidFrame white(0xFFFFFFFF);
    video.NewFrame(&white);
    ASSERT_TRUE(view.canCopy());

    view.setShowScanlines(false);
    const QImage plain = *view.copyOfScreenAndScanlines();
    EXPECT_EQ(plain.size(), QSize(560, 384));
    EXPECT_EQ(QColor(plain.pixel(100, 0)), QColor(Qt::white));
    EXPECT_EQ(QColor(plain.pixel(100, 1)), QColor(Qt::white));

    view.setShowScanlines(true);
    const QImage lined = *view.copyOfScreenAndScanlines();
    for (int row : {0, 2, 190, 382})
        EXPECT_LT(qGray(lined.pixel(100, row)), 160) << row;
    for (int row : {1, 3, 191, 383})
        EXPECT_EQ(qGray(lined.pixel(100, row)), 255) << row;

    // The copy on the clipboard is the plain picture, as TIFF and as PNG.
    view.copy();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    QImage fromTIFF, fromPNG;
    EXPECT_TRUE(fromTIFF.loadFromData(data->data("image/tiff"), "TIFF"));
    EXPECT_TRUE(fromPNG.loadFromData(data->data("image/png"), "PNG"));
    EXPECT_EQ(fromTIFF.size(), QSize(560, 384));
    EXPECT_EQ(QColor(fromPNG.pixel(100, 0)), QColor(Qt::white));

    video.ClearScreen();
    EXPECT_FALSE(view.canCopy());
    EXPECT_FALSE(view.getTIFFRepOfScreen());
}

// A window whose screen shows one green frame, and that frame as a TIFF picture.
class AppleIIScreenViewExport : public testing::Test {
protected:
    void SetUp() override
    {
        video.NewFrame(&green);
        tiff = window.view->getTIFFRepOfScreen();
        ASSERT_TRUE(tiff);
    }

    DocumentTestKit kit;
    TextWindow window{kit};
    QNBVideoImplementer video{*window.view};
    SolidFrame green{0xFF00C000};
    std::optional<QByteArray> tiff;
};

TEST_F(AppleIIScreenViewExport, PicturesAreLZWTIFFAndOnlyWrittenOnesCount)
{

    const std::string first = AppleIIScreenView::suggestedExportName().toStdString();
    EXPECT_NE(first.find('1'), std::string::npos) << first;
    const fs::path path = quenby::test::TestTempDir() / "screen.tiff";
    ASSERT_TRUE(AppleIIScreenView::writeExportedPicture(window.view->window(), *tiff,
                                                        QString::fromStdString(path.string())));
    const std::string second = AppleIIScreenView::suggestedExportName().toStdString();
    EXPECT_NE(second.find('2'), std::string::npos) << second;

    if (!HaveProgram("tiffinfo"))
        GTEST_SKIP() << "tiffinfo is not installed";
    const std::string info = Output("tiffinfo '" + path.string() + "' 2>&1");
    EXPECT_NE(info.find("Image Width: 560 Image Length: 384"), std::string::npos) << info;
    EXPECT_NE(info.find("Compression Scheme: LZW"), std::string::npos) << info;
}

// A picture the host cannot write is named with the reason, does not count, and leaves an
// earlier picture of that name as it was.
TEST_F(AppleIIScreenViewExport, APictureThatCannotBeWrittenSaysWhyAndKeepsTheOldFile)
{
    const fs::path folder = quenby::test::TestTempDir() / "pictures";
    const fs::path path = folder / "screen.tiff";
    const std::string old = "an earlier picture";
    const std::string counted = AppleIIScreenView::suggestedExportName().toStdString();

    for (const quenby::test::DiskFaultOverFile& c : quenby::test::WholeFileFaultsOverNewAndExisting(100)) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (c.existing)
            std::ofstream(path, std::ios::binary) << old;
        kit.alerts.Clear();
        {
            quenby::test::FailingDisk disk(c.faults);
            EXPECT_FALSE(AppleIIScreenView::writeExportedPicture(window.view->window(), *tiff,
                                                                 QString::fromStdString(path.string())));
        }
        ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.style, AlertStyle::Critical);
        EXPECT_EQ(kit.alerts.Alerts()[0].request.text,
                  Format(LocalizedFormat("CantSaveFileErr"), path.string(), LocalizedFileErrorText(c.error)));
        EXPECT_EQ(kit.alerts.Alerts()[0].request.window, window.document->mainWindow());
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(folder))
            left.push_back(entry.path().filename().string());
        EXPECT_EQ(left, c.existing ? std::vector<std::string>{"screen.tiff"} : std::vector<std::string>{});
        if (c.existing) {
            EXPECT_EQ(quenby::test::ReadAll(path), std::vector<uint8_t>(old.begin(), old.end()));
        }
        EXPECT_EQ(AppleIIScreenView::suggestedExportName().toStdString(), counted);
    }
}

TEST_F(AppleIIScreenViewExport, AsksForAFileOverTheWindowAndWritesThePictureThere)
{
    const fs::path path = quenby::test::TestTempDir() / "exported.tiff";
    QString suggested;
    TestApplication::WhenModalWindowShows([&](QWidget* shown) {
        auto* panel = qobject_cast<QFileDialog*>(shown);
        ASSERT_TRUE(panel);
        EXPECT_EQ(panel->parentWidget(), window.view->window());
        suggested = panel->selectedFiles().value(0);
        // For people to look at: the panel as it asks.
        TestApplication::ProcessEventsUntil([&] { return panel->isVisible(); });
        fs::create_directories(QUENBY_TEST_PICTURES);
        panel->grab().save(QString::fromStdString((fs::path(QUENBY_TEST_PICTURES) / "export-screen-panel.png").string()));
        panel->selectFile(QString::fromStdString(path.string()));
        static_cast<QDialog*>(panel)->accept();
    });
    const QString name = AppleIIScreenView::suggestedExportName();
    window.view->onExportScreenPicture();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return fs::exists(path); }));
    EXPECT_TRUE(suggested.contains(name)) << suggested.toStdString();
    const QImage written(QString::fromStdString(path.string()));
    EXPECT_EQ(written.size(), QSize(560, 384));
    EXPECT_EQ(QColor(written.pixel(10, 10)), QColor(0, 0xC0, 0));

    // Either TIFF extension, in any case, keeps the name; a name of another type gets the
    // picture's own: TIFF data is never written as a PNG.
    const struct {
        const char* typed;
        const char* saved;
    } names[] = {
        {"pic1.tif", "pic1.tif"},   {"pic2.TIF", "pic2.TIF"},     {"pic3.tiff", "pic3.tiff"},
        {"pic4.TIFF", "pic4.TIFF"}, {"pic5.png", "pic5.png.tiff"}, {"pic6", "pic6.tiff"},
        {"pic7.tif.png", "pic7.tif.png.tiff"},
    };
    const fs::path folder = quenby::test::TestTempDir() / "names";
    fs::create_directories(folder);
    for (const auto& [typed, saved] : names) {
        TestApplication::WhenModalWindowShows([&](QWidget* shown) {
            auto* panel = qobject_cast<QFileDialog*>(shown);
            ASSERT_TRUE(panel);
            panel->selectFile(QString::fromStdString((folder / typed).string()));
            static_cast<QDialog*>(panel)->accept();
        });
        window.view->onExportScreenPicture();
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return fs::exists(folder / saved); }))
            << typed << " was not saved as " << saved;
        std::ifstream in(folder / saved, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        const std::string start(magic, 4);
        EXPECT_TRUE(start == std::string("II*\0", 4) || start == std::string("MM\0*", 4)) << saved << " is no TIFF file";
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), std::ssize(names))
        << "nothing else was written";
}

TEST(AppleIIScreenViewText, TheScreenBitmapForComparisonsIsFourBytesAPixelInRGBAOrder)
{
    DocumentTestKit kit;
    TextWindow window(kit);
    QNBVideoImplementer video(*window.view);
    SolidFrame frame(0xFF302010); // bytes 10 20 30 FF: red 0x10, green 0x20, blue 0x30
    video.NewFrame(&frame);
    const QImage bitmap = aiiCompatibleScreenBitmap(*window.view->copyOfScreen());
    ASSERT_EQ(bitmap.format(), QImage::Format_RGBA8888);
    EXPECT_EQ(bitmap.size(), QSize(560, 384));
    EXPECT_EQ(bitmap.bytesPerLine(), 560 * 4);
    const uchar* pixel = bitmap.constScanLine(383) + 559 * 4;
    EXPECT_EQ(std::vector<uchar>(pixel, pixel + 4), (std::vector<uchar>{0x10, 0x20, 0x30, 0xFF}));
    EXPECT_TRUE(aiiCompatibleScreenBitmap(QImage()).isNull());
}
