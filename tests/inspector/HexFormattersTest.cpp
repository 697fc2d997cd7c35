#include "app/inspector/HexNumberFormatter.h"
#include "app/inspector/HexStringFormatter.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include "tests/app/TestApplication.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One edit of a field: the text before it and as typed, what the formatter answers and what
// the field then shows. A refused edit gives the empty error description and puts the
// selection back.
struct EditCase {
    const char* name;
    QString original;
    QString edited;
    bool answer;
    QString shown;
    bool refused;
};

template <class Formatter>
void ExpectEdits(const Formatter& formatter, std::initializer_list<EditCase> cases)
{
    for (const EditCase& c : cases) {
        QString text = c.edited;
        HexTextRange selection{int(c.edited.size()), 0};
        const HexTextRange before{int(c.original.size()), 0};
        std::optional<QString> error;
        EXPECT_EQ(formatter.isPartialStringValid(&text, &selection, c.original, before, &error), c.answer) << c.name;
        EXPECT_EQ(text, c.shown) << c.name;
        EXPECT_EQ(error.has_value() && error->isEmpty(), c.refused) << c.name;
        if (c.refused) {
            EXPECT_EQ(selection, before) << c.name;
        }
    }
}

} // namespace

TEST(HexNumberFormatter, ShowsAndReadsNumbersOfItsDigits)
{
    HexNumberFormatter formatter;
    EXPECT_EQ(formatter.maxDigits(), 8u);
    formatter.setMaxDigits(10);
    EXPECT_EQ(formatter.maxDigits(), 8u);
    EXPECT_EQ(formatter.stringForObjectValue(0xDEADBEEF), "DEADBEEF");

    formatter.setMaxDigits(4);
    EXPECT_EQ(formatter.stringForObjectValue(65535), "FFFF");
    EXPECT_EQ(formatter.stringForObjectValue(0x123456), "1234"); // the first four digits
    EXPECT_EQ(formatter.stringForObjectValue(0x0A), "A");

    formatter.setMaxDigits(2);
    const struct {
        QString text;
        bool readable;
        uint32_t value;
    } reads[] = {
        {"1FF", true, 0xFF}, // the last two digits
        {"c0", true, 0xC0},
        {"", true, 0},
        {"G1", true, 0},     // the conversion stops at the first other character
        {"1G", true, 1},
        {"\u00e91", false, 0}, // not ASCII
    };
    for (const auto& r : reads) {
        uint32_t value = 77;
        std::optional<QString> error = QString("stale");
        EXPECT_EQ(formatter.getObjectValue(&value, r.text, &error), r.readable) << r.text.toStdString();
        EXPECT_FALSE(error) << r.text.toStdString();
        if (r.readable) {
            EXPECT_EQ(value, r.value) << r.text.toStdString();
        }
    }
}

TEST(HexNumberFormatter, KeystrokesAreUpperCasedOrRefused)
{
    HexNumberFormatter formatter;
    formatter.setMaxDigits(2);
    EXPECT_EQ(formatter.formatString("ab9z"), "AB");
    EXPECT_EQ(formatter.formatString("x12"), "");

    ExpectEdits(formatter, {
        {"digits stand", "1", "1F", true, "1F", false},
        {"lower case turns upper case", "c", "c0", false, "C0", false},
        {"a third digit is refused", "1F", "1F0", false, "1F", true},
        {"a letter past F is refused", "1", "1g", false, "1", true},
        {"emptying the field stands", "1", "", true, "", false},
    });
}

TEST(HexStringFormatter, KeystrokesKeepDigitsAndWhiteSpace)
{
    HexStringFormatter formatter;
    ExpectEdits(formatter, {
        {"the letter g after 12, two blanks and 3 is refused", "12  3", "12  3g", false, "12  3", true},
        {"digits and white space stand", "12", "12 \n3", true, "12 \n3", false},
        {"lower case turns upper case", "12 ", "12 ff", false, "12 FF", false},
    });

    EXPECT_EQ(formatter.stringForObjectValue(QString("a1 b\t2x3")), "A1 B\t2");
    EXPECT_EQ(formatter.stringForObjectValue(42), "");
    QString value;
    EXPECT_TRUE(formatter.getObjectValue(&value, "12 34", nullptr));
    EXPECT_EQ(value, "12 34");
    EXPECT_FALSE(formatter.getObjectValue(nullptr, "12 34", nullptr));
}

TEST(HexStringFormatter, BytesOfAText)
{
    const struct {
        const char* name;
        std::optional<QString> text;
        Bytes bytes;
    } cases[] = {
        {"pieces between white space and line ends", QString("12  34\nff"), {0x12, 0x34, 0xFF}},
        {"no text", std::nullopt, {}},
        {"empty text", QString(""), {}},
        {"white space alone", QString(" \t\n "), {}},
        {"a long piece gives its low byte", QString("1FF A"), {0xFF, 0x0A}},
        {"a twenty-digit piece gives its last two digits", QString("123456789ABCDEF01234"), {0x34}},
        {"a piece is read up to its first other character", QString("1x2 zz"), {0x01, 0x00}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexStringFormatter::dataFromHexString(c.text), c.bytes) << c.name;

    const auto isBlank = [](QChar c) { return c == ' '; };
    EXPECT_EQ(HexStringFormatter::myComponentsOfString("a  b ", isBlank), QStringList({"a", "", "b", ""}));
    EXPECT_EQ(HexStringFormatter::myComponentsOfString("", isBlank), QStringList({""}));
}

TEST(HexFormatters, FieldsTakeOnlyWhatTheirFormatterAccepts)
{
    TestApplication application;
    QLineEdit number;
    auto* numberFormatter = new HexNumberFormatter(&number);
    numberFormatter->setMaxDigits(2);
    number.setValidator(numberFormatter);
    number.insert("c");
    number.insert("0");
    EXPECT_EQ(number.text(), "C0");
    number.insert("1");
    EXPECT_EQ(number.text(), "C0");

    QLineEdit bytes;
    bytes.setValidator(new HexStringFormatter(&bytes));
    bytes.insert("12  3");
    bytes.insert("g");
    EXPECT_EQ(bytes.text(), "12  3");
    bytes.insert(" a9");
    EXPECT_EQ(bytes.text(), "12  3 A9");
}
