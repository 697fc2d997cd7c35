// quenby-print-render, and through it the dot-matrix emulations on real printer streams:
// Ghostscript's printer devices turn our own PostScript pages into byte streams (for the
// Epson FX-80: epson, 8-pin, 240 by 72 dots per inch, and eps9high, 8 pins in three
// interleaved passes, 240 by 216; for the ImageWriter II: iwlo, 160 by 72, iwhi, 160 by 144
// in two passes, and appledmp, 120 by 72); each PDF page the emulation makes from them must
// look like Ghostscript's own picture of the page.
#include "tools/PrintRender.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>

#include "app/configuration/QNBPrinterDefaults.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "core/AIIRGBValue.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using quenby::test::RunCommand;
using quenby::test::SourceDir;
using quenby::test::TestTempDir;

namespace {

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

bool Have(const char* tools)
{
    return ExitStatus(RunCommand(std::string("command -v ") + tools + " >/dev/null 2>&1")) == 0;
}

// The pictures of a file's pages, named prefix-1.png, prefix-2.png …, in page order.
std::vector<QImage> Pages(const fs::path& folder, const std::string& prefix)
{
    std::vector<QImage> pages;
    for (int page = 1;; ++page) {
        const fs::path path = folder / (prefix + "-" + std::to_string(page) + ".png");
        if (!fs::exists(path))
            return pages;
        pages.push_back(QImage(QString::fromStdString(path.string())).convertToFormat(QImage::Format_Grayscale8));
    }
}

// The mean grey of square cells `cell` pixels wide, cells across by down, from (x, y);
// outside the picture is white paper.
std::vector<double> Cells(const QImage& image, int x0, int y0, int cell, int across, int down)
{
    std::vector<double> cells;
    for (int row = 0; row < down; ++row)
        for (int column = 0; column < across; ++column) {
            double sum = 0;
            for (int y = y0 + row * cell; y < y0 + (row + 1) * cell; ++y)
                for (int x = x0 + column * cell; x < x0 + (column + 1) * cell; ++x)
                    sum += image.rect().contains(x, y) ? image.constScanLine(y)[x] : 255;
            cells.push_back(sum / (cell * cell));
        }
    return cells;
}

double Correlation(const std::vector<double>& a, const std::vector<double>& b)
{
    double meanA = 0, meanB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        meanA += a[i] / double(a.size());
        meanB += b[i] / double(b.size());
    }
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

bool Blank(const QImage& page)
{
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (page.constScanLine(y)[x] < 128)
                return false;
    return true;
}

// Where a Ghostscript printer device puts the first dot of its stream on its picture of
// the page: its hardware margins, left and top, in points.
bool DeviceOrigin(const std::string& device, double& left, double& top)
{
    std::string output;
    const int status = RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + device +
                                      " -sOutputFile=/dev/null -c 'currentpagedevice /.HWMargins get {=} forall'",
                                  &output);
    std::istringstream margins(output);
    double right, bottom;
    return ExitStatus(status) == 0 && bool(margins >> left >> bottom >> right >> top);
}

// How a device's stream stands on the paper: each page may begin with a line feed before
// its first dots (1/6 inch at power-on, `laterLeadIn` inch on the following pages), and
// with `blankFormsBetween` it may feed a whole form and then send a form feed, which a
// printer standing at the top of a form takes to the next one.
struct StreamLayout {
    double firstLeadIn;
    double laterLeadIn;
    bool blankFormsBetween;
};

