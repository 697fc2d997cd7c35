/*
 * Feeds byte strings to the ImageWriter II view and checks what lands on the paper: the text or
 * dot items, their places and styles, and the head's position. Most of the tests drive the view
 * alone through a small wrapper, which passes on each byte in turn and reads a snapshot back as
 * plain values. Those that need page lengths, settings or the on-line state go through a whole
 * printer connection instead. Distances on the paper are 160 to the inch across and 144 to the
 * inch down, so a line of 1/6 inch is 24 high. Bytes are interpreted in order, so commands must
 * precede the text they shape.
 */
#include "app/printers/QNBImageWriterIIPrinterView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/printers/QNBMatrixPrinter.h"
#include "app/printers/QNBPrintedCharSequence.h"
#include "app/printers/QNBPrintedGraphSequence.h"
#include "tests/printers/PrintedText.h"

using quenby::test::PrintedText;

namespace {

// Switch 1-6: 12 characters per inch, an 11-inch form, the American set.
constexpr int kDefaultSwitches = 0x20;
// Switch 1-n is bit n - 1 of the bank, so these values combine with | on top of the default: 0x20
// | 0x80 keeps 12 characters per inch and adds the line feed after CR.
constexpr int kAutoLF = 0x80;      // 1-8
constexpr int kSkipPerforation = 0x10; // 1-5
constexpr int kTwelveInchForm = 0x08;  // 1-4
constexpr int kGerman = 0x04;      // 1-3 alone: set 4

// Item rectangles include this edge, while printPosition() counts from it: a head at x 0 prints at
// 24. Expectations on rectangles therefore add kLeft and those on the print position do not.
constexpr double kLeft = 24;       // the printable area's left edge on the paper
// One character's width at 12 to the inch, about 13.33 units; it has no exact binary value, so the
// sums built on it are compared with a tolerance.
constexpr double k12cpi = 160.0 / 12;

QNBDeviceOptions Switches(int bank1, int bank2 = 3) { return {{"IWII_Switches1", bank1}, {"IWII_Switches2", bank2}}; }

// A literal passed here ends at its first NUL, because it becomes a string_view by its terminator.
// Commands with zero bytes append them as a std::string of explicit length.
std::string Esc(std::string_view command) { return "\x1b" + std::string(command); }

// One printed item as a test reads it.
struct Printed {
    // Stays false for graphics, whose characters are then empty; for text it is dots and color
    // that keep their defaults.
    bool text = false;
    std::u32string characters;
    QNBTextStyle style; // of the first character
    double scaleX = 0;
    PaperRect rect;
    AIIRGBValue color; // of graphics
    std::vector<std::string> dots; // graphics rows from the top, '#' for a dot
};

// Copies everything out of the item, so the result stays valid after the snapshot it came from is
// gone.
Printed Read(const QNBPrintedItem& item)
{
    Printed printed;
    printed.rect = item.Rect();
    if (const auto* text = dynamic_cast<const QNBPrintedCharSequence*>(&item)) {
        printed.text = true;
        printed.characters = text->Text().Text();
        // Only the first run's style is taken, and there must be at least one run. A test that
        // cares about style changes within one item has to read the runs from the snapshot itself.
        printed.style = text->Text().Runs().front().style;
        printed.scaleX = text->FontScaleX();
    } else if (const auto* graphics = dynamic_cast<const QNBPrintedGraphSequence*>(&item)) {
        printed.color = graphics->Color();
        const QNBMutableBitmap& bitmap = graphics->Bitmap();
        for (int y = 0; y < bitmap.Height(); ++y) {
            std::string row;
            for (int x = 0; x < bitmap.Width(); ++x)
                row += bitmap.getPixel(x, y) ? '#' : '.';
            printed.dots.push_back(row);
        }
    }
    return printed;
}

// Dots from column bytes (bit 0 the top dot), as the data sheet draws them.
std::vector<std::string> DotsOf(std::string_view columns)
{
    std::vector<std::string> rows(8);
    // Turns columns into rows: row r gets a dot where bit r of the column is set. The column $7F
    // fills rows 0 to 6 and leaves row 7 blank; $81 marks rows 0 and 7.
    for (int wire = 0; wire < 8; ++wire)
        for (char column : columns)
            rows[size_t(wire)] += (uint8_t(column) >> wire) & 1 ? '#' : '.';
    return rows;
}

// The view without a printer connection: its first argument is null and bytes go straight to
// processByteReceived, so there is no on-line state here and the form length comes from the
// options or the program.
class Printer {
public:
    explicit Printer(const QNBDeviceOptions& options = Switches(kDefaultSwitches)) : view(nullptr, options) {}

    // Takes a string_view, so a std::string may carry NUL bytes through while a plain literal
    // stops at the first one. Returning the printer lets commands and text be chained in the order
    // they are to arrive.
    Printer& operator<<(std::string_view bytes)
    {
        for (char c : bytes)
            view.processByteReceived(uint8_t(c));
        return *this;
    }
    // What is on the paper, then what the line buffer holds.
    std::vector<Printed> Items()
    {
        // The snapshot is held in a local for the whole method because the items are read from it
        // by reference. Paper comes before buffer, so a test sees a line alike whether or not it
        // has been flushed yet.
        auto snapshot = view.Snapshot();
        std::vector<Printed> items;
        for (size_t i = 0; i < snapshot->items.size(); ++i)
            items.push_back(Read(snapshot->items[i]));
        for (const auto& pending : snapshot->pending)
            items.push_back(Read(*pending));
        return items;
    }
    std::vector<Printed> TextItems()
    {
        std::vector<Printed> texts;
        for (Printed& item : Items())
            if (item.text)
                texts.push_back(item);
        return texts;
    }
    // Where the character printed first stands (every character of a run is as wide).
    double XOf(char32_t character)
    {
        // The first match in printing order wins, and the place within a run is found by
        // proportion: in "AB" at x 24, two 12 cpi characters wide, B stands at 24 + 1 * 26.67 / 2,
        // about 37.33. This holds only while a run has one pitch.
        for (const Printed& item : TextItems())
            if (const size_t at = item.characters.find(character); at != std::u32string::npos)
                return item.rect.x + double(at) * item.rect.width / double(item.characters.size());
        // Left of every place the tests expect, so a character that never printed fails the
        // comparison instead of passing as column 0.
        return -1;
    }
    double Y() { return view.printPosition().y; }

