#pragma once

#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A keyboard translation table as "International.plist" holds it: one-character text (the
// host character) → integer (the Apple II code) or one-character text (whose character is
// the code).
using QNBKeyboardTranslationTable = QVariantMap;

// The language number that stands for a custom language, which is then known by its name.
inline constexpr int kCustomLanguageNumber = 1000;

// The languages a machine can show and type: a character-set picture for the character
// generator, an icon, and a keyboard translation table. The built-in ones are numbered 1-9
// and come from the table file among the resources; custom ones come from a table file of
// the same name in the user's character-set folder, whose entries lie over the built-in
// ones of the same name. A table file is a property list: language name → dictionary with
// "CharacterSet" and "Icon" (file names) and optionally "KeyboardTranslation". Tables
// enumerate their languages in name order. Main thread only.
class QNBInternational {
public:
    // Reads the built-in table at once and the custom one (refresh). A leading "~" of a
    // folder is the home folder. A table that cannot be read counts as empty.
    static std::unique_ptr<QNBInternational> internationalFromFile(const std::string& fileName,
                                                                   const std::string& builtInDirectory,
                                                                   const std::string& customDirectory);
    QNBInternational(const std::string& fileName, const std::string& builtInDirectory,
                     const std::string& customDirectory);

    // Reads the custom table again.
    void refresh();
    // The custom languages of the last refresh whose names are not built-in names.
    const std::vector<std::string>& customLanguageKeys() const { return mCustomLanguageKeys; }
    bool isLanguagePresent(const std::string& name) const;

    // The path of the language's picture or icon: the file in the custom folder when it is
    // there, else in the built-in folder when it is there, else the custom-folder path
    // (which does not exist). None for an unknown language, a number outside 1-9 and an
    // entry without a file name.
    std::optional<std::string> characterSetFileForLanguageNo(int number) const;
    std::optional<std::string> characterSetFileForLanguageName(const std::string& name) const;
    std::optional<std::string> iconFileForLanguageNo(int number) const;
    std::optional<std::string> iconFileForLanguageName(const std::string& name) const;
    // None for an unknown language and for one without a table.
    std::optional<QNBKeyboardTranslationTable> keyboardTransationTableForLanguageNo(int number) const;
    std::optional<QNBKeyboardTranslationTable> keyboardTransationTableForLanguageName(const std::string& name) const;

    // Turns a character-set setting of an older configuration, where 1000 named a custom
    // picture by its file name, into a language number and name: another number stays with
    // the empty name; 1000 becomes the language using that picture, else 1 with the empty
    // name (and a log line when a picture was named).
    void convertCharSetNo(int oldNumber, const std::string& oldName, int& languageNumber,
                          std::string& languageName) const;

    // The Apple II code (0-127) the table gives a host character; -1 when it gives none
    // (no table, no entry, or a value out of range or of another kind).
    static int translateUnicode(char16_t character, const QNBKeyboardTranslationTable* table);
    // The host character of an Apple II code: the first key (in key order) whose value is
    // that number; the code itself when there is none. Text values are not searched.
    static char16_t translateAppleIIChar(uint8_t code, const QNBKeyboardTranslationTable* table);

    // "Latin", "LatinUppercaseOnly", "Greek", ... for 1-9; none for other numbers.
    static std::optional<std::string> BuiltInLanguageName(int number);

private:
    std::optional<std::string> FileOfLanguage(const std::string& name, const char* key) const;

    QVariantMap mLanguages;
    std::optional<QVariantMap> mBuiltInLanguages;
    std::vector<std::string> mCustomLanguageKeys;
    std::string mBuiltInFile;
    std::string mCustomFile;
    std::string mBuiltInDir;
    std::string mCustomDir;
};
