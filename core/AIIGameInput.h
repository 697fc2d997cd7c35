#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/AIIAddressbusObserver.h"

// The game I/O connector's inputs: push buttons at $C061-$C063, the four paddle timers at
// $C064-$C067 and their common trigger at $C070-$C07F ($C068-$C06F mirror $C060-$C067).
// A paddle's timer runs for about 11 cycles per step of its 0-255 value after a trigger
// (the 558 timer with a 150 kOhm paddle: Apple II Reference Manual, 100-101).
class AIIGameInput : public AIIAddressbusObserver {
public:
    explicit AIIGameInput(IAIIMachine* computer) : AIIAddressbusObserver(computer, AIIPartGameInput) {}

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}

    // Each takes the machine lock.
    uint8_t GetPaddle(int n);
    void SetPaddle(int n, uint8_t value);
    void SetButton(int n, bool pressed);

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    std::array<uint8_t, 4> mPaddles{128, 128, 128, 128};
    std::array<uint8_t, 3> mButtons{};
    uint64_t mTriggerCycle = 0;
};

// How the host moves the paddles and presses the buttons.
class AIIGameInputFeed {
public:
    virtual ~AIIGameInputFeed() = default;
    // Axis 0-3, value 0.0-1.0.
    virtual void SetAxis(int axis, double value) = 0;
    virtual void SetButton(int button, bool pressed) = 0;
    // Calibration offset of an axis, clamped to -0.5..0.5.
    virtual void SetAxisOffset(int axis, double offset) = 0;
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};

class AIIGameInputFeedImpl final : public AIIGameInputFeed {
public:
    explicit AIIGameInputFeedImpl(AIIGameInput* input) : mInput(input) {}

    void SetAxis(int axis, double value) override;
    void SetButton(int button, bool pressed) override;
    void SetAxisOffset(int axis, double offset) override;
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    double GetAxisOffset(int axis) const { return mOffsets[static_cast<size_t>(axis & 3)]; }

private:
    AIIGameInput* mInput;
    std::array<double, 4> mOffsets{};
};

// Listener of one annunciator output.
class IAIIGameOutput {
public:
    virtual ~IAIIGameOutput() = default;
    // Processor thread, machine lock held.
    virtual void AnnunciatorChanged(int annunciator, bool value) = 0;
    // The listener's state, written inside the game output's.
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};

// The four annunciator outputs at $C058-$C05F: any access to $C058+2n sets annunciator n,
// to $C059+2n clears it. On the IIe annunciator 3 doubles as the double-resolution switch.
class AIIGameOutput : public AIIAddressbusObserver {
public:
    // video: the IIe video generator, which also sees $C05E/$C05F; null on other models.
    AIIGameOutput(IAIIMachine* computer, AIIAddressbusObserver* video = nullptr)
        : AIIAddressbusObserver(computer, AIIPartGameOutput), mVideo(video)
    {
    }

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    void Reset(int) override {}

    // Takes the machine lock; n outside 0-3 is ignored.
    void SetListener(int n, IAIIGameOutput* listener);
    void SetVideo(AIIAddressbusObserver* video) { mVideo = video; }
    int32_t GetAnnunciator(int n) const { return mValues[static_cast<size_t>(n & 3)]; }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    void Access(uint16_t address, uint8_t& value);

    std::array<IAIIGameOutput*, 4> mListeners{};
    // -1 until first touched, so the first access always counts as a change.
    std::array<int32_t, 4> mValues{-1, -1, -1, -1};
    AIIAddressbusObserver* mVideo;
};
