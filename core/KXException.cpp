/*
 * Stores context and text as optional strings, so a null pointer stays distinct from an empty
 * string, and joins them with the code into one line for messages.
 */
#include "core/KXException.h"

KXException::KXException(const char* context, int32_t code, const char* text)
    : mCode(code)
{
    if (context)
        mContext = context;
    if (text)
        mText = text;
}

KXException::KXException(const std::string& context, int32_t code, const std::string& text)
    : mContext(context), mCode(code), mText(text)
{
}

std::string KXException::Describe() const
{
    std::string out = "Context=";
    out += mContext ? *mContext : "<null>";
    out += "; Code=";
    out += std::to_string(mCode);
    out += "; Text=";
    out += mText ? *mText : "<null>";
    return out;
}
