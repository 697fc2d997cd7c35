#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"

namespace quenby::test {

// Types the text into the machine through its paste road, one key as the program reads the
// last one.
inline void TypeText(AIIComputer& computer, const std::string& text)
{
    std::vector<uint16_t> units(text.begin(), text.end());
    computer.GetKeyboardFeed()->PasteText(units.data(), long(units.size()));
}

} // namespace quenby::test
