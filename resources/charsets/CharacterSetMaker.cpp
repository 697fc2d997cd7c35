// Draws the built-in languages into the given folder: each language's character-set
// picture ("<Name>Chars.tiff", 128 x 64, 8-bit grey, light glyphs on black), its icon
// ("<Name>Icon.png") and the language table "International.plist"; and the 80-column
// card's picture "Term80Chars.tiff". The Latin picture is the built-in glyph picture; a
// national picture replaces the cells that its standard assigns to other characters.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/AIIBuiltinGlyphs.h"
#include "resources/charsets/NationalGlyphs.h"

namespace {

// A code the standard leaves unassigned: its cell is left dark and nothing types it.
constexpr char32_t kUnassigned = U'\uFFFF';

struct Language {
    const char* name;
    // The characters of codes $20-$7E; none for ASCII.
    const char32_t* repertoire;
    // Lower-case codes $60-$7F show the capitals and signs of $40-$5F.
    bool foldsLowerCase;
    // The two codes whose glyphs of this language's picture make its icon.
    int label[2];
};

// The national variants, sixteen codes a line from $20. ISO 646 German (DIN 66003), French
// (NF Z 62-010, 1982), British (BS 4730), Italian and Swedish (SEN 850200 B), the 7-bit
// Greek set ELOT 928 / ISO-IR-88 (GREEK7), and the 7-bit Cyrillic set of ISO 5427 for
// Bulgarian.
constexpr char32_t kGerman[] = U" !\"#$%&'()*+,-./" U"0123456789:;<=>?"
                               U"§ABCDEFGHIJKLMNO" U"PQRSTUVWXYZÄÖÜ^_"
                               U"`abcdefghijklmno" U"pqrstuvwxyzäöüß";
constexpr char32_t kFrench[] = U" !\"£$%&'()*+,-./" U"0123456789:;<=>?"
                               U"àABCDEFGHIJKLMNO" U"PQRSTUVWXYZ°ç§^_"
                               U"µabcdefghijklmno" U"pqrstuvwxyzéùè¨";
constexpr char32_t kBritish[] = U" !\"£$%&'()*+,-./" U"0123456789:;<=>?"
                                U"@ABCDEFGHIJKLMNO" U"PQRSTUVWXYZ[\\]^_"
                                U"`abcdefghijklmno" U"pqrstuvwxyz{|}‾";
constexpr char32_t kItalian[] = U" !\"£$%&'()*+,-./" U"0123456789:;<=>?"
                                U"§ABCDEFGHIJKLMNO" U"PQRSTUVWXYZ°çé^_"
                                U"ùabcdefghijklmno" U"pqrstuvwxyzàòèì";
constexpr char32_t kSwedish[] = U" !\"#¤%&'()*+,-./" U"0123456789:;<=>?"
                                U"@ABCDEFGHIJKLMNO" U"PQRSTUVWXYZÄÖÅ^_"
                                U"`abcdefghijklmno" U"pqrstuvwxyzäöå‾";
constexpr char32_t kGreek[] = U" !\"#¤%&'()*+,-./" U"0123456789:;<=>?"
                              U"@ΑΒΓΔΕΖΗΘΙ\uFFFFΚΛΜΝΞ" U"ΟΠΡΣΤΥΦ\uFFFFΧΨΩ[\\]^_"
                              U"`αβγδεζηθι\uFFFFκλμνξ" U"οπρστυφςχψω{|}‾";
constexpr char32_t kBulgarian[] = U" !\"#¤%&'()*+,-./" U"0123456789:;<=>?"
                                  U"юабцдефгхийклмно" U"пярстужвьызшэщчъ"
                                  U"ЮАБЦДЕФГХИЙКЛМНО" U"ПЯРСТУЖВЬЫЗШЭЩЧ";

constexpr int kFirstCode = 0x20;
constexpr int kCodeCount = 0x7F - kFirstCode;

template <size_t N>
constexpr bool CoversPrintableCodes(const char32_t (&)[N])
{
    return N - 1 == kCodeCount;
}
static_assert(CoversPrintableCodes(kGerman) && CoversPrintableCodes(kFrench) && CoversPrintableCodes(kBritish) &&
              CoversPrintableCodes(kItalian) && CoversPrintableCodes(kSwedish) && CoversPrintableCodes(kGreek) &&
              CoversPrintableCodes(kBulgarian), "a repertoire holds codes $20-$7E");

// In the order of the language numbers 1-9.
constexpr Language kLanguages[] = {
    {"Latin", nullptr, false, {'A', 'a'}},
    {"LatinUppercaseOnly", nullptr, true, {'A', 'a'}},
    {"Greek", kGreek, false, {0x45, 0x4C}},     // ΕΛ
    {"German", kGerman, false, {'D', 'E'}},
    {"French", kFrench, false, {'F', 'R'}},
    {"British", kBritish, false, {'G', 'B'}},
    {"Italian", kItalian, false, {'I', 'T'}},
    {"Swedish", kSwedish, false, {'S', 'V'}},
    {"Bulgarian", kBulgarian, false, {0x62, 0x67}}, // БГ
};

char32_t CharacterOf(const Language& language, int code)
{
    return language.repertoire ? language.repertoire[code - kFirstCode] : char32_t(code);
}

bool Fail(const std::string& message)
{
    std::fprintf(stderr, "quenby-charsets: %s\n", message.c_str());
    return false;
}

constexpr int kCellSize = 8;

void PlaceGlyph(std::vector<uint8_t>& picture, int cellRow, int cellColumn, const AIIGlyphRows& rows)
{
    for (int r = 0; r < kCellSize; ++r)
        for (int d = 0; d < kCellSize; ++d) {
            const size_t at = size_t((cellRow * kCellSize + r) * kBuiltinPictureWidth + cellColumn * kCellSize + d);
            picture[at] = (rows[size_t(r)] & (1u << d)) ? 255 : 0;
        }
}

void PlacePrimaryGlyph(std::vector<uint8_t>& picture, int code, const AIIGlyphRows& rows)
{
    PlaceGlyph(picture, 2 + (code - kFirstCode) / 16, (code - kFirstCode) % 16, rows);
}

bool MakePicture(const Language& language, std::vector<uint8_t>& picture)
{
    picture = BuiltinCharacterPicture();
    if (language.foldsLowerCase)
        for (int code = 0x60; code <= 0x7F; ++code)
            PlacePrimaryGlyph(picture, code, BuiltinPrimaryGlyph(code & 0x5F));
    for (int code = kFirstCode; code < kFirstCode + kCodeCount; ++code) {
        const char32_t character = CharacterOf(language, code);
        if (character == char32_t(code))
            continue;
        std::optional<AIIGlyphRows> glyph = character == kUnassigned ? AIIGlyphRows{} : NationalGlyph(character);
        if (!glyph)
            return Fail(std::string(language.name) + ": no glyph drawn for U+" +
                        QString::number(uint(character), 16).toUpper().toStdString());
        PlacePrimaryGlyph(picture, code, *glyph);
    }
    return true;
}

bool WriteImage(const QImage& image, const std::string& path, const char* format)
{
    QImageWriter writer(QString::fromStdString(path), format);
    if (!writer.write(image))
        return Fail(path + ": " + writer.errorString().toStdString() +
                    (std::string_view(format) == "tiff" ? " (is qt6-image-formats-plugins installed?)" : ""));
    return true;
}

bool WritePicture(const std::vector<uint8_t>& picture, const std::string& path)
{
    const QImage image(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, kBuiltinPictureWidth,
                       QImage::Format_Grayscale8);
    return WriteImage(image, path, "tiff");
}

// A dark badge with rounded corners and the two label glyphs, dots doubled, in light grey.
bool WriteIcon(const Language& language, const std::vector<uint8_t>& picture, const std::string& path)
{
    constexpr int kWidth = 32, kHeight = 20, kScale = 2, kGlyphDots = 5, kGlyphRows = 7, kGap = 2;
    const QRgb background = qRgb(56, 56, 56), border = qRgb(150, 150, 150), ink = qRgb(240, 240, 240);
    QImage icon(kWidth, kHeight, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    auto isCorner = [&](int x, int y) {
        const int dx = std::min(x, kWidth - 1 - x), dy = std::min(y, kHeight - 1 - y);
        return dx + dy < 2;
    };
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            if (isCorner(x, y))
                continue;
            const bool edge = x == 0 || y == 0 || x == kWidth - 1 || y == kHeight - 1 || isCorner(x - 1, y) ||
                              isCorner(x + 1, y) || isCorner(x, y - 1) || isCorner(x, y + 1);
            icon.setPixel(x, y, edge ? border : background);
        }
    const int textWidth = 2 * kGlyphDots * kScale + kGap;
    const int left = (kWidth - textWidth) / 2, top = (kHeight - kGlyphRows * kScale) / 2;
    for (int i = 0; i < 2; ++i) {
        const int g = language.label[i] - kFirstCode;
        for (int r = 0; r < kGlyphRows; ++r)
            for (int d = 0; d < kGlyphDots; ++d) {
                // Dots 1-5 of the cell in the picture, as the language shows the code.
                const int px = (g % 16) * kCellSize + 1 + d, py = (2 + g / 16) * kCellSize + r;
                if (picture[size_t(py * kBuiltinPictureWidth + px)] == 0)
                    continue;
                const int x = left + i * (kGlyphDots * kScale + kGap) + d * kScale, y = top + r * kScale;
                for (int sy = 0; sy < kScale; ++sy)
                    for (int sx = 0; sx < kScale; ++sx)
                        icon.setPixel(x + sx, y + sy, ink);
            }
    }
    return WriteImage(icon, path, "png");
}

std::string XMLEscaped(const QString& text)
{
    return text.toHtmlEscaped().toStdString();
}

// The language table: each language's picture and icon, and its keyboard translation from
// the host character to the code for every code its standard assigns to a character
// outside ASCII.
bool WriteLanguageTable(const std::string& path)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n<dict>\n";
    for (const Language& language : kLanguages) {
        const std::string name = language.name;
        xml += "\t<key>" + name + "</key>\n\t<dict>\n";
        xml += "\t\t<key>CharacterSet</key>\n\t\t<string>" + name + "Chars.tiff</string>\n";
        xml += "\t\t<key>Icon</key>\n\t\t<string>" + name + "Icon.png</string>\n";
        std::string translation;
        for (int code = kFirstCode; code < kFirstCode + kCodeCount; ++code) {
            const char32_t character = CharacterOf(language, code);
            if (character == char32_t(code) || character == kUnassigned)
                continue;
            const QString key = QString::fromUcs4(&character, 1);
            translation += "\t\t\t<key>" + XMLEscaped(key) + "</key>\n\t\t\t<integer>" + std::to_string(code) +
                           "</integer>\n";
        }
        if (!translation.empty())
            xml += "\t\t<key>KeyboardTranslation</key>\n\t\t<dict>\n" + translation + "\t\t</dict>\n";
        xml += "\t</dict>\n";
    }
    xml += "</dict>\n</plist>\n";
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly) || file.write(xml.data(), qint64(xml.size())) != qint64(xml.size()))
        return Fail(path + ": " + file.errorString().toStdString());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: quenby-charsets <output folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    bool ok = true;
    for (const Language& language : kLanguages) {
        std::vector<uint8_t> picture;
        const std::string stem = folder + "/" + language.name;
        ok = MakePicture(language, picture) && WritePicture(picture, stem + "Chars.tiff") &&
             WriteIcon(language, picture, stem + "Icon.png") && ok;
    }
    // The 80-column card has no mouse text: only the primary glyphs, on rows 2-7.
    std::vector<uint8_t> term80 = BuiltinCharacterPicture();
    std::fill(term80.begin(), term80.begin() + 2 * kCellSize * kBuiltinPictureWidth, 0);
    ok = WritePicture(term80, folder + "/Term80Chars.tiff") && ok;
    ok = WriteLanguageTable(folder + "/International.plist") && ok;
    return ok ? 0 : 1;
}