    QNBImageWriterIIPrinterView view;
};

// An ImageWriter II as a printer connection has it: its paper's pages are the printer's.
QNBMatrixPrinter ImageWriterWith(const QNBDeviceOptions& options)
{
    return QNBMatrixPrinter({}, kPrinterTypeImageWriterII, "Apple ImageWriter II", options, 1);
}

// "001", "002" …
std::string Numbered(size_t line)
{
    // Room for the twenty digits of the largest 64-bit size_t and the closing NUL. The width of
    // three only pads; a longer number is not cut.
    char text[24];
    std::snprintf(text, sizeof text, "%03zu", line);
    return text;
}

// Numbered lines, each ended by CR LF.
std::string NumberedLines(size_t count)
{
    std::string bytes;
    for (size_t line = 1; line <= count; ++line)
        bytes += Numbered(line) + "\r\n";
    return bytes;
}

} // namespace

// Each row sends the same three letters with another line end. The paper moves by 24, which is 1/6
// inch, or not at all, and the head is back at the margin in every row.
TEST(QNBImageWriterIIPrinterView, TextPrintsAtThePitchAndLineEndsMoveThePaper)
{
    struct Case {
        const char* what;
        int switches;
        std::string bytes;
        double y;
    } cases[] = {
        {"CR LF", kDefaultSwitches, "ABC\r\n", 24},
        {"CR alone returns only", kDefaultSwitches, "ABC\r", 0},
        {"CR alone feeds with 1-8 on", kDefaultSwitches | kAutoLF, "ABC\r", 24},
        {"LF alone returns and feeds", kDefaultSwitches, "ABC\n", 24},
    };
    for (const Case& c : cases) {
        Printer printer(Switches(c.switches));
        printer << c.bytes;
        const auto items = printer.Items();
        // One item whichever way the line ended, since Items() joins the paper and the line
        // buffer.
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].characters, U"ABC") << c.what;
        // Courier's 0.6 em of a 24-dot font stretched to 12 characters per inch; the line's
        // bottom 24 dots below the print line.
        EXPECT_DOUBLE_EQ(items[0].scaleX, k12cpi / 0.6 / 24) << c.what;
        EXPECT_NEAR(items[0].rect.x, kLeft, 1e-9) << c.what;
        EXPECT_NEAR(items[0].rect.width, 3 * k12cpi, 1e-9) << c.what;
        // The text hangs below the print line it was printed at, y 0, so its bottom is at 24 even
        // in the row where the paper did not move.
        EXPECT_NEAR(items[0].rect.Bottom(), 24, 1e-9) << c.what;
        EXPECT_EQ(items[0].style.fontSize, 24) << c.what;
        EXPECT_EQ(printer.Y(), c.y) << c.what;
        EXPECT_EQ(printer.view.printPosition().x, 0) << c.what;
    }
}

// Switches 1-6 and 1-7 are read as a pair that picks the pitch at power on; a command then
// overrides it. The advance is 160 divided by the characters per inch, so 10 cpi gives 16 and 17
// cpi about 9.41.
TEST(QNBImageWriterIIPrinterView, PitchesSetTheAdvanceAndSwitchesTheFirstPitch)
{
    struct Case {
        const char* what;
        int switches;
        std::string command;
        double advance;
    } cases[] = {
        {"switches 1-6, 1-7 off: 10 cpi", 0, "", 16},
        {"1-6: 12 cpi", 0x20, "", 160.0 / 12},
        {"1-7: 17 cpi", 0x40, "", 160.0 / 17},
        {"both: proportional 160", 0x60, "", 16},
        {"ESC n: 9 cpi", 0x20, Esc("n"), 160.0 / 9},
        {"ESC e: 13.4 cpi", 0x20, Esc("e"), 160 / 13.4},
        {"ESC q: 15 cpi", 0x20, Esc("q"), 160.0 / 15},
        {"ESC p: proportional 144", 0x20, Esc("p"), 160.0 / 9},
        {"SO doubles the width", 0x20, "\x0e", 2 * 160.0 / 12},
        {"SI ends it", 0x20, "\x0e\x0f", 160.0 / 12},
    };
    for (const Case& c : cases) {
        Printer printer(Switches(c.switches));
        printer << c.command << "AB";
        // Two characters are printed so that the advance is seen between them as well as after the
        // last. The head's travel and the width of the item must agree, or following text would
        // overlap or leave a gap.
        EXPECT_NEAR(printer.view.printPosition().x, 2 * c.advance, 1e-9) << c.what;
        const auto items = printer.TextItems();
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_NEAR(items[0].rect.width, 2 * c.advance, 1e-9) << c.what;
    }
}

