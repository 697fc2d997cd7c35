#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/AIIRGBValue.h"

class IAIIVideo;

// A picture source of the machine: the built-in video generator or the 80-column card.
// The video switcher decides whose frames reach the host.
class AIIVideoSource {
public:
    virtual ~AIIVideoSource() = default;

    // The sink that receives the source's frames; null detaches. Once a null sink has been
    // set no frame reaches the old one: a frame in progress is waited for.
    virtual void SetVideo(IAIIVideo* sink) = 0;
    virtual int64_t GetFrameCount() = 0;
    // Stop producing frames (the other source is shown).
    virtual void Deactivate() = 0;
    // Start producing frames and send a complete frame soon.
    virtual void Activate() = 0;
    virtual bool IsMonochrome() = 0;
    virtual void SetMonochrome(bool monochrome) = 0;
    virtual AIIRGBValue GetMonochromeColor() = 0;
    virtual void SetMonochromeColor(const AIIRGBValue& color) = 0;
    // The text visible on the screen, one string per text row.
    virtual std::vector<std::string> GetScreenTextLines() = 0;
    virtual bool CanCopyScreenAsText() = 0;
    // The display mode number (0-4), and whether it is a double-resolution and an
    // 80-column display.
    virtual int GetScreenMode(bool* doubleResolution, bool* columns80) = 0;

    // Draws one complete frame on the calling thread and hands it to the sink: a frozen
    // machine whose state was just restored shows that state's screen. Only while the
    // machine is frozen with every thread parked (the source's own frame thread among them).
    virtual void RenderWhileFrozen() = 0;

    // True for the machine's built-in video generator, false for an 80-column card.
    virtual bool IsBuiltInVideo() const = 0;
};
