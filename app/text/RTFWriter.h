#pragma once

#include <string>

// A plain text as RTF in one font and size, every line end a paragraph end. Characters
// beyond ASCII (the Greek and Cyrillic character sets) are written as \uN with "?" as the
// fallback of readers that do not know Unicode; \, { and } are escaped.
std::string PlainTextAsRTF(const std::u16string& text, const std::string& fontName, double points);