// At 10 cpi a column is 16 units, and the eight inches of the line are 1280 units or 80 columns.
// Margin 079 is therefore the last one with room for a character, at 79 * 16 = 1264, and 080 is
// refused. ESC F counts 80 dots to the inch here: 0080 is one inch, 160 units, while 0700 would be
// 8.75 inches.
TEST(QNBImageWriterIIPrinterView, DecimalFieldsAreDigitsWithLeadingBlanks)
{
    // Where "A" prints after the command, at 10 characters per inch.
    struct Case {
        const char* what;
        std::string command;
        double x;
    } cases[] = {
        {"ESC L 010: a margin of 10 columns", Esc("L010"), 160},
        {"ESC L 079: the last column", Esc("L079"), 79 * 16},
        {"ESC L 080: beyond the limit, refused", Esc("L080"), 0},
        {"leading blanks count as zeros", Esc("L 10"), 160},
        {"a blank after a digit is no number", Esc("L1 0"), 0},
        {"a letter is no number", Esc("L01x"), 0},
        {"ESC F 0080: 80 dots at 80 per inch", Esc("F0080"), 160},
        {"ESC F beyond the right margin is refused", Esc("F0700"), 0},
        {"ESC 3: three blank dots", Esc("3"), 6},
    };
    for (const Case& c : cases) {
        Printer printer;
        printer << Esc("N") << c.command << "A";
        // In the refused rows the A stands at 0, which also shows that the digits of a bad field
        // are swallowed: printed as text they would have pushed it to the right.
        EXPECT_NEAR(printer.XOf(U'A'), kLeft + c.x, 1e-9) << c.what;
    }
    // The margin also holds for the lines after.
    Printer printer;
    // The CR LF comes before the B, so its x shows where a fresh line starts, not merely where the
    // command had left the head.
    printer << Esc("N") << Esc("L010") << "\r\nB";
    EXPECT_NEAR(printer.XOf(U'B'), kLeft + 160, 1e-9);
}

// A tab with no stop to its right does not move the head, so B then directly follows A: with the
// one stop 005 they stand at 4 and 5 characters. That is how a row shows that a bad list added
// nothing. The CR in the two abandoned rows brings the head back to the margin, whatever the rest
// of the list did, so that the tabs are measured from there.
TEST(QNBImageWriterIIPrinterView, TabListsSetAndClearStopsAndAMistakeKeepsTheOldOnes)
{
    // Column n stands (n - 1) characters right of the margin, at 12 cpi here.
    struct Case {
        const char* what;
        std::string setup;
        double a, b; // where "A" and "B" print, each after a tab
    } cases[] = {
        {"ESC ( 010,020. sets two", Esc("(010,020."), 9 * k12cpi, 19 * k12cpi},
        {"a list out of order is abandoned", Esc("(005.") + Esc("(020,010.") + "\r", 4 * k12cpi, 4 * k12cpi + k12cpi},
        {"ESC ) clears the listed ones", Esc("(005,010,020.") + Esc(")010."), 4 * k12cpi, 19 * k12cpi},
        {"ESC u sets one", Esc("u005") + Esc("u003"), 2 * k12cpi, 4 * k12cpi},
        {"ESC 0 clears all", Esc("(010,020.") + Esc("0"), 0, k12cpi},
        {"a list ended mid-entry changes nothing", Esc("(005.") + Esc("(010,02."), 4 * k12cpi, 4 * k12cpi + k12cpi},
        {"a letter abandons the list", Esc("(005.") + Esc("(0x0.") + "\r", 4 * k12cpi, 4 * k12cpi + k12cpi},
    };
    for (const Case& c : cases) {
        Printer printer;
        printer << c.setup << "\tA\tB";
        EXPECT_NEAR(printer.XOf(U'A'), kLeft + c.a, 1e-9) << c.what;
        EXPECT_NEAR(printer.XOf(U'B'), kLeft + c.b, 1e-9) << c.what;
    }
}

// A character cell holds eight dots in these pitches, so the dot density follows the pitch: 12 cpi
// gives 96 to the inch and 17 cpi gives 136. ESC G, ESC S and ESC V take the number of columns,
// ESC g the number of groups of eight, so 002 consumes 16 bytes. The text after a row's data must
// print as text, which shows that exactly the announced bytes were taken.
TEST(QNBImageWriterIIPrinterView, GraphicsBytesAreColumnsOfEightDots)
{
    // In the 17 cpi row the columns $01 $00 $02 give "##." and "..#": the dot of the first column
    // also covers the second, and the one in the third has no further column in the bitmap to
    // spread into. In the ESC S row $80 is a dot on the bottom wire, while $C1 after it loses bit
    // 7 and prints as A.
    struct Case {
        const char* what;
        std::string bytes;
        double width;
        std::vector<std::string> dots;
        std::u32string textAfter;
    } cases[] = {
        {"ESC G 0004 and four bytes", Esc("G0004") + std::string("\x01\x02\x04\x80", 4) + "A", 4 * 160.0 / 96,
         {"#...", ".#..", "..#.", "....", "....", "....", "....", "...#"}, U"A"},
        {"ESC S like ESC G, bit 7 is a dot, then ignored again", Esc("S0001") + "\x80\xC1", 160.0 / 96,
         {".", ".", ".", ".", ".", ".", ".", "#"}, U"A"},
        {"ESC V 0010 repeats a byte: a solid bar", Esc("V0010") + "\xFF", 10 * 160.0 / 96,
         std::vector<std::string>(8, "##########"), U""},
        {"ESC g 002 takes 16 bytes", Esc("g002") + std::string(16, '\x01') + "Z", 16 * 160.0 / 96,
         {"################", "................", "................", "................", "................",
          "................", "................", "................"},
         U"Z"},
        {"at 17 cpi a dot also takes the next column", Esc("Q") + Esc("G0003") + std::string("\x01\x00\x02", 3),
         3 * 160.0 / 136, {"##.", "..#", "...", "...", "...", "...", "...", "..."}, U""},
        {"double width halves the density", "\x0e" + Esc("G0001") + "\x01", 2 * 160.0 / 96,
         {"#", ".", ".", ".", ".", ".", ".", "."}, U""},
    };
    for (const Case& c : cases) {
        Printer printer;
        printer << c.bytes;
        const auto items = printer.Items();
        ASSERT_GE(items.size(), 1u) << c.what;
        EXPECT_FALSE(items[0].text) << c.what;
        EXPECT_EQ(items[0].dots, c.dots) << c.what;
        EXPECT_NEAR(items[0].rect.x, kLeft, 1e-9) << c.what;
        EXPECT_EQ(items[0].rect.y, 0) << c.what;
        EXPECT_NEAR(items[0].rect.width, c.width, 1e-9) << c.what;
        // Eight wires at 1/72 inch, each two units of 1/144 inch.
        EXPECT_EQ(items[0].rect.height, 16) << c.what << ": eight wires 1/72 inch apart";
        EXPECT_EQ(items.size() > 1 ? items[1].characters : U"", c.textAfter) << c.what;
        if (items.size() > 1) {
            // Text after graphics goes on where the last column ended, so the two must use the
            // same width per dot.
            EXPECT_NEAR(items[1].rect.x, kLeft + c.width, 1e-9) << c.what;
        }
    }
}

