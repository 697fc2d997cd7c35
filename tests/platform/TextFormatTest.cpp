#include "platform/TextFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

TEST(TextFormat, ConversionsTheTextsUse)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        {Format("%d of %d", 3, -7), "3 of -7"},
        {Format("%i", int64_t(-5000000000)), "-5000000000"},
        {Format("%llu bytes", std::numeric_limits<uint64_t>::max()), "18446744073709551615 bytes"},
        {Format("%lu", uint64_t(42)), "42"},
        {Format("%ld/%lld", long(-1), -2LL), "-1/-2"},
        {Format("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
        {Format("$%02X", uint8_t(0x0A)), "$0A"},
        {Format("$%04X", 0xC600), "$C600"},
        {Format("%04x", 0xbeef), "beef"},
        {Format("%X", -1), "FFFFFFFF"},
        {Format("%llX", int64_t(-1)), "FFFFFFFFFFFFFFFF"},
        {Format("%#x", 255), "0xff"},
        {Format("%+d|% d|%-4d|%04d", 5, 5, 5, 5), "+5| 5|5   |0005"},
        {Format("%5.1f", 3.14159), "  3.1"},
        {Format("%.2lf", 2.0), "2.00"},
        {Format("%@ and %s", std::string("disk"), "drive"), "disk and drive"},
        {Format("[%6s][%-6@]", "ab", "cd"), "[    ab][cd    ]"},
        {Format("%.3@", "abcdef"), "abc"},
        {Format("%.2s", "a\xC3\xA9"), "a"}, // never half of a UTF-8 character
        {Format("100%%"), "100%"},
        {Format("%s", static_cast<const char*>(nullptr)), "(null)"},
        {Format("plain", 1, "unused"), "plain"}, // printf ignores what the format does not use
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(TextFormat, AFormatThatDoesNotFitItsArgumentsStaysUnformatted)
{
    struct Case {
        std::string got;
        const char* format;
    };
    const Case cases[] = {
        {Format("%d items", "text"), "%d items"},
        {Format("%s", 5), "%s"},
        {Format("%f", 3), "%f"},
        {Format("%x", 1.5), "%x"},
        {Format("%d and %d", 1), "%d and %d"},
        {Format("count %n", 1), "count %n"},
        {Format("%*d", 4, 2), "%*d"},
        {Format("%hd", 1), "%hd"},
        {Format("%1$@", "a"), "%1$@"},
        {Format("%#d", 1), "%#d"},
        {Format("%ls", "a"), "%ls"},
        {Format("%05s", "a"), "%05s"},
        {Format("%lllu", 1u), "%lllu"},
        {Format("%99999d", 1), "%99999d"},
        {Format("ends in %", 1), "ends in %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.format);
}

TEST(TextFormat, OutsideTextIsAlwaysAnArgumentNeverAFormat)
{
    // A device or file name full of conversions passes through as it is.
    const std::string device = "/dev/ttyUSB%n%s%d%%";
    EXPECT_EQ(Format("Port %@ failed.", device), "Port /dev/ttyUSB%n%s%d%% failed.");
    EXPECT_EQ(Format("%@", device), device);
}

TEST(TextFormat, ATextThatEndsWithItsOwnStopEndsTheSentence)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        // A message followed by the sentence's stop, as the script errors put it.
        {Format("%@.", "The disk image \xE2\x80\x9C/a.dsk\xE2\x80\x9D does not exist."),
         "The disk image \xE2\x80\x9C/a.dsk\xE2\x80\x9D does not exist."},
        {Format("%@.", "The file is too large"), "The file is too large."},
        {Format("%s.", "Really?"), "Really?"},
        {Format("%@.", "Stop!"), "Stop!"},
        {Format("%@.", "Wait\xE2\x80\xA6"), "Wait\xE2\x80\xA6"},
        // A name that ends with a dot, inside a sentence and at its end.
        {Format("Put it in the folder %@.", "/home/me/Disks."), "Put it in the folder /home/me/Disks."},
        {Format("It needs %@. Put it there.", "apple2e.rom."), "It needs apple2e.rom. Put it there."},
        {Format("Write to %@.\n", "me@example.org."), "Write to me@example.org.\n"},
        // The quotes close the name: the stop after them is the sentence's own.
        {Format("\xE2\x80\x9C%@\xE2\x80\x9D.", "Disk 3."), "\xE2\x80\x9C" "Disk 3.\xE2\x80\x9D."},
        // A dot that goes on into a word, and numbers: as written.
        {Format("%@.dsk", "blank."), "blank..dsk"},
        {Format("%@.%@", "a.", "b"), "a..b"},
        {Format("Version %d.", 3), "Version 3."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}

TEST(TextFormat, TwoTextsJoinedBySemicolonReadAsTwoSentencesWhenTheFirstEndsOne)
{
    struct Case {
        std::string got;
        std::string expected;
    };
    const Case cases[] = {
        // A configured disk that cannot go in, and why: two whole sentences.
        {Format("%@; %@", "The disk \xE2\x80\x9C/a.hdv\xE2\x80\x9D cannot be inserted.",
                "The hard-disk image is missing or is not a file."),
         "The disk \xE2\x80\x9C/a.hdv\xE2\x80\x9D cannot be inserted. The hard-disk image is missing or is not a file."},
        {Format("%s; %@", "Eject it?", "It is in use."), "Eject it? It is in use."},
        {Format("%@; %s", "Stop!", "Now."), "Stop! Now."},
        {Format("%@; %@", "Connecting\xE2\x80\xA6", "Wait."), "Connecting\xE2\x80\xA6 Wait."},
        // A first text that ends no sentence keeps the join.
        {Format("%@; %@", "Slot 6, drive 1", "DOS 3.3 Master"), "Slot 6, drive 1; DOS 3.3 Master"},
        // The format's own words after the semicolon go on with the sentence: as written.
        {Format("%@; it stays.", "Disk 3."), "Disk 3.; it stays."},
        {Format("%@;%@", "a.", "b"), "a.;b"},
        {Format("%@; %d", "a.", 5), "a.; 5"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.expected);
}
