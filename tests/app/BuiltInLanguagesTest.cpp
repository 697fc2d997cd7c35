// The built-in languages as the build draws them among the resources: the tables agree
// with glibc's converters for the national standards, and each picture differs from the
// built-in glyphs exactly where its standard assigns other characters.
#include <QImage>

#include <gtest/gtest.h>

#include <cstring>
#include <iconv.h>
#include <map>
#include <set>

#include "app/international/CharacterSetPicture.h"
#include "app/international/QNBInternational.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIICharacterSet.h"
#include "platform/AppFolders.h"

namespace {

// The languages whose national standard glibc can convert, and codes whose new character
// is a Greek capital drawn exactly like the Latin capital it replaces (alpha for A, ...),
// so that the picture keeps the glyph there.
struct National {
    const char* language;
    const char* converter;
    std::set<int> sameShape;
};

const National kNationals[] = {
    {"German", "DIN_66003", {}},
    {"French", "NF_Z_62-010", {}},
    {"British", "BS_4730", {}},
    {"Italian", "IT", {}},
    {"Swedish", "SEN_850200_B", {}},
    {"Greek", "GREEK7", {0x41, 0x42, 0x45, 0x49, 0x4B, 0x4D, 0x4E, 0x54, 0x58}},
    {"Bulgarian", "ISO_5427", {}},
};

// What the converter makes of each code $20-$7E: a character, or none for a code the
// standard leaves unassigned.
std::map<int, std::optional<char32_t>> Decode(const char* converter)
{
    std::map<int, std::optional<char32_t>> decoded;
    iconv_t cd = iconv_open("WCHAR_T", converter);
    if (cd == iconv_t(-1)) {
        ADD_FAILURE() << "glibc has no converter " << converter;
        return decoded;
    }
    for (int code = 0x20; code <= 0x7E; ++code) {
        char in = char(code);
        wchar_t out[2] = {};
        char* inPointer = &in;
        char* outPointer = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof(out);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const bool converted = iconv(cd, &inPointer, &inLeft, &outPointer, &outLeft) != size_t(-1) &&
                               outLeft == sizeof(out) - sizeof(wchar_t);
        decoded[code] = converted ? std::optional<char32_t>(char32_t(out[0])) : std::nullopt;
    }
    iconv_close(cd);
    return decoded;
}

std::unique_ptr<QNBInternational> BuiltIn()
{
    return QNBInternational::internationalFromFile("International.plist", AppFolders::ResourceFolder(),
                                                   AppFolders::CharacterSetsFolder());
}

struct Glyphs {
    AIICharacterSet primary{false};
    AIICharacterSet alternate{true};
};

// The picture file's glyphs, loaded as the machine loads them.
std::unique_ptr<Glyphs> LoadPicture(const std::string& path)
{
    const std::optional<QImage> bitmap = ReadCharacterSetPicture(path);
    if (!bitmap) {
        ADD_FAILURE() << "cannot read " << path;
        return nullptr;
    }
    auto glyphs = std::make_unique<Glyphs>();
    const bool primary = glyphs->primary.Load(bitmap->constBits(), int(bitmap->bytesPerLine()), bitmap->height(),
                                              bitmap->depth());
    const bool alternate = glyphs->alternate.Load(bitmap->constBits(), int(bitmap->bytesPerLine()), bitmap->height(),
                                                  bitmap->depth());
    if (!primary || !alternate) {
        ADD_FAILURE() << path << " does not load as a character set";
        return nullptr;
    }
    return glyphs;
}

std::unique_ptr<Glyphs> BuiltinGlyphs()
{
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    auto glyphs = std::make_unique<Glyphs>();
    glyphs->primary.Load(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    glyphs->alternate.Load(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    return glyphs;
}

bool SameGlyph(const AIICharacterSet& a, const AIICharacterSet& b, int code)
{
    return std::memcmp(a.Glyph(code), b.Glyph(code), AIICharacterSet::kGlyphBytes) == 0;
}

std::set<int> DifferingPrimaryCodes(const Glyphs& picture, const Glyphs& builtIn)
{
    std::set<int> codes;
    for (int code = 0x20; code <= 0x7F; ++code)
        if (!SameGlyph(picture.primary, builtIn.primary, code))
            codes.insert(code);
    return codes;
}

std::set<int> Range(int first, int last)
{
    std::set<int> codes;
    for (int code = first; code <= last; ++code)
        codes.insert(code);
    return codes;
}

} // namespace

TEST(BuiltInLanguages, NumbersOneToNineHaveAUsablePictureAndAnIcon)
{
    std::unique_ptr<QNBInternational> international = BuiltIn();
    EXPECT_TRUE(international->customLanguageKeys().empty());
    for (int number = 1; number <= 9; ++number) {
        const std::optional<std::string> picture = international->characterSetFileForLanguageNo(number);
        const std::optional<std::string> icon = international->iconFileForLanguageNo(number);
        ASSERT_TRUE(picture && icon) << number;
        EXPECT_EQ(picture->rfind(AppFolders::ResourceFolder(), 0), 0u) << *picture;
        EXPECT_EQ(VerifyCharSetFile(*picture), kCharSetFileUsable) << *picture;
        EXPECT_FALSE(QImage(QString::fromStdString(*icon)).isNull()) << *icon;
    }
    EXPECT_EQ(VerifyCharSetFile(AppFolders::ResourcePath("Term80Chars.tiff")), kCharSetFileUsable);
}

TEST(BuiltInLanguages, KeyboardTablesAgreeWithTheNationalStandards)
{
    std::unique_ptr<QNBInternational> international = BuiltIn();
    for (const National& national : kNationals) {
        SCOPED_TRACE(national.language);
        const std::optional<QNBKeyboardTranslationTable> table =
            international->keyboardTransationTableForLanguageName(national.language);
        ASSERT_TRUE(table);
        // Every code the standard gives a character outside ASCII, and nothing else.
        std::map<char16_t, int> expected;
        for (const auto& [code, character] : Decode(national.converter))
            if (character && *character != char32_t(code))
                expected[char16_t(*character)] = code;
        std::map<char16_t, int> actual;
        for (auto entry = table->begin(); entry != table->end(); ++entry) {
            ASSERT_EQ(entry.key().size(), 1) << entry.key().toStdString();
            const char16_t character = entry.key().at(0).unicode();
            actual[character] = QNBInternational::translateUnicode(character, &*table);
        }
        EXPECT_EQ(actual, expected);
        for (const auto& [character, code] : expected)
            EXPECT_EQ(QNBInternational::translateAppleIIChar(uint8_t(code), &*table), character) << code;
    }
    for (int number : {1, 2})
        EXPECT_FALSE(international->keyboardTransationTableForLanguageNo(number)) << number;
}

TEST(BuiltInLanguages, PicturesDifferFromTheBuiltInGlyphsExactlyWhereTheirStandardDoes)
{
    std::unique_ptr<QNBInternational> international = BuiltIn();
    const std::unique_ptr<Glyphs> builtIn = BuiltinGlyphs();
    struct Case {
        const char* language;
        std::set<int> differing;
    };
    std::vector<Case> cases = {
        {"Latin", {}},
        // Lower case shows the capitals and signs of $40-$5F.
        {"LatinUppercaseOnly", Range(0x60, 0x7F)},
    };
    for (const National& national : kNationals) {
        std::set<int> changed;
        for (const auto& [code, character] : Decode(national.converter))
            if ((!character || *character != char32_t(code)) && !national.sameShape.contains(code))
                changed.insert(code);
        cases.push_back({national.language, changed});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        const std::optional<std::string> path = international->characterSetFileForLanguageName(c.language);
        ASSERT_TRUE(path);
        const std::unique_ptr<Glyphs> glyphs = LoadPicture(*path);
        ASSERT_TRUE(glyphs);
        EXPECT_EQ(DifferingPrimaryCodes(*glyphs, *builtIn), c.differing);
        for (int code = 0x40; code <= 0x5F; ++code)
            EXPECT_TRUE(SameGlyph(glyphs->alternate, builtIn->alternate, code)) << "mouse text " << code;
    }
}

TEST(BuiltInLanguages, TheEightyColumnPictureHoldsThePrimaryGlyphsOnly)
{
    const std::unique_ptr<Glyphs> glyphs = LoadPicture(AppFolders::ResourcePath("Term80Chars.tiff"));
    ASSERT_TRUE(glyphs);
    EXPECT_TRUE(DifferingPrimaryCodes(*glyphs, *BuiltinGlyphs()).empty());
    const AIICharacterSet blank(true);
    for (int code = 0x40; code <= 0x5F; ++code)
        EXPECT_TRUE(SameGlyph(glyphs->alternate, blank, code)) << code;
}