// Graphics have no line to wrap to: columns past the right margin are dropped, not carried over to
// the next line.
TEST(QNBImageWriterIIPrinterView, GraphicsStopAtTheRightMarginAndBoldStrikesTwice)
{
    Printer printer;
    // 96 columns an inch: eight inches hold 768, the rest is dropped.
    printer << Esc("V0800") << "\xFF";
    auto items = printer.Items();
    ASSERT_EQ(items.size(), 1u);
    // A row has one character per column, so its length is the bitmap's width: 8 * 96 = 768 of the
    // 800 asked for.
    EXPECT_EQ(items[0].dots[0].size(), 768u);

    Printer bold;
    bold << Esc("!") << Esc("G0001") << "\x01";
    items = bold.Items();
    // Bold graphics come out as two items with the same dots, the second two units to the right,
    // while bold text stays one item with a bold style.
    ASSERT_EQ(items.size(), 2u);
    EXPECT_NEAR(items[1].rect.x, items[0].rect.x + 2, 1e-9);
    EXPECT_NEAR(bold.view.printPosition().x, 160.0 / 96, 1e-9) << "the second strike does not move the head";
}

// A definition is the character's code, a letter for its width and wires, then the column bytes;
// $04 ends the list. The letter counts from A, so H is 8 columns, and bit 5, which makes it lower
// case, picks the lower wires. ESC ' selects the custom set and ESC $ the built-in one.
TEST(QNBImageWriterIIPrinterView, CustomCharactersPrintTheirDotsWhileSelected)
{
    const std::string columns("\x7F\x88\x88\x88\x88\x88\x7F\x00", 8);
    // "H": 8 columns on the top wires; "h" (bit 5): the lower wires, a descender.
    const std::string define = Esc("I") + "AH" + columns + "Bh" + columns + "\x04";
    const std::vector<std::string> expectedA = DotsOf(columns);

    Printer printer;
    printer << define << Esc("'") << "AB" << Esc("$") << "A";
    const auto items = printer.Items();
    // Each custom character is a graphics item of its own, and the A after ESC $ is a text item.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].dots, expectedA);
    EXPECT_EQ(items[0].rect.y, 0);
    EXPECT_EQ(items[1].dots, expectedA);
    // One wire further down, so two units; the dots themselves are the same as for the upper
    // wires.
    EXPECT_EQ(items[1].rect.y, 2) << "the lower eight wires";
    EXPECT_NEAR(items[1].rect.x, kLeft + 8 * 160.0 / 96, 1e-9);
    EXPECT_TRUE(items[2].text);
    EXPECT_EQ(items[2].characters, U"A") << "ESC $ goes back to the built-in characters";

    // ESC * reaches definitions under the high codes; ESC s adds blank dots after each.
    Printer high;
    high << Esc("I") << "\xC1H" << columns << "\x04" << Esc("*") << Esc("s3") << "AA";
    const auto highItems = high.Items();
    ASSERT_EQ(highItems.size(), 2u);
    EXPECT_EQ(highItems[0].dots, expectedA);
    // Eight columns and the three blank dots of ESC s3 make 11 dots at 96 to the inch before the
    // second A.
    EXPECT_NEAR(highItems[1].rect.x, kLeft + 11 * 160.0 / 96, 1e-9);

    // A width beyond 8 dots ends the definitions: what follows prints.
    Printer tooWide;
    tooWide << Esc("I") << "AI" << "Q" << Esc("'") << "A";
    const auto wideItems = tooWide.Items();
    ASSERT_EQ(wideItems.size(), 1u);
    EXPECT_EQ(wideItems[0].characters, U"Q");
}

// Colour, underline and bold change the style within one text item and start a new run, so seven
// characters make one item of four runs: the three stars, YY, U and B. A repeat count of 000
// prints nothing.
TEST(QNBImageWriterIIPrinterView, RepeatAndRibbonColourAndPrintAttributes)
{
    Printer printer;
    printer << Esc("R003*") << Esc("R000*") << Esc("K1") << "Y" << Esc("K7") << "Y" << Esc("K0") << Esc("X") << "U"
            << Esc("Y") << Esc("!") << "B";
    const auto items = printer.TextItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].characters, U"***YYUB");
    // The snapshot must stay in this variable while text is used, because text refers into it. No
    // line end was sent, so the item is still among the pending ones.
    auto snapshot = printer.view.Snapshot();
    const auto& text = dynamic_cast<const QNBPrintedCharSequence&>(*snapshot->pending[0]).Text();
    ASSERT_EQ(text.Runs().size(), 4u);
    EXPECT_EQ(text.Runs()[1].text, U"YY") << "ESC K 7 is no colour: the yellow stays";
    EXPECT_EQ(text.Runs()[1].style.color, (AIIRGBValue{249, 252, 56, 255}));
    EXPECT_TRUE(text.Runs()[2].style.underline);
    EXPECT_EQ(text.Runs()[2].style.color, (AIIRGBValue{0, 0, 0, 255}));
    EXPECT_TRUE(text.Runs()[3].style.bold);
    EXPECT_FALSE(text.Runs()[3].style.underline);

    // Superscript sits in the top half of the line, subscript in the bottom half.
    Printer scripts;
    // A change of size starts a new item, unlike a change of colour, hence the three parts for
    // three characters.
    scripts << Esc("x") << "1" << Esc("y") << "2" << Esc("z") << "3";
    const auto parts = scripts.TextItems();
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].style.fontSize, 12);
    EXPECT_NEAR(parts[0].rect.Bottom(), 12, 1e-9);
    EXPECT_EQ(parts[1].style.fontSize, 12);
    EXPECT_NEAR(parts[1].rect.Bottom(), 24, 1e-9);
    EXPECT_EQ(parts[2].style.fontSize, 24);
    EXPECT_NEAR(parts[2].rect.width, k12cpi, 1e-9) << "small text keeps the pitch";
}

