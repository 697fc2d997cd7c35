#pragma once

class AIIVideoInfo;

// The host's frame sink.
class IAIIVideo {
public:
    virtual ~IAIIVideo() = default;
    // A frame in which something changed, on the source's frame thread without the
    // machine lock. The frame is valid only during the call: copy what is needed
    // (CopyPixels, GetChangedRects, Clone).
    virtual void NewFrame(const AIIVideoInfo* frame) = 0;
    // Blank the host picture (no source is shown).
    virtual void ClearScreen() = 0;
};
