#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

// printf-style formatting that cannot go wrong: the arguments carry their kinds, and a
// format that does not fit them gives the format back unformatted instead of undefined
// behaviour. Conversions: d i u x X (with l and ll), f (and lf), s and @ (both take text),
// %%; flags - + space # 0, a width and a precision (no *). Arguments beyond the ones the
// format uses are ignored, as printf does.
// A text that ends a sentence with its own stop (a name "Disk 3.", a message that ends
// with ".", "?", "!" or "…") takes the place of the format's full stop right after it
// ("%@." at the end, or before a blank), so that the sentence never ends in "..". A dot
// that goes on into a word ("%@.dsk") is no full stop and stays. Likewise where the
// format joins it to a second text with "; " ("%@; %@"): the texts are then two
// sentences, and the semicolon goes ("… cannot be inserted. The image is missing.").

// One argument: a signed or unsigned integer, a real number or a text.
class TextArgument {
public:
    enum class Kind { Signed, Unsigned, Real, Text };

    template <std::signed_integral T>
    TextArgument(T value) : mKind(Kind::Signed), mSigned(value) {}
    template <std::unsigned_integral T>
    TextArgument(T value) : mKind(Kind::Unsigned), mUnsigned(value) {}
    TextArgument(bool) = delete;
    TextArgument(double value) : mKind(Kind::Real), mReal(value) {}
    TextArgument(const char* text) : mKind(Kind::Text), mText(text ? text : "(null)") {}
    TextArgument(const std::string& text) : mKind(Kind::Text), mText(text) {}
    TextArgument(std::string_view text) : mKind(Kind::Text), mText(text) {}

    Kind kind() const { return mKind; }
    int64_t signedValue() const { return mSigned; }
    uint64_t unsignedValue() const { return mUnsigned; }
    double realValue() const { return mReal; }
    std::string_view text() const { return mText; }

private:
    Kind mKind;
    int64_t mSigned = 0;
    uint64_t mUnsigned = 0;
    double mReal = 0;
    std::string_view mText;
};

// A format we wrote: a string literal in the code or a text of our string table
// (LocalizedFormat). It cannot be made from a runtime string, so a text that came from
// outside (a device name, a path, an exception's own text) can never become a format;
// such texts are arguments.
class FormatString {
public:
    consteval FormatString(const char* literal) : mLiteral(literal) {}

    const char* c_str() const { return mLiteral ? mLiteral : mTableText->c_str(); }

private:
    friend class LocalizedStrings;
    explicit FormatString(std::string tableText)
        : mTableText(std::make_shared<const std::string>(std::move(tableText))) {}

    const char* mLiteral = nullptr;
    std::shared_ptr<const std::string> mTableText;
};

std::string FormatText(const FormatString& format, std::initializer_list<TextArgument> arguments);

template <typename... Arguments>
std::string Format(const FormatString& format, const Arguments&... arguments)
{
    return FormatText(format, {TextArgument(arguments)...});
}
