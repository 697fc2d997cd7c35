#include "platform/ShownText.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>

namespace {

QString Repeated(const QString& piece, qsizetype times) { return piece.repeated(times); }

const QString kEllipsis(QChar(0x2026));

} // namespace

TEST(ShownText, LongNamesKeepTheirBeginningAndEnd)
{
    const QString clef = QString::fromUtf8("\xF0\x9D\x84\x9E"); // one character, two UTF-16 units
    struct Case {
        const char* what;
        QString shown;
        QString expected;
    };
    const Case cases[] = {
        {"a name that fits", ShownName(Repeated("a", kLongestShownName)), Repeated("a", kLongestShownName)},
        {"one character too many", ShownName(Repeated("a", 50) + "b" + Repeated("c", 50)),
         Repeated("a", 50) + kEllipsis + Repeated("c", 49)},
        {"a megabyte", ShownName("/home/" + Repeated("x", 1 << 20) + ".dsk"),
         "/home/" + Repeated("x", 44) + kEllipsis + Repeated("x", 45) + ".dsk"},
        // The cut would fall inside a character of two units on either side.
        {"two-unit characters", ShownName("a" + Repeated(clef, 75)),
         "a" + Repeated(clef, 24) + kEllipsis + Repeated(clef, 24)},
        {"shortened to a few", ElidedInTheMiddle(QString("abcdefgh"), 5), "ab" + kEllipsis + "gh"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.shown.toStdString(), c.expected.toStdString()) << c.what;
        EXPECT_LE(c.shown.size(), kLongestShownName) << c.what;
    }

    // UTF-8 counts bytes: a name of fewer characters stays whole, a longer one is cut
    // between characters.
    const std::string accented = std::string(kLongestShownName, 'e').replace(0, 2, "\xC3\xA9");
    EXPECT_EQ(ShownName(accented), accented);
    const std::string long8 = "\xC3\xA9" + std::string(1000, 'e') + "\xC3\xA9";
    const QString shown8 = QString::fromStdString(ShownName(long8));
    EXPECT_EQ(shown8.size(), kLongestShownName);
    EXPECT_TRUE(shown8.startsWith(QChar(0xE9)) && shown8.endsWith(QChar(0xE9))) << ShownName(long8);
}

TEST(ShownText, AlertTextsShortenTheirNamesAndLines)
{
    const QString sentence = "The disk image “" + Repeated("d", 3000) + "” cannot be opened.";
    const QString words = Repeated("word ", kLongestShownLine / 5 - 1) + "word";
    QStringList many;
    for (int line = 1; line <= 1000; ++line)
        many << QString::number(line);

    // Within the limits.
    EXPECT_EQ(ShownText(words + "\n" + words), words + "\n" + words);
    const QString name = Repeated("n", kLongestShownName);
    EXPECT_EQ(ShownText("“" + name.mid(2) + "” " + name), "“" + name.mid(2) + "” " + name);

    // A name: shortened with its quotes, the sentence around it whole.
    const QStringList lines = ShownText("Title\n" + sentence + "\nEnd.").split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "Title");
    EXPECT_EQ(lines[1],
              "The disk image “" + Repeated("d", 49) + kEllipsis + Repeated("d", 48) + "” cannot be opened.");
    EXPECT_EQ(lines[2], "End.");
    // A name with spaces: the line.
    const QString spaced = ShownText("Open " + Repeated("a ", 1000) + "now.");
    EXPECT_EQ(spaced.size(), kLongestShownLine);
    EXPECT_TRUE(spaced.startsWith("Open a a") && spaced.endsWith("a a now.")) << spaced.toStdString();

    const QStringList shownMany = ShownText(many.join('\n')).split('\n');
    ASSERT_EQ(shownMany.size(), kMostShownLines);
    EXPECT_EQ(shownMany.front(), "1");
    EXPECT_EQ(shownMany[kMostShownLines / 2 - 1], QString::number(kMostShownLines / 2));
    EXPECT_EQ(shownMany[kMostShownLines / 2], kEllipsis);
    EXPECT_EQ(shownMany.back(), "1000");
    EXPECT_EQ(shownMany[kMostShownLines / 2 + 1], QString::number(1000 - (kMostShownLines - kMostShownLines / 2 - 2)));
}