// Prints our test pages through Ghostscript's devices and a printer emulation, and compares
// each printed page with Ghostscript's picture of the page. Pages the emulation leaves
// blank are not counted where the layout allows them; otherwise each page but the last is
// printed on, as the pages are.
void ExpectStreamsPrintAsTheirPages(int printerType, const char* modelName, const QNBDeviceOptions& options,
                                    std::initializer_list<const char*> devices, const StreamLayout& layout)
{
    // Pictures at 60 dots per inch, compared in cells of 1/10 inch over the 8-inch print
    // line and the form below the device's top margin.
    constexpr int kResolution = 60;
    constexpr int kCell = 6;
    constexpr int kAcross = 80;
    const fs::path folder = TestTempDir();
    for (const char* device : devices) {
        double left = 0, top = 0;
        ASSERT_TRUE(DeviceOrigin(device, left, top)) << device;
        for (const char* name : {"text", "rules", "fills"}) {
            const std::string what = std::string(name) + " through " + device;
            const fs::path page = SourceDir() / "tests/printers/pages" / (std::string(name) + ".ps");
            const fs::path stream = folder / (std::string(name) + "." + device);
            ASSERT_EQ(ExitStatus(RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=" + std::string(device) +
                                            " -sOutputFile=" + Quoted(stream) + " " + Quoted(page))),
                      0)
                << what;
            const fs::path pdf = folder / (std::string(name) + "-" + device + ".pdf");
            int pages = 0;
            std::string error;
            ASSERT_TRUE(quenby::printrender::RenderPrintStream(printerType, modelName, options,
                                                               quenby::test::ReadAll(stream), pdf.string(), pages,
                                                               error))
                << what << ": " << error;

            const std::string printed = std::string(name) + "-" + device + "-printed";
            const std::string reference = std::string(name) + "-" + device + "-reference";
            ASSERT_EQ(ExitStatus(RunCommand("pdftoppm -r " + std::to_string(kResolution) + " -gray -png " +
                                            Quoted(pdf) + " " + Quoted(folder / printed))),
                      0);
            ASSERT_EQ(ExitStatus(RunCommand("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=pnggray -r" +
                                            std::to_string(kResolution) + " -sOutputFile=" +
                                            Quoted(folder / (reference + "-%d.png")) + " " + Quoted(page))),
                      0);
            std::vector<QImage> ours = Pages(folder, printed);
            const std::vector<QImage> theirs = Pages(folder, reference);
            ASSERT_FALSE(theirs.empty()) << what;
            EXPECT_EQ(int(ours.size()), pages) << what;
            if (layout.blankFormsBetween) {
                std::erase_if(ours, Blank);
                ASSERT_EQ(ours.size(), theirs.size()) << what;
            } else {
                // Each page ends with a form feed, which leaves the head at the top of the next
                // form: that blank form stays in the printer.
                ASSERT_EQ(ours.size(), theirs.size()) << what;
            }

            // The print line starts 0.15 inch in from the paper's edge.
            const int ourLeft = int(0.15 * kResolution + 0.5);
            const int theirLeft = int(left / 72 * kResolution + 0.5);
            const int theirTop = int(top / 72 * kResolution + 0.5);
            const int down = (11 * kResolution - theirTop) / kCell;
            // The lead-in falls between pixel rows: the best of the pictures placed up to 1/30
            // inch either way of it counts.
            for (size_t i = 0; i < theirs.size(); ++i) {
                const int leadIn = int((i == 0 ? layout.firstLeadIn : layout.laterLeadIn) * kResolution + 0.5);
                const std::vector<double> reference = Cells(theirs[i], theirLeft, theirTop, kCell, kAcross, down);
                double correlation = -1;
                for (int ourTop = leadIn - kResolution / 30; ourTop <= leadIn + kResolution / 30; ++ourTop)
                    correlation = std::max(
                        correlation, Correlation(Cells(ours[i], ourLeft, ourTop, kCell, kAcross, down), reference));
                EXPECT_GE(correlation, 0.9) << what << ", page " << i + 1;
            }
        }
    }
}

bool HaveGhostscript() { return Have("gs pdftoppm"); }

} // namespace

TEST(PrintRenderSlow, GhostscriptsEpsonStreamsPrintAsTheirPages)
{
    if (!HaveGhostscript())
        GTEST_SKIP() << "gs and pdftoppm (ghostscript, poppler-utils) are not installed";
    TestApplication application;
    QNBDeviceOptions options = EpsonFX80DefaultOptions();
    options["8thBit"] = true;
    ExpectStreamsPrintAsTheirPages(kPrinterTypeEpsonFX80, "Epson FX-80", options, {"epson", "eps9high"}, {0, 0, false});
}

TEST(PrintRenderSlow, GhostscriptsImageWriterStreamsPrintAsTheirPages)
{
    if (!HaveGhostscript())
        GTEST_SKIP() << "gs and pdftoppm (ghostscript, poppler-utils) are not installed";
    TestApplication application;
    // Each page starts with CR LF, then sets 16/144-inch lines, which stay for the next page.
    ExpectStreamsPrintAsTheirPages(kPrinterTypeImageWriterII, "Apple ImageWriter II", ImageWriterIIDefaultOptions(),
                                   {"iwlo", "iwhi", "appledmp"}, {24.0 / 144, 16.0 / 144, true});
}

