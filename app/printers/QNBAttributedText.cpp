#include "app/printers/QNBAttributedText.h"

#include <algorithm>

void QNBAttributedText::Append(char32_t character, const QNBTextStyle& style)
{
    Append(std::u32string_view(&character, 1), style);
}

void QNBAttributedText::Append(std::u32string_view text, const QNBTextStyle& style)
{
    if (text.empty())
        return;
    if (mRuns.empty() || !(mRuns.back().style == style))
        mRuns.push_back({std::u32string(), style});
    mRuns.back().text.append(text);
}

void QNBAttributedText::RemoveLast()
{
    if (mRuns.empty())
        return;
    mRuns.back().text.pop_back();
    if (mRuns.back().text.empty())
        mRuns.pop_back();
}

size_t QNBAttributedText::length() const
{
    size_t length = 0;
    for (const Run& run : mRuns)
        length += run.text.size();
    return length;
}

std::u32string QNBAttributedText::Text() const
{
    std::u32string text;
    for (const Run& run : mRuns)
        text += run.text;
    return text;
}

PaperSize QNBAttributedText::size() const
{
    PaperSize size;
    for (const Run& run : mRuns) {
        size.width += double(run.text.size()) * kAdvancePerEm * run.style.fontSize;
        size.height = std::max(size.height, run.style.fontSize);
    }
    return size;
}