// Line spacing counts in 1/144 inch: ESC B gives 144 / 8 = 18 and ESC T 16 gives 16. A form feed
// goes to the start of the next form and does not add a form's length: from 24 it ends at 1584.
// With the form anchored at 48 by ESC v, two form feeds reach 48 + 2 * 1584.
TEST(QNBImageWriterIIPrinterView, FeedsStayOnThePaperAndFormsFollowTheirLength)
{
    struct Case {
        const char* what;
        int switches;
        std::string bytes;
        double y;
    } cases[] = {
        {"reverse feed at the top stays there", kDefaultSwitches, Esc("r") + "\n", 0},
        {"reverse feed goes back a line", kDefaultSwitches, "\n\n" + Esc("r") + "\n", 24},
        {"ESC B: 8 lines an inch", kDefaultSwitches, Esc("B") + "\n", 18},
        {"ESC T 16", kDefaultSwitches, Esc("T16") + "\n", 16},
        {"ESC T 00 is refused", kDefaultSwitches, Esc("T00") + "\n", 24},
        {"US 3: three lines", kDefaultSwitches, "\x1f" "3", 72},
        {"form feed: 11 inches", kDefaultSwitches, "\n\f", 1584},
        {"switch 1-4: 12 inches", kDefaultSwitches | kTwelveInchForm, "\n\f", 1728},
        {"ESC H 0720", kDefaultSwitches, Esc("H0720") + "\n\f", 720},
        {"ESC v anchors the form", kDefaultSwitches, "\n\n" + Esc("v") + "\f\f", 48 + 2 * 1584},
    };
    for (const Case& c : cases) {
        Printer printer(Switches(c.switches));
        printer << c.bytes;
        EXPECT_EQ(printer.Y(), c.y) << c.what;
    }
}

// A form of 11 inches has 66 lines of 24 units, or 60 with the last inch skipped, so 150 lines run
// over two forms and more in both settings.
TEST(QNBImageWriterIIPrinterView, SkippingThePerforationKeepsTheLastInchOfEachFormClear)
{
    for (bool skip : {false, true}) {
        Printer printer(Switches(kDefaultSwitches | (skip ? kSkipPerforation : 0)));
        for (int line = 0; line < 150; ++line)
            printer << "X\n";
        double lowestInForm = 0;
        // Taking 1 off before the remainder and adding it afterwards keeps a line that ends
        // exactly at the form's end in that form: a bottom of 1584 stays 1584 instead of becoming
        // 0, and 1608 becomes 24.
        for (const Printed& item : printer.TextItems())
            lowestInForm = std::max(lowestInForm, std::fmod(item.rect.Bottom() - 1, 1584) + 1);
        const auto lines = printer.TextItems();
        ASSERT_EQ(lines.size(), 150u);
        if (skip) {
            EXPECT_LE(lowestInForm, 1584 - 144) << "no line within the last 144 dots of a form";
            EXPECT_EQ(lines[60].rect.y, 1584) << "the line after the skip starts the next form";
        } else {
            EXPECT_GT(lowestInForm, 1584 - 144);
        }
    }
}

// Lines per page are (inches - 1) * 6, for example 24 on 5 inches. There 120 lines fill five pages
// exactly, and the last line feed has put the head on a sixth, which counts. PageLength decides
// over switch 1-4, as the row of 20 inches shows; the switch counts only without a length.
TEST(QNBImageWriterIIPrinterView, TheFormIsAsLongAsThePaperPagesAndTheSkipKeepsEachFootClear)
{
    // 120 numbered lines of 1/6 inch with the perforation skipped: a form holds its length
    // less the skipped inch in lines, and the paper ends with the form the head stands on.
    constexpr int kSkip = kDefaultSwitches | kSkipPerforation;
    struct Case {
        const char* what;
        QNBDeviceOptions options;
        int inches;
        size_t linesPerPage;
        int pages;
    } cases[] = {
        {"5 inches", {{"PageLength", 5}, {"IWII_Switches1", kSkip}}, 5, 24, 6},
        {"11 inches", {{"PageLength", 11}, {"IWII_Switches1", kSkip}}, 11, 60, 3},
        {"12 inches, switch 1-4 on as the settings sheet sets it",
         {{"PageLength", 12}, {"IWII_Switches1", kSkip | kTwelveInchForm}}, 12, 66, 2},
        {"20 inches", {{"PageLength", 20}, {"IWII_Switches1", kSkip | kTwelveInchForm}}, 20, 114, 2},
        {"no length: switch 1-4 on gives 12 inches", {{"IWII_Switches1", kSkip | kTwelveInchForm}}, 12, 66, 2},
        {"no length: switch 1-4 off gives 11 inches", {{"IWII_Switches1", kSkip}}, 11, 60, 3},
    };
    for (const Case& c : cases) {
        QNBMatrixPrinter printer = ImageWriterWith(c.options);
        for (char byte : NumberedLines(120))
            printer.PrintChar(uint8_t(byte));
        const auto snapshot = printer.View()->Snapshot();
        EXPECT_EQ(printer.GetPageLength(), c.inches) << c.what;
        ASSERT_EQ(snapshot->pageLength, c.inches) << c.what;
        EXPECT_EQ(snapshot->Pages(), c.pages) << c.what;

        // Every number once, in order; line n of a page from its top, 1/6 inch apart.
        const double form = c.inches * 144.0;
        ASSERT_EQ(snapshot->items.size(), 120u) << c.what;
        for (size_t i = 0; i < snapshot->items.size(); ++i) {
            const Printed line = Read(snapshot->items[i]);
            const std::string number = Numbered(i + 1);
            EXPECT_EQ(line.characters, std::u32string(number.begin(), number.end())) << c.what;
            const double page = double(i / c.linesPerPage);
            EXPECT_EQ(line.rect.Bottom(), page * form + double(i % c.linesPerPage + 1) * 24)
                << c.what << ", line " << i + 1;
            EXPECT_LE(line.rect.Bottom(), (page + 1) * form - 144) << c.what << ", line " << i + 1;
        }
    }
}

