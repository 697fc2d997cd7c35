#include "app/printers/QNBEpsonFX80PrinterView.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "app/printers/QNBMatrixPrinter.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/printers/FX80Printer.h"
#include "tests/printers/TestEmulation.h"

using quenby::test::FX80Printer;
using quenby::test::Near;

namespace {

constexpr int ESC = 27;

std::string Utf8(const std::u32string& text)
{
    std::string out;
    for (char32_t c : text) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Bit j of a bitmap's column x, counted as the printer's pins: row 0 the top pin.
bool Dot(const QNBPrintedGraphSequence* graphics, int x, int row) { return graphics->Bitmap().getPixel(x, row); }

} // namespace

TEST(QNBEpsonFX80PrinterView, ALineLandsOnThePaperAndCROnlyFeedsWithAutoLF)
{
    for (bool autoLF : {false, true}) {
        FX80Printer printer(224, 3 | (autoLF ? 8 : 0));
        printer.Send({"ABC", 13, 10});
        const auto texts = printer.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(texts[0]->Text().Text(), U"ABC");
        // Three pica characters, 1/10 inch each, on the first line: its bottom 36 dots down,
        // 36 dots in from the paper's edge.
        EXPECT_TRUE(Near(texts[0]->Rect(), {36, 0, 72, 36}));
        EXPECT_EQ(printer.Y(), autoLF ? 72 : 36) << autoLF;
        EXPECT_EQ(printer.X(), 0);
        EXPECT_EQ(printer.view.getAutoLF(), autoLF);
    }
}

TEST(QNBEpsonFX80PrinterView, ABareLineFeedAlreadyCountsAsOutput)
{
    FX80Printer printer;
    EXPECT_FALSE(printer.view.containsOutput());
    printer.Send({10});
    EXPECT_TRUE(printer.view.containsOutput());
    EXPECT_TRUE(printer.Texts().empty()) << "the run is empty";

    FX80Printer pending;
    pending.Send({"A"});
    EXPECT_TRUE(pending.view.containsOutput()) << "text in the line buffer";
    const auto snapshot = pending.view.Snapshot();
    EXPECT_TRUE(snapshot->items.empty());
    ASSERT_EQ(snapshot->pending.size(), 1u) << "drawn where it will print";
    EXPECT_TRUE(Near(snapshot->pending[0]->Rect(), {36, 0, 24, 36}));
}

TEST(QNBEpsonFX80PrinterView, HorizontalTabsGoToTheSetStopsThenToTheNextLine)
{
    FX80Printer printer;
    printer.Send({ESC, 'D', 5, 10, 0});
    const double expected[][2] = {{120, 0}, {240, 0}, {0, 36}};
    for (const auto& stop : expected) {
        printer.Send({9});
        EXPECT_EQ(printer.X(), stop[0]);
        EXPECT_EQ(printer.Y(), stop[1]);
    }
    // The stops count from the left margin and keep the width they were set in.
    printer.Send({ESC, 'l', 2, 9});
    EXPECT_EQ(printer.X(), 48 + 120);

    FX80Printer powerOn;
    powerOn.Send({9, "A", 9});
    EXPECT_EQ(powerOn.X(), 16 * 24) << "a stop every 8 columns";
    EXPECT_EQ(powerOn.Printed(), U"A");
    EXPECT_TRUE(Near(powerOn.Texts()[0]->Rect(), {36 + 8 * 24, 0, 24, 36}));
}

TEST(QNBEpsonFX80PrinterView, VerticalTabsFollowTheChosenChannel)
{
    FX80Printer printer;
    printer.Send({ESC, 'b', 1, 4, 8, 0, ESC, 'b', 3, 2, 0});
    struct Case {
        int channel;
        double y[3]; // after each of three VTs from the top of form
    } cases[] = {
        {1, {144, 288, 288}}, // two stops: 4 and 8 lines; then none is left
        {3, {72, 72, 72}},    // one stop: 2 lines
        {0, {72, 144, 216}},  // the power-on stops, every 2 lines
    };
    for (const Case& c : cases) {
        printer.view.tearOffPaper();
        printer.Send({ESC, '/', c.channel});
        for (double y : c.y) {
            printer.Send({11});
            EXPECT_EQ(printer.Y(), y) << "channel " << c.channel;
        }
    }
    // ESC B sets channel 0 and chooses it.
    printer.view.tearOffPaper();
    printer.Send({ESC, '/', 1, ESC, 'B', 3, 0, 11});
    EXPECT_EQ(printer.Y(), 108);
}

TEST(QNBEpsonFX80PrinterView, FormLengthsAndFormFeeds)
{
    struct Case {
        const char* what;
        std::initializer_list<quenby::test::Bytes> setting;
        double afterFF;
    } cases[] = {
        {"the power-on form", {}, 2376},
        {"12 inches", {ESC, 'C', 0, 12}, 2592},
        {"23 inches is too long", {ESC, 'C', 0, 12, ESC, 'C', 0, 23}, 2592},
        {"66 lines of 1/6 inch", {ESC, 'C', 0, 12, ESC, 'C', 66}, 2376},
        {"0 inches", {ESC, 'C', 0, 12, ESC, 'C', 0, 0}, 2592},
        {"lines of no height", {ESC, 'C', 0, 12, ESC, '3', 0, ESC, 'C', 66}, 2592},
        {"128 lines", {ESC, 'C', 0, 12, ESC, 'C', 128}, 2592},
        {"7/72-inch lines", {ESC, '1', ESC, 'C', 20}, 420},
    };
    for (const Case& c : cases) {
        FX80Printer printer;
        printer.Send(c.setting);
        printer.Send({12});
        EXPECT_EQ(printer.Y(), c.afterFF) << c.what;
        // Vertical tabs and a second form feed work with the form, whatever it is.
        printer.Send({11, 12});
        EXPECT_EQ(printer.Y(), 2 * c.afterFF) << c.what;
    }

    // At the top of form FF feeds a whole form; the top of form is where the form was set.
    FX80Printer printer;
    printer.Send({10, 10, ESC, 'C', 0, 1, 12});
    EXPECT_EQ(printer.Y(), 72 + 216);
    printer.Send({"X", 12});
    EXPECT_EQ(printer.Y(), 72 + 2 * 216);
    EXPECT_EQ(printer.X(), 24) << "FF keeps the column";
    EXPECT_EQ(printer.view.renderingBoundsSize().height, 2376) << "the paper is 11 inches";
}

TEST(QNBEpsonFX80PrinterView, TheFormIsThePapersPageWhateverChangesIt)
{
    // A form feed from the top of the paper: where the next form begins.
    const auto send = [](QNBMatrixPrinter& printer, std::initializer_list<int> bytes) {
        for (int byte : bytes)
            printer.PrintChar(uint8_t(byte));
    };
    // A program's 3-inch form (ESC C 0 3), then the settings applied with that paper and
    // those switches.
    const auto formThenSettings = [&send](int paperInches, int switches1) {
        return [&send, paperInches, switches1](QNBMatrixPrinter& p) {
            send(p, {ESC, 'C', 0, 3});
            p.ApplyConfig({{"PageLength", paperInches}, {"Switches1", switches1}, {"Switches2", 3}});
        };
    };
    struct Case {
        const char* what;
        std::function<void(QNBMatrixPrinter&)> change;
        int formInches;
        int paperInches;
    } cases[] = {
        {"the settings' 5 inches at power-on", [](QNBMatrixPrinter&) {}, 5, 5},
        {"settings applied to a working printer",
         [](QNBMatrixPrinter& p) { p.ApplyConfig({{"PageLength", 20}, {"Switches1", 224}, {"Switches2", 3}}); }, 20,
         20},
        {"settings without a length: 11 inches",
         [](QNBMatrixPrinter& p) { p.ApplyConfig({{"Switches1", 224}, {"Switches2", 3}}); }, 11, 11},
        {"a script's length", [](QNBMatrixPrinter& p) { p.SetPageLength(8); }, 8, 8},
        {"a program's ESC C holds until ESC @", [&send](QNBMatrixPrinter& p) { send(p, {ESC, 'C', 0, 3}); }, 3, 5},
        {"ESC C through the same settings applied again", formThenSettings(5, 224), 3, 5},
        {"ESC C through slashed zero ticked", formThenSettings(5, 224 | 2), 3, 5},
        {"other paper in the settings after ESC C", formThenSettings(20, 224), 20, 20},
        {"ESC @ after ESC C: the paper's form again",
         [&send](QNBMatrixPrinter& p) { send(p, {ESC, 'C', 0, 3, ESC, '@'}); }, 5, 5},
        {"a reset after ESC C",
         [&send](QNBMatrixPrinter& p) {
             send(p, {ESC, 'C', 0, 3});
             p.View()->resetPrinter();
         },
         5, 5},
    };
    for (const Case& c : cases) {
        QNBMatrixPrinter printer({}, kPrinterTypeEpsonFX80, "Epson FX-80",
                                 {{"PageLength", 5}, {"Switches1", 224}, {"Switches2", 3}}, 1);
        c.change(printer);
        printer.PrintChar(12);
        EXPECT_EQ(printer.GetPageLength(), c.paperInches) << c.what;
        EXPECT_EQ(static_cast<QNBEpsonFX80PrinterView&>(*printer.View()).currentPosition().y, c.formInches * 216)
            << c.what;
    }
}

TEST(QNBEpsonFX80PrinterView, SkipOverPerforation)
{
    struct Case {
        const char* what;
        int switches2;
        std::initializer_list<quenby::test::Bytes> setting;
        int lineFeeds;
        double y;
    } cases[] = {
        {"off", 3, {}, 60, 2160},
        {"switch 2-3: an inch", 3 | 4, {}, 60, 2376},
        {"switch 2-3: not before", 3 | 4, {}, 59, 2124},
        {"ESC N 6", 3, {ESC, 'N', 6}, 60, 2376},
        {"ESC O", 3 | 4, {ESC, 'O'}, 60, 2160},
        {"a new form ends it", 3 | 4, {ESC, 'C', 66}, 60, 2160},
        {"a skip as long as the form", 3, {ESC, 'N', 66}, 60, 2160},
    };
    for (const Case& c : cases) {
        FX80Printer printer(224, c.switches2);
        printer.Send(c.setting);
        for (int line = 0; line < c.lineFeeds; ++line)
            printer.Send({10});
        EXPECT_EQ(printer.Y(), c.y) << c.what;
    }
}

TEST(QNBEpsonFX80PrinterView, DC3DeselectsUnlessSwitch21IsOn)
{
    for (bool switch21 : {false, true}) {
        FX80Printer printer(224, switch21 ? 3 : 2);
        printer.Send({"A", 19, "B", 10, 12, 17, "C", 13});
        EXPECT_EQ(printer.Printed(), switch21 ? U"AB|C" : U"AC") << switch21;
        EXPECT_EQ(printer.Y(), switch21 ? 2376 : 0) << "nothing moves while deselected";
    }
}

TEST(QNBEpsonFX80PrinterView, BackspaceDeleteAndCancel)
{
    FX80Printer printer;
    printer.Send({8});
    EXPECT_EQ(printer.X(), 0) << "BS at the left margin stays there";
    printer.Send({ESC, 'l', 5, 8});
    EXPECT_EQ(printer.X(), 120);

    FX80Printer overstrike;
    overstrike.Send({"AB", 8, "_", 13});
    ASSERT_EQ(overstrike.Texts().size(), 2u);
    EXPECT_EQ(overstrike.Texts()[1]->Text().Text(), U"_");
    EXPECT_EQ(overstrike.Texts()[1]->Rect().x, 36 + 24) << "on the B";

    FX80Printer del;
    del.Send({"AB", 127, "C", 13, "XY", 24, "Z", 13});
    EXPECT_EQ(del.Printed(), U"AC|Z");
    EXPECT_EQ(del.Texts()[1]->Rect().x, 36) << "CAN goes back to the margin";
}

TEST(QNBEpsonFX80PrinterView, HexModePrintsEachByteAsTwoDigitsAndTwoBlanks)
{
    FX80Printer printer(224, 3, true);
    EXPECT_TRUE(printer.view.getHexMode());
    printer.Send({ESC, 13, 10});
    EXPECT_EQ(printer.Y(), 0) << "the codes do not act";
    for (int byte = 0; byte < 17; ++byte)
        printer.Send({0x41});
    EXPECT_EQ(printer.X(), 1920) << "20 bytes fill an 80-column line";
    printer.Send({0xFF});
    EXPECT_EQ(printer.Y(), 36);
    EXPECT_EQ(printer.X(), 96);
    std::u32string line = U"1B  0D  0A  ";
    for (int byte = 0; byte < 17; ++byte)
        line += U"41  ";
    EXPECT_EQ(printer.Printed(), line);

    // Leaving hex mode starts a fresh printout.
    printer.view.setHexMode(false);
    EXPECT_FALSE(printer.view.containsOutput());
    printer.Send({ESC, 'E', "1", 13});
    EXPECT_EQ(printer.Printed(), U"1");
}

TEST(QNBEpsonFX80PrinterView, BitImageGraphicsInTheirModes)
{
    FX80Printer printer;
    printer.Send({ESC, 'K', 3, 0, 0xFF, 0x00, 0xFF});
    auto graphics = printer.Graphics();
    ASSERT_EQ(graphics.size(), 1u);
    EXPECT_EQ(graphics[0]->Bitmap().Width(), 3);
    EXPECT_EQ(graphics[0]->Bitmap().Height(), 8);
    EXPECT_TRUE(Near(graphics[0]->Rect(), {36, 0, 12, 24})) << "60 dots per inch, 8 pins in 1/9 inch";
    for (int row = 0; row < 8; ++row)
        EXPECT_TRUE(Dot(graphics[0], 0, row) && !Dot(graphics[0], 1, row) && Dot(graphics[0], 2, row)) << row;
    EXPECT_EQ(printer.X(), 12);

    struct Case {
        const char* what;
        std::initializer_list<quenby::test::Bytes> mode;
        double width;     // of 3 columns
        int bitmapWidth;  // columns and the dot width
    } cases[] = {
        {"K", {ESC, 'K'}, 12, 3},
        {"L", {ESC, 'L'}, 6, 4},
        {"Y", {ESC, 'Y'}, 6, 4},
        {"Z", {ESC, 'Z'}, 3, 6},
        {"ESC ? K 3", {ESC, '?', 'K', 3, ESC, 'K'}, 3, 6},
        {"ESC ? K 7 is ignored", {ESC, '?', 'K', 7, ESC, 'K'}, 12, 3},
        {"ESC ? L 5", {ESC, '?', 'L', 5, ESC, 'L'}, 10, 3},
        {"ESC * 4", {ESC, '*', 4}, 9, 3},
        {"ESC * 6", {ESC, '*', 6}, 8, 3},
    };
    for (const Case& c : cases) {
        FX80Printer fresh;
        fresh.Send(c.mode);
        fresh.Send({3, 0, 1, 2, 3, "A"});
        graphics = fresh.Graphics();
        ASSERT_EQ(graphics.size(), 1u) << c.what;
        EXPECT_EQ(graphics[0]->Rect().width, c.width) << c.what;
        EXPECT_EQ(graphics[0]->Bitmap().Width(), c.bitmapWidth) << c.what;
        fresh.Send({13});
        ASSERT_EQ(fresh.Texts().size(), 1u);
        EXPECT_EQ(fresh.Texts()[0]->Rect().x, 36 + std::trunc(c.width + 0.5)) << "text goes on after the dots";
    }

    FX80Printer nothing;
    nothing.Send({ESC, '*', 7, 2, 0, 0xFF, 0xFF, ESC, 'K', 0, 0, "A"});
    EXPECT_TRUE(nothing.Graphics().empty()) << "mode 7, and a run of no columns";
    EXPECT_EQ(nothing.X(), 24) << "the data is no text";
}

TEST(QNBEpsonFX80PrinterView, HighSpeedModesLeaveOutNeighbouringDots)
{
    // The bottom pin in columns 0 and 1: the second dot is left out where the head cannot
    // fire twice in a row, so the dot of column 0 ends where that of column 1 would go on.
    struct Case {
        int mode;
        int firstGap; // the bitmap column just past column 0's dot
        bool gap;
    } cases[] = {{1, 2, false}, {2, 2, true}, {3, 4, true}};
    for (const Case& c : cases) {
        FX80Printer printer;
        printer.Send({ESC, '*', c.mode, 3, 0, 0x01, 0x01, 0x00});
        const auto graphics = printer.Graphics();
        ASSERT_EQ(graphics.size(), 1u);
        EXPECT_TRUE(Dot(graphics[0], 0, 7));
        EXPECT_EQ(Dot(graphics[0], c.firstGap, 7), !c.gap) << "mode " << c.mode;
    }
    FX80Printer printer;
    printer.Send({ESC, '*', 2, 3, 0, 0x01, 0x01, 0x01});
    const auto graphics = printer.Graphics();
    ASSERT_EQ(graphics.size(), 1u);
    EXPECT_TRUE(Dot(graphics[0], 0, 7) && Dot(graphics[0], 2, 7) && Dot(graphics[0], 3, 7)) << "columns 0 and 2";
}

TEST(QNBEpsonFX80PrinterView, GraphicsStopAtTheCarriagesEnd)
{
    FX80Printer printer;
    std::vector<uint8_t> run = {ESC, '*', 3, 0x6C, 0x07}; // 1900 columns at 240 per inch
    run.resize(run.size() + 1900, 0x80);
    printer.Send(run);
    EXPECT_EQ(printer.X(), 1900);
    printer.Send({ESC, 'K', 10, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    auto graphics = printer.Graphics();
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_EQ(graphics[1]->Rect().width, 20) << "5 of the 10 columns fit";
    EXPECT_EQ(printer.X(), 1920);
    printer.Send({ESC, 'K', 2, 0, 0xFF, 0xFF, ESC, '^', 0, 1, 0, 0xFF, 0x80});
    EXPECT_EQ(printer.Graphics().size(), 2u) << "no column is left";
    EXPECT_EQ(printer.X(), 1920);
}

TEST(QNBEpsonFX80PrinterView, NinePinGraphics)
{
    FX80Printer printer;
    printer.Send({ESC, '^', 0, 2, 0, 0x80, 0x80, 0x01, 0x00});
    auto graphics = printer.Graphics();
    ASSERT_EQ(graphics.size(), 1u);
    EXPECT_EQ(graphics[0]->Bitmap().Width(), 2);
    EXPECT_EQ(graphics[0]->Bitmap().Height(), 9);
    EXPECT_TRUE(Near(graphics[0]->Rect(), {36, 0, 8, 27}));
    const bool dots[2][9] = {{1, 0, 0, 0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 0, 0, 1, 0}};
    for (int column = 0; column < 2; ++column)
        for (int row = 0; row < 9; ++row)
            EXPECT_EQ(Dot(graphics[0], column, row), dots[column][row]) << column << "," << row;
    EXPECT_EQ(printer.X(), 8);

    printer.Send({ESC, '^', 1, 1, 0, 0x80, 0x00});
    graphics = printer.Graphics();
    ASSERT_EQ(graphics.size(), 2u);
    EXPECT_EQ(graphics[1]->Bitmap().Width(), 2) << "a double-density dot is two columns wide";
    EXPECT_TRUE(Near(graphics[1]->Rect(), {36 + 8, 0, 2, 27}));

    printer.Send({ESC, '^', 2, 1, 0, 0x41, 0x42, "C"});
    EXPECT_EQ(printer.Graphics().size(), 2u) << "mode 2 prints nothing";
    printer.Send({13});
    EXPECT_EQ(printer.Printed(), U"C") << "and takes its data";
}

TEST(QNBEpsonFX80PrinterView, NationalSets)
{
    struct Case {
        int set;
        char code;
        char32_t printed;
    } cases[] = {
        {2, '@', U'§'}, {2, '~', U'ß'}, {2, '[', U'Ä'}, {1, '[', U'˚'}, {1, '~', U'¨'}, {3, '#', U'£'},
        {4, '|', U'ø'}, {5, '$', U'¤'}, {5, '^', U'Ü'}, {6, '`', U'ù'}, {7, '#', U'€'}, {7, '\\', U'Ñ'},
        {8, '\\', U'¥'}, {0, '\\', U'\\'}, {2, 'A', U'A'}, {9, '@', U'@'},
    };
    for (const Case& c : cases) {
        FX80Printer printer;
        printer.Send({ESC, 'R', c.set, c.code, 13});
        EXPECT_EQ(printer.Printed(), std::u32string(1, c.printed))
            << "set " << c.set << " code " << c.code << ": " << Utf8(printer.Printed());
    }
    // The switches choose the set at power-on: 1-6 off, 1-7 and 1-8 on is Denmark.
    FX80Printer denmark(224 - 32);
    denmark.Send({"[", 13});
    EXPECT_EQ(denmark.Printed(), U"Æ");
    EXPECT_EQ(QNBEpsonFX80PrinterView::printableCharFromByte('\'', 0), U'´');
    EXPECT_EQ(QNBEpsonFX80PrinterView::printableCharFromByte(127, 0), U'∎');
}

TEST(QNBEpsonFX80PrinterView, ControlCodesPrintAsCharactersWhenAsked)
{
    FX80Printer printer;
    printer.Send({1, 0x81, ESC, 'I', 1, 1, 13, ESC, '6', 0x81, 0x9F, 0xFF, 0x8D, 13});
    const auto texts = printer.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0]->Text().Text(), U"è") << "ESC I 1: code 1; CR still a carriage return";
    EXPECT_EQ(Utf8(texts[1]->Text().Text()), Utf8(U"è¥∎Å")) << "ESC 6: codes 128-159 and 255, CR with bit 7 too";
    EXPECT_TRUE(texts[1]->Text().Runs()[0].style.italic) << "with bit 7, in italic";
}

TEST(QNBEpsonFX80PrinterView, BitSevenSettingsAndItalic)
{
    struct Case {
        const char* what;
        std::initializer_list<quenby::test::Bytes> setting;
        int byte;
        bool italic;
    } cases[] = {
        {"passed as it is", {}, 'A', false},
        {"ESC > sets it", {ESC, '>'}, 'A', true},
        {"ESC = clears it", {ESC, '='}, 0xC1, false},
        {"ESC # passes it again", {ESC, '>', ESC, '#'}, 'A', false},
        {"ESC 4 italic", {ESC, '4'}, 'A', true},
        {"ESC 5 upright", {ESC, '4', ESC, '5'}, 'A', false},
        {"bit 7 from the card", {}, 0xC1, true},
    };
    for (const Case& c : cases) {
        FX80Printer printer;
        printer.Send(c.setting);
        printer.Send({c.byte, 13});
        const auto texts = printer.Texts();
        ASSERT_EQ(texts.size(), 1u) << c.what << ": CR still works";
        EXPECT_EQ(texts[0]->Text().Text(), U"A") << c.what;
        EXPECT_EQ(texts[0]->Text().Runs()[0].style.italic, c.italic) << c.what;
    }
}

TEST(QNBEpsonFX80PrinterView, PitchesAndPrintModes)
{
    struct Case {
        const char* what;
        int switches1;
        std::initializer_list<quenby::test::Bytes> setting;
        double advance;  // of one character
        double fontSize; // dots high
        bool bold;
        double bottom;   // of the text on the first line
    } cases[] = {
        {"pica", 224, {}, 24, 36, false, 36},
        {"elite", 224, {ESC, 'M'}, 20, 36, false, 36},
        {"compressed", 224, {15}, 14, 36, false, 36},
        {"compressed by switch 1-1", 225, {}, 14, 36, false, 36},
        {"DC2 ends compressed", 225, {18}, 24, 36, false, 36},
        {"expanded", 224, {ESC, 'W', 1}, 48, 36, false, 36},
        {"expanded compressed", 224, {15, ESC, 'W', 1}, 28, 36, false, 36},
        {"one-line expanded", 224, {14}, 48, 36, false, 36},
        {"emphasized", 224, {ESC, 'E'}, 24, 36, true, 36},
        {"emphasized by switch 1-5", 224 + 16, {}, 24, 36, true, 36},
        {"emphasized elite is not bold", 224, {ESC, 'E', ESC, 'M'}, 20, 36, false, 36},
        {"master select: elite, expanded", 224, {ESC, '!', 0x21}, 40, 36, false, 36},
        {"superscript", 224, {ESC, 'S', 0}, 24, 18, false, 18},
        {"subscript", 224, {ESC, 'S', 1}, 24, 18, false, 36},
        {"ESC T", 224, {ESC, 'S', 1, ESC, 'T'}, 24, 36, false, 36},
    };
    for (const Case& c : cases) {
        FX80Printer printer(c.switches1);
        printer.Send(c.setting);
        printer.Send({"AB"});
        EXPECT_EQ(printer.X(), 2 * c.advance) << c.what;
        printer.Send({13});
        const auto texts = printer.Texts();
        ASSERT_EQ(texts.size(), 1u) << c.what;
        const QNBPrintedCharSequence& run = *texts[0];
        EXPECT_NEAR(run.Rect().width, 2 * c.advance, 1e-4) << c.what << ": the font is stretched to the pitch";
        EXPECT_EQ(run.Text().Runs()[0].style.fontSize, c.fontSize) << c.what;
        EXPECT_EQ(run.Text().Runs()[0].style.bold, c.bold) << c.what;
        EXPECT_EQ(run.Rect().Bottom(), c.bottom) << c.what;
        EXPECT_EQ(run.FontScaleY(), 1) << c.what;
    }

    // SO lasts one line; ESC W 0 ends it too.
    FX80Printer printer;
    printer.Send({14, "A", 10, "A"});
    EXPECT_EQ(printer.X(), 24);
    printer.Send({14, ESC, 'W', 0, "A"});
    EXPECT_EQ(printer.X(), 48);

    // Underline and double strike.
    FX80Printer marks;
    marks.Send({ESC, '-', 1, "A", ESC, '-', '0', "B", ESC, 'G', "C", 13});
    const auto texts = marks.Texts();
    ASSERT_EQ(texts.size(), 3u) << "AB, then C twice";
    EXPECT_TRUE(texts[0]->Text().Runs()[0].style.underline);
    EXPECT_FALSE(texts[0]->Text().Runs()[1].style.underline);
    EXPECT_TRUE(Near(texts[1]->Rect(), texts[2]->Rect()));
}

TEST(QNBEpsonFX80PrinterView, SlashedZeroBySwitch12)
{
    for (bool slashed : {false, true}) {
        FX80Printer printer(224 | (slashed ? 2 : 0));
        printer.Send({"10", 13});
        EXPECT_EQ(printer.Printed(), slashed ? U"1Ø" : U"10");
    }
}

TEST(QNBEpsonFX80PrinterView, MarginsAndWrapping)
{
    FX80Printer printer;
    printer.Send({ESC, 'Q', 10, "ABCDEFGHIJK", 13});
    EXPECT_EQ(printer.Printed(), U"ABCDEFGHIJ|K") << "the line wraps before the character that would pass it";
    EXPECT_EQ(printer.Texts()[1]->Rect().Bottom(), 72);

    struct Case {
        const char* what;
        std::initializer_list<quenby::test::Bytes> setting;
        double x;
    } cases[] = {
        {"left margin", {ESC, 'l', 10}, 240},
        {"left margin too near the right", {ESC, 'l', 79}, 0},
        {"left margin, elite columns", {ESC, 'M', ESC, 'l', 10}, 200},
        {"right margin 80", {ESC, 'l', 10, ESC, 'Q', 80}, 240},
        {"right margin 81 is ignored", {ESC, 'Q', 81}, 0},
        {"right margin left of the left", {ESC, 'l', 10, ESC, 'Q', 11}, 240},
    };
    for (const Case& c : cases) {
        FX80Printer fresh;
        fresh.Send(c.setting);
        EXPECT_EQ(fresh.X(), c.x) << c.what;
        fresh.Send({"A", 13, "B", 13});
        EXPECT_EQ(fresh.Texts()[1]->Rect().x, 36 + c.x) << c.what << ": CR goes to the left margin";
    }

    FX80Printer narrow;
    narrow.Send({ESC, 'l', 10, ESC, 'Q', 12, "AB", "C"});
    EXPECT_EQ(narrow.X(), 240 + 24);
    EXPECT_EQ(narrow.Y(), 36) << "two columns between the margins";
}

TEST(QNBEpsonFX80PrinterView, UserDefinedCharacters)
{
    std::vector<uint8_t> define = {ESC, '&', 0, 'A', 'B'};
    // A: upper pins, columns 0-11; B: lower pins.
    const uint8_t attributes[2] = {0x8B, 0x0B};
    for (uint8_t attribute : attributes) {
        define.push_back(attribute);
        for (int column = 0; column < 11; ++column)
            define.push_back(column % 2 ? 0x00 : 0x81);
    }
    FX80Printer printer;
    printer.Send(define);
    printer.Send({"A", ESC, '%', 1, 0, "AB", "C", ESC, '%', 0, 0, "A", 13});
    EXPECT_EQ(printer.Printed(), U"A|A") << "the ROM set until ESC % 1";
    const auto graphics = printer.Graphics();
    ASSERT_EQ(graphics.size(), 3u);
    EXPECT_FALSE(Dot(graphics[2], 0, 0)) << "C is not defined: blank";
    // 11 columns at 120 dots per inch, one and two pin pitches below the line's top.
    EXPECT_TRUE(Near(graphics[0]->Rect(), {36 + 24, 3, 22, 24}));
    EXPECT_TRUE(Near(graphics[1]->Rect(), {36 + 24 + 22, 6, 22, 24}));
    EXPECT_TRUE(Dot(graphics[0], 0, 0) && Dot(graphics[0], 0, 7) && !Dot(graphics[0], 0, 3));
    EXPECT_EQ(printer.Texts()[1]->Rect().x, 36 + 24 + 3 * 22) << "after the three characters";

    FX80Printer copied;
    copied.Send(define);
    copied.Send({ESC, ':', 0, 0, 0, ESC, '%', 1, 0, "A", 13});
    EXPECT_EQ(copied.Printed(), U"A") << "ESC : gives every code the ROM shape";
    EXPECT_TRUE(copied.Graphics().empty());
}

TEST(QNBEpsonFX80PrinterView, InitialisingKeepsThePaperAndTheSwitchesComeFromTheOptions)
{
    FX80Printer printer;
    printer.Send({"A", 10, ESC, 'M', ESC, 'l', 5, ESC, 'R', 2, ESC, '@', "@", 13});
    EXPECT_EQ(printer.Printed(), U"A|@");
    EXPECT_TRUE(Near(printer.Texts()[1]->Rect(), {36, 36, 24, 36})) << "pica, no margin, USA, same line";

    // Switches moved in the settings take effect at once, as the power-on reads them.
    printer.view.applyConfig({{"Switches1", 32 + 16}, {"Switches2", 3 | 8}});
    printer.Send({"#", 13});
    EXPECT_EQ(printer.Printed(), U"A|@|£") << "switch 1-8 off: England";
    EXPECT_TRUE(printer.Texts().back()->Text().Runs()[0].style.bold) << "switch 1-5";
    EXPECT_EQ(printer.Y(), 72) << "switch 2-4: CR feeds a line";

    // Settings applied again with the switches where they were leave what the program chose
    // since, until ESC @ reads the switches.
    printer.Send({ESC, 'F', ESC, 'R', 0, "#", 13});
    printer.view.applyConfig({{"Switches1", 32 + 16}, {"Switches2", 3 | 8}});
    printer.Send({"#", 13});
    auto texts = printer.Texts();
    for (size_t last : {1, 2}) {
        EXPECT_EQ(texts[texts.size() - last]->Text().Text(), U"#");
        EXPECT_FALSE(texts[texts.size() - last]->Text().Runs()[0].style.bold);
    }
    printer.Send({ESC, '@', "#", 13});
    texts = printer.Texts();
    EXPECT_EQ(texts.back()->Text().Text(), U"£");
    EXPECT_TRUE(texts.back()->Text().Runs()[0].style.bold);
    EXPECT_EQ(printer.Y(), 180);

    QNBDeviceOptions options{{"HexMode", true}};
    printer.view.adjustConfig(options);
    EXPECT_EQ(options, (QNBDeviceOptions{{"HexMode", true}, {"Switches1", 48}, {"Switches2", 11}}));

    printer.view.setAutoLF(false);
    printer.view.adjustConfig(options);
    EXPECT_EQ(options.at("Switches2"), KXPlistValue(3));

    // Without switches every switch is off: the Spanish set.
    QNBEpsonFX80PrinterView bare(nullptr, {});
    bare.processByteReceived('#');
    bare.processByteReceived(13);
    auto snapshot = bare.Snapshot();
    ASSERT_EQ(snapshot->items.size(), 1u);
    EXPECT_EQ(dynamic_cast<const QNBPrintedCharSequence&>(snapshot->items[0]).Text().Text(), U"€");
}

TEST(QNBEpsonFX80PrinterView, ResetAndTearOff)
{
    FX80Printer printer;
    printer.Send({ESC, 'C', 0, 2, 10, "AB", ESC, 'M'});
    printer.view.tearOffPaper();
    EXPECT_FALSE(printer.view.containsOutput()) << "the unprinted line goes too";
    EXPECT_EQ(printer.Y(), 0);
    printer.Send({"A"});
    EXPECT_EQ(printer.X(), 20) << "tearing off keeps the settings";
    printer.Send({12});
    EXPECT_EQ(printer.Y(), 432 - 0) << "and the form";

    printer.view.resetPrinter();
    EXPECT_FALSE(printer.view.containsOutput());
    printer.Send({"A", 12});
    EXPECT_EQ(printer.X(), 24) << "a reset is the power-on state";
    EXPECT_EQ(printer.Y(), 2376);

    printer.view.doFormFeed();
    EXPECT_EQ(printer.Y(), 2 * 2376);
    printer.view.doLinefeedCrossedPage();
    EXPECT_EQ(printer.Y(), 2 * 2376 + 36);
    EXPECT_EQ(printer.view.maxInk(), 2 * 2376 + 72);
}

TEST(QNBEpsonFX80PrinterView, ProportionalModeIsReportedOnceAndPrintingGoesOn)
{
    ManualMainThreadExecutor executor;
    MainThreadExecutors::Install(&executor);
    RecordingAlertPresenter alerts;
    AlertPresenters::Install(&alerts);
    FX80Printer printer;
    printer.Send({ESC, 'p', 0, ESC, 'p', '0', "A"});
    executor.RunPending();
    EXPECT_TRUE(alerts.Alerts().empty()) << "ESC p 0 is the normal spacing";
    printer.Send({ESC, 'p', 1, "B", ESC, 'p', 1, "C", 13});
    executor.RunPending();
    ASSERT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_TRUE(alerts.Alerts()[0].suppressable);
    EXPECT_EQ(printer.Printed(), U"ABC");
    EXPECT_EQ(printer.Texts()[0]->Rect().width, 72) << "in the pitch it had";
    AlertPresenters::Install(nullptr);
    MainThreadExecutors::Install(nullptr);
}

TEST(QNBEpsonFX80PrinterView, IgnoredCommandsTakeTheirParameters)
{
    FX80Printer printer;
    printer.Send({ESC, 'U', 1, ESC, 'i', 1, ESC, 's', 1, ESC, 'x', "A", ESC, 'R', 20, ESC, '/', 9, ESC, '3', 30,
                  ESC, 'A', 100, 10});
    EXPECT_EQ(printer.Y(), 255) << "ESC A 100 is taken as 85/72 inch";
    printer.Send({"B", ESC, 'j', 200, ESC, 'j', 100, 13});
    EXPECT_EQ(printer.Printed(), U"A|B");
    EXPECT_EQ(printer.Y(), 55) << "a reverse feed past the top is ignored";
}

TEST(QNBEpsonFX80PrinterView, EmulationOfTheMatrixPrinter)
{
    QNBMatrixPrinter printer({}, kPrinterTypeEpsonFX80, "Epson FX-80", {{"Switches1", 224}, {"Switches2", 3}}, 1);
    ASSERT_NE(dynamic_cast<QNBEpsonFX80PrinterView*>(printer.View().get()), nullptr);
    EXPECT_TRUE(printer.View()->supportsAutoLF());
    EXPECT_TRUE(printer.View()->supportsHexMode());
    EXPECT_EQ(printer.View()->dotDensity().horizontal, 240);
    EXPECT_EQ(printer.View()->dotDensity().vertical, 216);
    printer.PrintChar(0xC1);
    printer.PrintChar(13);
    auto snapshot = printer.View()->Snapshot();
    ASSERT_EQ(snapshot->items.size(), 1u);
    EXPECT_FALSE(dynamic_cast<const QNBPrintedCharSequence&>(snapshot->items[0]).Text().Runs()[0].style.italic)
        << "the printer strips bit 7 before the emulation sees it";
}
