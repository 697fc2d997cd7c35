#pragma once

#include <initializer_list>
#include <string>

#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"

// The texts Diskferry shows, by key of the application's string table ("Strings.txt").
// The engine asks through this interface and needs nothing of the platform library; its
// keys are marked with TEXT_KEY so that the string table's test finds them.
class IDiskferryTexts {
public:
    virtual ~IDiskferryTexts() = default;
    virtual std::string text(const char* key) const = 0;
    // The key's text as a format (TextFormat.h) with the arguments.
    virtual std::string format(const char* key, std::initializer_list<TextArgument> arguments) const = 0;
};

// The application's string table.
class StringTableTexts final : public IDiskferryTexts {
public:
    std::string text(const char* key) const override { return LocalizedText(key); }
    std::string format(const char* key, std::initializer_list<TextArgument> arguments) const override
    {
        return FormatText(LocalizedFormat(key), arguments);
    }
};

// The system's text for an error number.
std::string ErrorText(int error);
