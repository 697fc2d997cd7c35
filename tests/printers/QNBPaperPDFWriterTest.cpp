#include "app/printers/QNBPaperPDFWriter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "app/configuration/QNBPrinterDefaults.h"
#include "app/printers/QNBMatrixPrinter.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/TestApplication.h"
#include "tests/printers/TestEmulation.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using quenby::test::TestEmulation;
using quenby::test::TestTempDir;

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// The command's standard output; status is its exit status.
std::string RunCommand(const std::string& command, int& status)
{
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t read;
    while ((read = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, read);
    const int result = pclose(pipe);
    status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    return output;
}

// The value of name="…" in a tag of pdftotext's box listing.
double Attribute(const std::string& tag, const std::string& name)
{
    const size_t at = tag.find(name + "=\"");
    return at == std::string::npos ? -1 : std::stod(tag.substr(at + name.size() + 2));
}

bool HaveTools()
{
    int status;
    RunCommand("command -v pdfinfo pdftotext qpdf", status);
    return status == 0;
}

} // namespace

// Three forms; the second holds HELLO on its fourth line.
TEST(QNBPaperPDFWriter, OnePagePerFormWithTheTextWhereItWasPrinted)
{
    if (!HaveTools())
        GTEST_SKIP() << "pdfinfo, pdftotext and qpdf (poppler-utils, qpdf) are not installed";
    TestApplication application;
    TestEmulation paper;
    paper.Print("FIRST FORM\f\n\n\nHELLO PAPER\f\x01\n");
    const fs::path path = TestTempDir() / "printout.pdf";
    std::string error;
    ASSERT_TRUE(QNBPaperPDFWriter::Write(*paper.Snapshot(), path.string(), error)) << error;

    int status;
    const std::string info = RunCommand("pdfinfo " + Quoted(path.string()), status);
    EXPECT_EQ(status, 0) << info;
    EXPECT_NE(info.find("Pages:           3\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       597.6 x 792 pts"), std::string::npos) << info;
    const std::string check = RunCommand("qpdf --check " + Quoted(path.string()), status);
    EXPECT_EQ(status, 0) << check;

    // Line 3 of the second form: 108 to 144 dots below its top, 36 dots (10.8 points) in.
    const std::string boxes = RunCommand("pdftotext -bbox -f 2 -l 2 " + Quoted(path.string()) + " -", status);
    EXPECT_EQ(status, 0) << boxes;
    const size_t hello = boxes.find(">HELLO<");
    ASSERT_NE(hello, std::string::npos) << boxes;
    const std::string word = boxes.substr(boxes.rfind("<word", hello), hello - boxes.rfind("<word", hello));
    EXPECT_NEAR(Attribute(word, "xMin"), 10.8, 0.5);
    EXPECT_NEAR(Attribute(word, "xMax"), 10.8 + 5 * 7.2, 0.5) << "ten characters an inch";
    // The glyphs' box is the font's, a little taller than the line; its middle is inside.
    const double middle = (Attribute(word, "yMin") + Attribute(word, "yMax")) / 2;
    EXPECT_GT(middle, 108 / 3.0);
    EXPECT_LT(middle, 144 / 3.0);
    EXPECT_EQ(boxes.find("FIRST"), std::string::npos) << "the first form is the first page";
}

TEST(QNBPaperPDFWriter, ThePDFEndsWithTheLastFormThatHoldsPrint)
{
    // Most programs end a printout with a form feed: the blank form it brings up stays in
    // the printer.
    if (!HaveTools())
        GTEST_SKIP() << "pdfinfo, pdftotext and qpdf (poppler-utils, qpdf) are not installed";
    TestApplication application;
    struct Kind {
        const char* name;
        int printerType;
        const char* model;
        QNBDeviceOptions options;
        // 11 inches of 1/6-inch lines, and a few graphics columns with no dot set.
        int linesPerForm;
        std::string clearDots;
    } kinds[] = {
        {"Epson FX-80", kPrinterTypeEpsonFX80, "Epson FX-80", EpsonFX80DefaultOptions(), 66,
         std::string("\x1bK\x04\0\0\0\0\0", 8)},
        {"ImageWriter II", kPrinterTypeImageWriterII, "Apple ImageWriter II", ImageWriterIIDefaultOptions(), 66,
         std::string("\x1bG0004\0\0\0\0", 10)},
    };
    for (const Kind& kind : kinds) {
        std::string fullForm;
        for (int line = 0; line < kind.linesPerForm; ++line)
            fullForm += "X\r\n";
        // Pages 0: nothing is printed, and a file of that name stays as it was.
        struct Case {
            const char* what;
            std::string bytes;
            int pages;
        } cases[] = {
            {"a line and a form feed", "HELLO\r\n\f", 1},
            {"a last line that ends at the form's end", fullForm, 1},
            {"the same and a form feed", fullForm + "\f", 1},
            {"blanks on the next form", "HELLO\r\n\f   \r\n", 1},
            {"dots all clear on the next form", "HELLO\r\n\f" + kind.clearDots + "\r\n", 1},
            {"a blank form before the last print stays", "A\f\fB\r\n\f", 3},
            {"a line not yet ended", "HELLO\r\n\fTAIL", 2},
            {"paper only fed", "\n\f\f", 0},
            {"only blanks", "   \r\n", 0},
            {"only dots all clear", kind.clearDots + "\r\n", 0},
        };
        for (const Case& c : cases) {
            const std::string what = std::string(kind.name) + ", " + c.what;
            QNBMatrixPrinter printer({}, kind.printerType, kind.model, kind.options, 1);
            for (char byte : c.bytes)
                printer.PrintChar(uint8_t(byte));
            const fs::path path = TestTempDir() / "pages.pdf";
            std::string error;
            if (c.pages == 0) {
                const std::vector<uint8_t> before{'%', 'P', 'D', 'F'};
                quenby::test::WriteAll(path, before);
                EXPECT_FALSE(QNBPaperPDFWriter::Write(*printer.View()->Snapshot(), path.string(), error)) << what;
                EXPECT_EQ(error, LocalizedText("PrintOutputNothingToSave")) << what;
                EXPECT_EQ(quenby::test::ReadAll(path), before) << what;
                continue;
            }
            ASSERT_TRUE(QNBPaperPDFWriter::Write(*printer.View()->Snapshot(), path.string(), error)) << error;
            int status;
            const std::string info = RunCommand("pdfinfo " + Quoted(path.string()), status);
            EXPECT_NE(info.find("Pages:           " + std::to_string(c.pages) + "\n"), std::string::npos)
                << what << "\n" << info;
        }
    }
}

TEST(QNBPaperPDFWriter, AFileThatCannotBeWrittenIsReportedAndLeftAlone)
{
    TestApplication application;
    TestEmulation paper;
    paper.Print("TEXT\n");
    std::string error;
    EXPECT_FALSE(QNBPaperPDFWriter::Write(*paper.Snapshot(), (TestTempDir() / "missing" / "out.pdf").string(), error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(fs::exists(TestTempDir() / "missing"));
}
