#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/TextFormat.h"

class KXException;

// Marks a literal as a key of the string table where it is not passed straight to a
// lookup (tables of keys, keys handed on). A test walks the sources for the keys given to
// LocalizedText, LocalizedFormat, TEXT_KEY, runAlertWithMessage and showSuppressableAlert,
// and for the exceptions thrown with a literal context and code, and fails for any
// without a text.
#define TEXT_KEY(key) key

// The application's key → text table: the resource "Strings.txt", one "Key = Text" line per
// key ("\n", "\t" and "\\" escape), sorted by key; lines starting with '#' are comments.
// A key without a text shows as the key itself.
class LocalizedStrings {
public:
    LocalizedStrings() = default;
    // Parses a table; the lines that cannot be read are returned in `problems`.
    static LocalizedStrings Parse(std::string_view text, std::vector<std::string>* problems = nullptr);
    // Reads the file; an unreadable file gives an empty table and a warning.
    static LocalizedStrings Load(const std::string& path);
    // The application's table, loaded from the resources on first use and kept unchanged
    // until exit, so any thread may read it.
    static const LocalizedStrings& Application();

    std::optional<std::string> Find(const std::string& key) const;
    std::string Text(const std::string& key) const;
    // The text as a format (the key itself when missing).
    FormatString Format(const std::string& key) const;
    // The user text of an exception: the text of "<context><code, two digits at least>",
    // formatted with the detail or else the exception's own text as its one argument;
    // "UnknownError"'s text when the key has none.
    std::string TextForException(const KXException& error, const char* detail = nullptr) const;

    const std::map<std::string, std::string>& Entries() const { return mTexts; }

private:
    std::map<std::string, std::string> mTexts;
};

std::string LocalizedText(const std::string& key);
FormatString LocalizedFormat(const std::string& key);
std::string LocalizedTextForException(const KXException& error, const char* detail = nullptr);
// Why a file named from outside could not be read or written, for an errno that the file
// services (PlatformFiles) give: "not a file" for EINVAL, "a folder" for EISDIR, "too
// large" for EFBIG, else the system's own text.
std::string LocalizedFileErrorText(int error);