TEST(PrintRender, TheToolPrintsAStreamAsPDF)
{
    if (!Have("pdfinfo pdftotext"))
        GTEST_SKIP() << "pdfinfo and pdftotext (poppler-utils) are not installed";
    const fs::path folder = TestTempDir();
    const fs::path input =
        quenby::test::WriteFile("hello.prn", {'H', 'e', 'l', 'l', 'o', 13, 10, 27, 'R', 2, '@', 12, 'X', 13, 10, 12});
    const std::string tool = QUENBY_PRINT_RENDER;
    std::string output;
    const fs::path pdf = folder / "hello.pdf";
    ASSERT_EQ(ExitStatus(RunCommand(Quoted(tool) + " --option PageLength=12 " + Quoted(input) + " " + Quoted(pdf) +
                                    " 2>/dev/null",
                                    &output)),
              0);
    EXPECT_EQ(output, "2 pages\n")
        << "the form feed ends the paper's first 12-inch page, where the printer's form ends; the last one's blank "
           "form is not printed";
    std::string info;
    RunCommand("pdfinfo " + Quoted(pdf), &info);
    EXPECT_NE(info.find("Pages:           2"), std::string::npos) << info;
    EXPECT_NE(info.find("597.6 x 864 pts"), std::string::npos) << "12-inch forms: " << info;
    std::string second;
    RunCommand("pdftotext -f 2 -l 2 " + Quoted(pdf) + " -", &second);
    EXPECT_EQ(second.find('X'), 0u) << second;

    // Hello in pica on the first line: 36 dots (0.15 inch, 10.8 points) in from the edge,
    // 5 characters of 1/10 inch; § on the second line.
    std::string boxes;
    RunCommand("pdftotext -bbox " + Quoted(pdf) + " -", &boxes);
    const size_t hello = boxes.find(">Hello<");
    ASSERT_NE(hello, std::string::npos) << boxes;
    const std::string tag = boxes.substr(boxes.rfind("<word", hello), hello - boxes.rfind("<word", hello));
    const auto attribute = [&tag](const std::string& name) {
        const size_t at = tag.find(name + "=\"");
        return at == std::string::npos ? -1.0 : std::stod(tag.substr(at + name.size() + 2));
    };
    EXPECT_NEAR(attribute("xMin"), 10.8, 0.5) << tag;
    EXPECT_NEAR(attribute("xMax"), 10.8 + 36, 0.5) << tag;
    EXPECT_NE(boxes.find(">§<"), std::string::npos) << boxes;

    struct Case {
        std::string arguments;
        int status;
    } cases[] = {
        {"--printer daisywheel " + Quoted(input) + " " + Quoted(pdf), 2},
        {"--option 8thBit " + Quoted(input) + " " + Quoted(pdf), 2},
        {Quoted(input), 2},
        {Quoted(folder / "missing.prn") + " " + Quoted(pdf), 1},
        {Quoted(input) + " " + Quoted(folder / "no-folder" / "out.pdf"), 1},
        {"--help", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ExitStatus(RunCommand(Quoted(tool) + " " + c.arguments + " >/dev/null 2>&1")), c.status)
            << c.arguments;
}

TEST(PrintRender, ImageWriterRibbonColoursReachThePDF)
{
    if (!Have("pdftoppm"))
        GTEST_SKIP() << "pdftoppm (poppler-utils) is not installed";
    TestApplication application;
    // A solid bar of 48 columns in each ribbon colour, one line apart; the colours as the
    // printer's ribbons print them.
    const AIIRGBValue colours[] = {{0, 0, 0, 255},     {249, 252, 56, 255}, {255, 63, 208, 255}, {17, 140, 197, 255},
                                   {231, 103, 0, 255}, {30, 117, 25, 255},  {66, 25, 122, 255}};
    std::vector<uint8_t> stream;
    const auto add = [&stream](const std::string& bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); };
    for (int colour = 0; colour < 7; ++colour) {
        add("\x1bK" + std::to_string(colour) + "\x1bG0048");
        stream.insert(stream.end(), 48, 0xFF);
        add("\r\n");
    }
    const fs::path folder = TestTempDir();
    const fs::path pdf = folder / "ribbons.pdf";
    int pages = 0;
    std::string error;
    ASSERT_TRUE(quenby::printrender::RenderPrintStream(kPrinterTypeImageWriterII, "Apple ImageWriter II",
                                                       ImageWriterIIDefaultOptions(), stream, pdf.string(), pages,
                                                       error))
        << error;
    ASSERT_EQ(ExitStatus(RunCommand("pdftoppm -r 144 -png -singlefile " + Quoted(pdf) + " " +
                                    Quoted(folder / "ribbons"))),
              0);
    const QImage page(QString::fromStdString((folder / "ribbons.png").string()));
    ASSERT_FALSE(page.isNull());
    // At 144 pixels per inch: the bars start 0.15 inch in and are 48 columns of 1/96 inch
    // (12 characters per inch) wide; line n's eight dots of 1/72 inch start n/6 inch down.
    for (int colour = 0; colour < 7; ++colour) {
        const QColor sample = page.pixelColor(int(144 * (0.15 + 0.25)), 24 * colour + 8);
        const AIIRGBValue expected = colours[colour];
        EXPECT_NEAR(sample.red(), expected.r, 2) << "colour " << colour;
        EXPECT_NEAR(sample.green(), expected.g, 2) << "colour " << colour;
        EXPECT_NEAR(sample.blue(), expected.b, 2) << "colour " << colour;
    }
}

