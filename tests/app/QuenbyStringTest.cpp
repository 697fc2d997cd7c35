#include "app/text/QuenbyString.h"

#include <gtest/gtest.h>

TEST(QuenbyString, CStringsAreReadAsUTF8UpToTheirLengthOrFirstZeroByte)
{
    struct Case {
        const char* name;
        const char* bytes;
        size_t length;
        QString text;
    };
    const Case cases[] = {
        {"a zero byte before the length", "abc\0def", 7, "abc"},
        {"the length before the zero byte", "abcdef", 3, "abc"},
        {"a two-byte character", "h\xC3\xA9!", 3, QString::fromUtf8("hé")},
        {"no bytes", "abc", 0, ""},
        {"no string", nullptr, 5, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuenbyString::myStringWithCString(c.bytes, c.length), c.text) << c.name;
    EXPECT_EQ(QuenbyString::myStringWithCString("Stra\xC3\x9F" "e"), QString::fromUtf8("Straße"));
    EXPECT_EQ(QuenbyString::myStringWithCString(nullptr), QString());
    EXPECT_EQ(QuenbyString::myStringWithCString("A\xFF" "B"), QString::fromUtf8("A\xEF\xBF\xBD" "B"))
        << "a byte that is not UTF-8 becomes U+FFFD";
}

TEST(QuenbyString, TextsBecomeUTF8CStrings)
{
    EXPECT_EQ(QuenbyString::myCString(QString::fromUtf8("Ωé/disk")), "\xCE\xA9\xC3\xA9/disk");
    EXPECT_EQ(QuenbyString::myCString(QString()), "");
}

TEST(QuenbyString, TheLossyCStringIsPlainASCII)
{
    struct Case {
        const char* utf8;
        const char* ascii;
    };
    const Case cases[] = {
        {"/home/user/Disk 1.dsk", "/home/user/Disk 1.dsk"},
        {"Café naïve Ångström", "Cafe naive Angstrom"},
        {"Straße, Æsir, Øresund, Łódź, œuvre", "Strasse, AEsir, Oresund, Lodz, oeuvre"},
        {"“Quoted” — ‘single’ – dash", "\"Quoted\" - 'single' - dash"},
        {"ﬁle №5 ™", "file No5 TM"},
        {"Ελλάδα", "??????"},
        {"½ €", "? ?"},
        {"A\xF0\x9F\x8D\x8E" "B", "A?B"}, // one character outside the 16-bit range
    };
    for (const Case& c : cases)
        EXPECT_EQ(QuenbyString::myLossyCString(QString::fromUtf8(c.utf8)), c.ascii) << c.utf8;
}
