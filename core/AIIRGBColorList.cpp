#include "core/AIIRGBColorList.h"

#include <algorithm>

AIIRGBColorList::AIIRGBColorList(std::vector<AIIRGBValue> colors) : mColors(std::move(colors)) {}

AIIRGBValue AIIRGBColorList::ColorAt(int index) const
{
    if (index < 0 || index >= GetCount() || index > 19)
        return AIIRGBValue{0, 0, 0, 255};
    return mColors[static_cast<size_t>(index)];
}

std::shared_ptr<const AIIRGBColorList> AIIRGBColorList::MakeStandard()
{
    return std::make_shared<const AIIRGBColorList>(
        std::vector<AIIRGBValue>(AIIPalette::kStandard.begin(), AIIPalette::kStandard.end()));
}

std::shared_ptr<const AIIRGBColorList> AIIRGBColorList::MakeMonochrome(AIIRGBValue tint)
{
    std::vector<AIIRGBValue> colors(kEntries);
    auto scale = [](uint8_t value, double factor) {
        factor = std::clamp(factor, 0.0, 1.0);
        return static_cast<uint8_t>(value * factor + 0.5);
    };
    for (int i = 0; i < 20; ++i) {
        double factor = AIIPalette::kMonochromeFactors[static_cast<size_t>(i)];
        colors[static_cast<size_t>(i)] = {scale(tint.r, factor), scale(tint.g, factor),
                                          scale(tint.b, factor), tint.a};
    }
    colors[20] = {0, 0, 0, 255};
    return std::make_shared<const AIIRGBColorList>(std::move(colors));
}