// The view and the connection must agree on the length, so each row checks both: GetPageLength()
// in inches and the head's place in units after one form feed. ESC H alone would give a form of
// 1000 units here; ESC c and a reset must both bring back 5 * 144 = 720.
TEST(QNBImageWriterIIPrinterView, TheFormFollowsThePaperWhateverChangesIt)
{
    // A form feed from the top of the paper: where the next form begins.
    struct Case {
        const char* what;
        std::function<void(QNBMatrixPrinter&)> change;
        int inches;
    } cases[] = {
        {"the settings' 5 inches", [](QNBMatrixPrinter&) {}, 5},
        {"settings applied to a working printer",
         [](QNBMatrixPrinter& p) { p.ApplyConfig({{"PageLength", 20}, {"IWII_Switches1", kDefaultSwitches}}); }, 20},
        {"a script's length", [](QNBMatrixPrinter& p) { p.SetPageLength(8); }, 8},
        {"ESC c after ESC H: the settings' form again",
         [](QNBMatrixPrinter& p) {
             for (char byte : Esc("H1000") + Esc("c"))
                 p.PrintChar(uint8_t(byte));
         },
         5},
        {"a reset after ESC H", [](QNBMatrixPrinter& p) {
             for (char byte : Esc("H1000"))
                 p.PrintChar(uint8_t(byte));
             p.View()->resetPrinter();
         },
         5},
    };
    for (const Case& c : cases) {
        QNBMatrixPrinter printer = ImageWriterWith({{"PageLength", 5}, {"IWII_Switches1", kDefaultSwitches}});
        c.change(printer);
        printer.PrintChar('\f');
        EXPECT_EQ(printer.GetPageLength(), c.inches) << c.what;
        // The cast relies on ImageWriterWith making a printer of the ImageWriter II type, whose
        // view is of this class.
        EXPECT_EQ(static_cast<QNBImageWriterIIPrinterView&>(*printer.View()).printPosition().y, c.inches * 144)
            << c.what;
    }
}

// In hex mode nothing is a command: the ESC, the CR and the LF print as their codes like any other
// byte. Each byte takes four characters, two digits and two blanks, so 24 bytes fill the 96
// characters of a line.
TEST(QNBImageWriterIIPrinterView, HexModePrintsEveryByteAndWrapsItsLines)
{
    Printer printer(QNBDeviceOptions{{"IWII_Switches1", kDefaultSwitches}, {"IWII_HexMode", true}});
    printer << Esc("A");
    auto items = printer.TextItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].characters, U"1B  41  ");

    // 24 bytes fill eight inches at 12 characters per inch.
    printer << std::string(22, 'A') << "\r\n";
    // The two bytes sent above and these 22 A's fill the first line exactly, so the CR and LF
    // print at the start of the second.
    items = printer.TextItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].characters.size(), 96u);
    EXPECT_EQ(items[1].characters, U"0D  0A  ");
    EXPECT_EQ(items[1].rect.y, 24);

    // Leaving hex mode tears the paper off and interprets again.
    printer.view.setHexMode(false);
    EXPECT_FALSE(printer.view.containsOutput());
    printer << Esc("A") << "A";
    EXPECT_EQ(printer.TextItems().at(0).characters, U"A");
}

// ESC D turns soft switches on and ESC Z turns them off; both take two bytes of bits and work on
// top of what the DIP switches set. The low three bits of the first byte choose the national set,
// so ESC Z with $04 takes German back to American. The zero bytes are appended as strings of
// length 1, because a NUL in a literal would end it.
TEST(QNBImageWriterIIPrinterView, NationalSetsSoftSwitchesAndTheAccentedApostrophe)
{
    struct Case {
        const char* what;
        int switches;
        std::string bytes;
        std::u32string printed;
    } cases[] = {
        {"American", kDefaultSwitches, "#@[\\]{|}~'", U"#@[\\]{|}~\u00B4"},
        {"German from switch 1-3", kDefaultSwitches | kGerman, "[\\]{|}~@", U"ÄÖÜäöüß§"},
        {"French through ESC D", kDefaultSwitches, Esc("D") + "\x06" + std::string(1, '\0') + "@~[", U"à\u00A8\u02DA"},
        {"ESC Z turns the bits off again", kDefaultSwitches | kGerman, Esc("Z") + "\x04" + std::string(1, '\0') + "[",
         U"["},
        {"slashed zeros", kDefaultSwitches, Esc("D") + std::string(1, '\0') + "\x01" + "0O", U"\u00D8O"},
        {"Spanish", kDefaultSwitches | 0x07, "#[\\]{", U"£¡Ñ¿\u02DA"},
    };
    for (const Case& c : cases) {
        Printer printer(Switches(c.switches));
        printer << c.bytes;
        const auto items = printer.TextItems();
        ASSERT_EQ(items.size(), 1u) << c.what;
        EXPECT_EQ(items[0].characters, c.printed) << c.what;
    }

    // Soft switches: line feed after CR (bit 7 reaches a command once the 8th bit is
    // passed), only CR LF feeds.
    Printer printer;
    // While the 8th bit is ignored, the $80 arrives as 0, the command turns nothing on, and the CR
    // does not feed.
    printer << Esc("D") << "\x80" << std::string(1, '\0') << "\r";
    EXPECT_EQ(printer.Y(), 0) << "bit 7 ignored";
    // ESC Z with $20 in the second byte lets the 8th bit through, and only then does the same ESC
    // D take effect. The order matters, and the later ESC Z with $80 depends on it too.
    printer << Esc("Z") << std::string(1, '\0') << "\x20" << Esc("D") << "\x80" << std::string(1, '\0') << "\r";
    EXPECT_EQ(printer.Y(), 24) << "ESC D bit 7 of the first byte: LF after CR";
    printer << Esc("Z") << "\x80" << std::string(1, '\0') << "\r";
    EXPECT_EQ(printer.Y(), 24);
    printer << Esc("Z") << "\x40" << std::string(1, '\0') << "\n";
    EXPECT_EQ(printer.Y(), 24) << "ESC Z bit 6: a lone LF does nothing";
    // From 24 to 48: the LF that did nothing alone feeds when it follows a CR.
    printer << "\r\n";
    EXPECT_EQ(printer.Y(), 48);
}

