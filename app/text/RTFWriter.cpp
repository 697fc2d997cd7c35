#include "app/text/RTFWriter.h"

#include <cmath>

// Rich Text Format 1.9.1 (Microsoft, 2008): \uN takes N as a signed 16-bit number and is
// followed by \uc1's one fallback character; \fs counts half points.
std::string PlainTextAsRTF(const std::u16string& text, const std::string& fontName, double points)
{
    std::string rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fmodern\\fcharset0 " + fontName +
                      ";}}\n\\f0\\fs" + std::to_string(long(std::lround(points * 2))) + " ";
    for (const char16_t c : text) {
        if (c == u'\n') {
            rtf += "\\par\n";
        } else if (c == u'\\' || c == u'{' || c == u'}') {
            rtf += '\\';
            rtf += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            rtf += char(c);
        } else if (c == u'\t') {
            rtf += "\\tab ";
        } else {
            rtf += "\\u" + std::to_string(int16_t(c)) + "?";
        }
    }
    rtf += "}";
    return rtf;
}
