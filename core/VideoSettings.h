#pragma once

#include <cstdint>

// A display mode as the debugger asks for it, independent of the soft switches.
struct VideoSettings {
    int32_t mode = 0;  // 0 text, 1 lores, 2 hires, 3 mixed text/lores, 4 mixed text/hires
    uint32_t page = 1; // 1 or 2
    bool annunciator3 = true;
    bool columns80 = false;
    bool alternateCharSet = false;
};
