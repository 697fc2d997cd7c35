#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/printers/PaperGeometry.h"
#include "core/AIIRGBValue.h"


// How the printers' characters look. The face is always the printers' Courier, whose
// characters all advance 0.6 em; the size is in the emulation's vertical dots and is the
// height of the text line (36 dots of 1/216 inch: a 1/6-inch line).
struct QNBTextStyle {
    double fontSize = 36;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    // Black, or a ribbon colour.
    AIIRGBValue color;

    bool operator==(const QNBTextStyle&) const = default;
};

// Text whose characters carry their own style: the line buffer of an emulation and the
// text of a character run. Neighbouring characters of the same style share a run.
class QNBAttributedText {
public:
    struct Run {
        std::u32string text;
        QNBTextStyle style;
    };

    // Courier's advance, the same for every character.
    static constexpr double kAdvancePerEm = 0.6;

    void Append(char32_t character, const QNBTextStyle& style);
    void Append(std::u32string_view text, const QNBTextStyle& style);
    // Removes the last character; nothing when empty.
    void RemoveLast();
    void Clear() { mRuns.clear(); }

    bool empty() const { return mRuns.empty(); }
    size_t length() const;
    const std::vector<Run>& Runs() const { return mRuns; }
    // All the characters, without their styles.
    std::u32string Text() const;

    // Width: the advances of all characters; height: the tallest run's line. Empty text has
    // no size.
    PaperSize size() const;

private:
    std::vector<Run> mRuns;
};