// ESC & makes the plain codes C, D and E print the glyphs of $C3, $C4 and $C5. Each glyph is a
// graphics item of its own, so four characters give four items, the last of them text again.
TEST(QNBImageWriterIIPrinterView, MouseTextPrintsItsGlyphsAsDots)
{
    // $C3 is a box with a cross; $C4 and $C5 print alike.
    const std::vector<std::string> box = DotsOf(std::string("\x81\xC3\xA5\x99\xA5\xC3\x81\x00", 8));
    Printer printer;
    printer << Esc("&") << "CDE" << Esc("$") << "C";
    const auto items = printer.Items();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].dots, box);
    EXPECT_EQ(items[1].dots, items[2].dots);
    EXPECT_EQ(items[3].characters, U"C") << "ESC $ ends MouseText";

    // With the 8th bit passed, the high codes print MouseText too.
    Printer high;
    // No ESC & here: once bit 7 is passed, $C3 itself selects the glyph. With the bit ignored it
    // would be a plain C.
    high << Esc("Z") << std::string(1, '\0') << "\x20" << "\xC3";
    ASSERT_EQ(high.Items().size(), 1u);
    EXPECT_EQ(high.Items()[0].dots, box);
}

// TakeReply hands the answer over and empties it. The caller must take it before it sends the next
// byte, for that byte discards an answer still waiting.
TEST(QNBImageWriterIIPrinterView, TheIdentificationIsAnsweredOnceForItsByte)
{
    Printer printer;
    printer << Esc("?");
    const std::vector<uint8_t> answer = {'I', 'W', '1', '0', 'C', '\r'};
    EXPECT_EQ(printer.view.TakeReply(), answer);
    EXPECT_TRUE(printer.view.TakeReply().empty());

    // Not taken (a parallel card): the next byte drops it.
    printer << Esc("?") << "A";
    EXPECT_TRUE(printer.view.TakeReply().empty());
    EXPECT_EQ(printer.TextItems().at(0).characters, U"A");
}

// ESC Z with bit 4 of its first byte lets DC1 and DC3 select and deselect the printer.
TEST(QNBImageWriterIIPrinterView, DC3DeselectsTheReadingPrinterUntilDC1)
{
    // The explicit length keeps the zero second byte, which a plain literal would lose; ESC Z
    // would then take the next data byte as its own.
    const std::string selectOn = Esc("Z") + std::string("\x10\x00", 2);
    // Literals are split after a hex escape, as in "\x13" "B", because B and C are hex digits too
    // and would become part of the escape. In the escape row the ESC is dropped, so the DC1 after
    // it still selects the printer and is not read as a command letter.
    const struct {
        const char* what;
        bool userOffLine; // the user took the printer off line first
        std::string bytes;
        std::string printed;
        bool online;
        // Differs from online only when DC3 did the deselecting: the printer then shows off line
        // but still takes data, as it must for the DC1 to reach it.
        bool takesData;
    } cases[] = {
        {"without software select both are ignored", false, "A\x13" "B\x11" "C\r", "ABC", true, true},
        {"DC3 drops what follows", false, selectOn + "A\x13" "B\r", "A", false, true},
        {"DC1 prints again", false, selectOn + "A\x13" "B\r\x11" "C\r", "AC", true, true},
        {"an escape while deselected is dropped too", false, selectOn + "A\x13\x1b\x11" "C\r", "AC", true, true},
        {"DC3 leaves the user's off line alone", true, selectOn + "A\x13", "A", false, false},
        {"DC1 does not end the user's off line", true, selectOn + "A\x11", "A", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QNBMatrixPrinter printer = ImageWriterWith(Switches(kDefaultSwitches));
        if (c.userOffLine)
            printer.SetOnline(false);
        // PrintChar accepts the byte in every state, also when the printer then drops it. It
        // prints even under the user's off line, which is why those rows still show the A.
        for (char byte : c.bytes)
            ASSERT_TRUE(printer.PrintChar(uint8_t(byte)));
        EXPECT_EQ(PrintedText(printer), c.printed);
        EXPECT_EQ(printer.IsOnline(), c.online);
        EXPECT_EQ(printer.TakesData(), c.takesData);
        // The user's on line selects the printer, whatever took it off line.
        printer.SetOnline(true);
        // The leading CR ends a line the row may have left open, such as the A whose own CR was
        // dropped after DC3, so that D stands apart from it.
        for (char byte : std::string("\rD\r"))
            printer.PrintChar(uint8_t(byte));
        EXPECT_EQ(PrintedText(printer), c.printed + "|D");
    }
}

TEST(QNBImageWriterIIPrinterView, SwitchesComeFromTheOptionsAndGoBack)
{
    Printer printer(Switches(kDefaultSwitches, 0x0A));
    printer << "AB";
    // The buffered AB was printed at 12 cpi and an item has one pitch, so the new pitch ends it:
    // AB keeps its width and what follows becomes a second item at 17 cpi.
    printer.view.applyConfig(Switches(kGerman | 0x40 | kAutoLF, 0x05));
    auto items = printer.TextItems();
    ASSERT_EQ(items.size(), 1u) << "the new pitch flushed the line";
    EXPECT_NEAR(items[0].rect.width, 2 * k12cpi, 1e-9);
    printer << "CD[\r";
    items = printer.TextItems();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].characters, U"CDÄ");
    EXPECT_NEAR(items[1].rect.width, 3 * 160.0 / 17, 1e-9);
    EXPECT_EQ(printer.Y(), 24) << "1-8: LF after CR";
    EXPECT_TRUE(printer.view.getAutoLF());

    printer.view.setAutoLF(false);
    QNBDeviceOptions written{{"Other", 1}};
    // Writes the current switches into the options it is given and leaves other entries alone. The
    // line feed turned off just before is gone from bank 1, so $80 is missing there.
    printer.view.adjustConfig(written);
    EXPECT_EQ(written, (QNBDeviceOptions{{"Other", 1}, {"IWII_Switches1", kGerman | 0x40}, {"IWII_Switches2", 0x05}}));

    // Options without switches: all off, 10 characters per inch.
    Printer bare(QNBDeviceOptions{});
    bare << "A";
    EXPECT_EQ(bare.view.printPosition().x, 16);
}

