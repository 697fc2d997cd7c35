#pragma once

#include <QString>

#include <cstddef>
#include <string>

// The conversions between the application's texts and C strings, used throughout the
// application: UTF-8 both ways, and a plain-ASCII form for paths and names in exception
// texts and log lines.
class QuenbyString {
public:
    // The text of a UTF-8 C string; a sequence that is not UTF-8 becomes U+FFFD, a null
    // pointer the empty text.
    static QString myStringWithCString(const char* string);
    // The same from at most length bytes, stopping earlier at a zero byte.
    static QString myStringWithCString(const char* string, size_t length);
    static std::string myCString(const QString& text);
    // ASCII only: accents are dropped ("é" → "e"), compatibility forms decomposed ("ﬁ" →
    // "fi"), a few letters and signs without a decomposition spelled out ("ß" → "ss",
    // "æ" → "ae", typographic quotes and dashes as their ASCII forms), and every other
    // character becomes "?".
    static std::string myLossyCString(const QString& text);
};
