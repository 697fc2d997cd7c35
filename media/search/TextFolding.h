#pragma once

#include <string>

// The folded forms the index stores and the disk search compares, so that a search matches
// whatever case (and, where asked, accents) the stored text has. UTF-8 in and out; both are
// composed (NFC) so that é typed precomposed or with a combining accent folds alike.

// Unicode case folding only.
std::string FoldCase(const std::string& text);
// Case folding and the diacritics removed (the nonspacing marks of the decomposed form).
std::string FoldCaseAndDiacritics(const std::string& text);

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD (file names on
// Linux are bytes).
std::string ToValidUTF8(const std::string& bytes);