// Applying settings must not undo what the running program chose. Only a setting that differs from
// the one before overrides it: new pitch switches change the width but leave the German set and
// the 720-unit form as they are.
TEST(QNBImageWriterIIPrinterView, SettingsAppliedChangeOnlyWhatTheUserChanged)
{
    // The program chose German (ESC D), 10 characters per inch (ESC N) and a 5-inch form
    // (ESC H); the settings say American, 12 cpi and 11 inches.
    const std::string program = Esc("D") + std::string("\x04\x00", 2) + Esc("N") + Esc("H0720");
    struct Case {
        const char* what;
        int switches1;
        int pageLength;
        char32_t bracket; // what "[" prints as
        double advance;
        double form;
    } cases[] = {
        {"nothing changed", kDefaultSwitches, 11, U'Ä', 16, 720},
        {"the pitch switches moved", 0x40, 11, U'Ä', 160.0 / 17, 720},
        {"the character set switches moved", kDefaultSwitches | 0x01, 11, U'\u02DA', 16, 720},
        {"other paper", kDefaultSwitches, 12, U'Ä', 16, 12 * 144},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts with the settings that the first row applies again, so in each row just the one
        // named setting moves.
        Printer printer(QNBDeviceOptions{{"PageLength", 11}, {"IWII_Switches1", kDefaultSwitches}});
        printer << program;
        printer.view.applyConfig({{"PageLength", c.pageLength}, {"IWII_Switches1", c.switches1}});
        printer << "[\r";
        const auto items = printer.TextItems();
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].characters, std::u32string(1, c.bracket));
        EXPECT_NEAR(items[0].rect.width, c.advance, 1e-9);
        // The CR before it does not feed, so the head is still at the top of the paper and the
        // form feed lands exactly one form length down.
        printer << "\f";
        EXPECT_EQ(printer.Y(), c.form);
    }
}

// ESC c undoes bold, underline, pitch, margin and tabs and goes back to the switches, but the
// downloaded character must still print afterwards. The tab after B finds no stop, so the custom A
// stands one 12 cpi character from the margin.
TEST(QNBImageWriterIIPrinterView, PowerOnStateKeepsTheCustomCharacters)
{
    Printer printer;
    printer << Esc("I") << "AH" << std::string(8, '\xFF') << "\x04" << Esc("!") << Esc("X") << Esc("N") << Esc("L005")
            << Esc("(010.") << Esc("c") << "B\t" << Esc("'") << "A";
    const auto items = printer.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].characters, U"B");
    EXPECT_FALSE(items[0].style.bold);
    EXPECT_FALSE(items[0].style.underline);
    EXPECT_NEAR(items[0].rect.x, kLeft, 1e-9) << "margin 0 again";
    EXPECT_NEAR(items[1].rect.x, kLeft + k12cpi, 1e-9) << "no tabs, 12 cpi from the switches";
    EXPECT_EQ(items[1].dots, std::vector<std::string>(8, "########"));
}

TEST(QNBImageWriterIIPrinterView, BackspaceCancelAndTheLineBufferOnScreen)
{
    Printer printer;
    // The CR puts the first two items out of reach of the CAN, which drops only the "gone" still
    // in the buffer. The literal is split because C would otherwise be read as part of the hex
    // escape.
    printer << "AB\b_\rgone\x18" "C";
    const auto items = printer.Items();
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].characters, U"AB");
    EXPECT_EQ(items[1].characters, U"_") << "struck over the B";
    EXPECT_NEAR(items[1].rect.x, kLeft + k12cpi, 1e-9);
    EXPECT_EQ(items[2].characters, U"C") << "CAN dropped the line and went back to the margin";
    EXPECT_NEAR(items[2].rect.x, kLeft, 1e-9);
    EXPECT_TRUE(printer.view.containsOutput());

    printer.view.tearOffPaper();
    EXPECT_FALSE(printer.view.containsOutput());
    EXPECT_EQ(printer.view.maxInk(), 24);
}
