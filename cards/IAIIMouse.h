#pragma once

class AIIStream;

// The host's mouse behind a mouse card. The card calls it on the processor thread with
// the machine lock held, so an implementation never waits for the host's main thread.
class IAIIMouse {
public:
    virtual ~IAIIMouse() = default;

    virtual void SwitchMouseOn(bool on) = 0;
    // min X, min Y, max X, max Y: the window the program clamps the mouse to.
    virtual void SetMouseBounds(const int bounds[4]) = 0;
    // The program moved the mouse; false refuses (the host pointer stays where it is).
    virtual bool SetMousePosition(int x, int y) = 0;
    // Relative mode: the host reports movements of a captured mouse instead of its
    // pointer's position.
    virtual void SetRelativeMouseMode(bool relative) = 0;

    // The host's own state, written inside the card's state.
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};
