#include "app/text/QuenbyString.h"

#include <QList>

#include <cstring>

namespace {

// Letters and signs that Unicode does not decompose into ASCII, with the spelling that
// ASCII texts use for them.
struct Spelling {
    char32_t character;
    const char* ascii;
};

constexpr Spelling kSpellings[] = {
    {U'Æ', "AE"}, {U'Ð', "D"},  {U'Ø', "O"},  {U'Þ', "TH"}, {U'ß', "ss"}, {U'æ', "ae"}, {U'ð', "d"},
    {U'ø', "o"},  {U'þ', "th"}, {U'Đ', "D"},  {U'đ', "d"},  {U'Ł', "L"},  {U'ł', "l"},  {U'Œ', "OE"},
    {U'œ', "oe"}, {U'‐', "-"},  {U'‑', "-"},  {U'‒', "-"},  {U'–', "-"},  {U'—', "-"},  {U'―', "-"},
    {U'‘', "'"},  {U'’', "'"},  {U'‚', "'"},  {U'‛', "'"},  {U'“', "\""}, {U'”', "\""}, {U'„', "\""},
    {U'‟', "\""}, {U'−', "-"},
};

constexpr char32_t kFirstNonASCII = 0x80;

std::string LossyASCII(char32_t character)
{
    if (character < kFirstNonASCII)
        return std::string(1, char(character));
    for (const Spelling& spelling : kSpellings)
        if (spelling.character == character)
            return spelling.ascii;
    // The compatibility decomposition without its combining marks, when all that is left
    // is ASCII.
    const QString decomposed = QString::fromUcs4(&character, 1).normalized(QString::NormalizationForm_KD);
    std::string ascii;
    for (QChar part : decomposed) {
        if (part.unicode() < kFirstNonASCII)
            ascii += char(part.unicode());
        else if (part.category() != QChar::Mark_NonSpacing && part.category() != QChar::Mark_Enclosing &&
                 part.category() != QChar::Mark_SpacingCombining)
            return "?";
    }
    return ascii.empty() ? "?" : ascii;
}

} // namespace

QString QuenbyString::myStringWithCString(const char* string)
{
    return string ? QString::fromUtf8(string, qsizetype(std::strlen(string))) : QString();
}

QString QuenbyString::myStringWithCString(const char* string, size_t length)
{
    if (!string)
        return QString();
    const void* zero = std::memchr(string, 0, length);
    const size_t used = zero ? size_t(static_cast<const char*>(zero) - string) : length;
    return QString::fromUtf8(string, qsizetype(used));
}

std::string QuenbyString::myCString(const QString& text)
{
    return text.toStdString();
}

std::string QuenbyString::myLossyCString(const QString& text)
{
    std::string ascii;
    for (char32_t character : text.toUcs4())
        ascii += LossyASCII(character);
    return ascii;
}
