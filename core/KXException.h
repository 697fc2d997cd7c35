#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The one exception type of the machine. Every failure inside the machine is thrown as
// a KXException value and caught by reference; the context names the thrower's class
// ("AIIStream", "AIIComputerPart", ... or "pthread") and the code's meaning is the
// thrower's own.
class KXException {
public:
    KXException(const char* context, int32_t code, const char* text = nullptr);
    KXException(const std::string& context, int32_t code, const std::string& text);

    const char* GetContext() const { return mContext ? mContext->c_str() : nullptr; }
    int32_t GetCode() const { return mCode; }
    const char* GetText() const { return mText ? mText->c_str() : nullptr; }

    // "Context=<c>; Code=<n>; Text=<t>", with "<null>" for an absent string.
    std::string Describe() const;

private:
    std::optional<std::string> mContext;
    int32_t mCode;
    std::optional<std::string> mText;
};