TEST(PrintRender, MatrixPrinterFormsAreThePDFPages)
{
    if (!Have("pdftotext"))
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    TestApplication application;
    // 120 numbered lines of 1/6 inch (12 points) with the perforation skipped.
    std::vector<uint8_t> stream;
    for (int line = 1; line <= 120; ++line) {
        const std::string text = std::to_string(1000 + line).substr(1) + "\r\n";
        stream.insert(stream.end(), text.begin(), text.end());
    }
    const fs::path folder = TestTempDir();
    struct Printer {
        int type;
        const char* name;
        // The settings that skip the perforation on paper of some inches.
        std::function<QNBDeviceOptions(int)> options;
    } printers[] = {
        {kPrinterTypeImageWriterII, "Apple ImageWriter II",
         [](int inches) {
             QNBDeviceOptions options = ImageWriterIIDefaultOptions();
             options["IWII_Switches1"] = 32 | 16 | (inches > 11 ? 8 : 0);
             return options;
         }},
        {kPrinterTypeEpsonFX80, "Epson FX-80",
         [](int) {
             QNBDeviceOptions options = EpsonFX80DefaultOptions();
             options["Switches2"] = 7; // switch 2-3
             return options;
         }},
    };
    for (const Printer& printer : printers) {
        for (int inches : {5, 11, 12, 20}) {
            QNBDeviceOptions options = printer.options(inches);
            options["PageLength"] = inches;
            const fs::path pdf = folder / (std::to_string(printer.type) + "-lines-" + std::to_string(inches) + ".pdf");
            int pages = 0;
            std::string error;
            ASSERT_TRUE(quenby::printrender::RenderPrintStream(printer.type, printer.name, options, stream,
                                                               pdf.string(), pages, error))
                << error;
            std::string boxes;
            ASSERT_EQ(ExitStatus(RunCommand("pdftotext -bbox " + Quoted(pdf) + " -", &boxes)), 0);

            // Each page: its height, and the bottom of each word on it, from the page's top.
            const auto number = [&boxes](size_t from, const std::string& name) {
                const size_t at = boxes.find(name + "=\"", from);
                return std::stod(boxes.substr(at + name.size() + 2));
            };
            int expected = 1;
            double firstBottom = -1;
            for (size_t page = boxes.find("<page "); page != std::string::npos;) {
                const size_t next = boxes.find("<page ", page + 1);
                const double height = number(page, "height");
                EXPECT_DOUBLE_EQ(height, inches * 72.0) << printer.name << ", " << inches << " inches";
                double previous = -1;
                for (size_t word = boxes.find("<word ", page); word < next; word = boxes.find("<word ", word + 1)) {
                    const size_t text = boxes.find('>', word) + 1;
                    const std::string what = printer.name + std::string(", ") + std::to_string(inches) +
                                             " inches, line " + boxes.substr(text, boxes.find('<', text) - text);
                    EXPECT_EQ(std::stoi(boxes.substr(text)), expected++) << what;
                    const double bottom = number(word, "yMax");
                    if (firstBottom < 0)
                        firstBottom = bottom;
                    // From the top of each page, 12 points apart, clear of its last inch.
                    EXPECT_NEAR(bottom, previous < 0 ? firstBottom : previous + 12, 0.01) << what;
                    EXPECT_LE(bottom, height - 72 + 0.01) << what;
                    previous = bottom;
                }
                page = next;
            }
            EXPECT_EQ(expected, 121) << printer.name << ", " << inches << " inches";
        }
    }
}
