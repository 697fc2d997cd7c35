#pragma once

#include <array>
#include <cstdint>

class AIIStream;

// A programmable sound generator of the AY-3-8910 family: three square-wave tones, one
// shared noise source gated per channel by the mixer, and an envelope any channel may
// follow. Time is kept in a fixed-point unit in which one output sample lasts 0x8000
// units, so rendering steps from event to event and never loops per chip clock.
class AIIAY8910 {
public:
    static constexpr uint32_t kSampleUnits = 0x8000;

    AIIAY8910(int clock, int rate);

    void Reset();
    void WriteRegister(unsigned index, uint8_t value);
    // Writes count samples of channels A, B and C; sounding[k] tells whether any sample of
    // channel k was non-zero.
    void Render(int16_t* const out[3], int count, int16_t gain, bool sounding[3]);

    void Serialize(AIIStream& stream) const;
    void Deserialize(AIIStream& stream);

    // Read-only views for tests and the inspector-free checks of the card.
    uint8_t GetRegister(unsigned index) const { return mRegisters[index & 15]; }
    uint32_t GetUpdateStep() const { return mUpdateStep; }
    int32_t GetPeriod(unsigned which) const { return mPeriods[which]; }
    uint32_t GetEnvelopeLevel() const { return mLevels[3]; }
    uint32_t GetVolume(unsigned index) const { return mVolumeTable[index & 31]; }
    int32_t GetNoiseShift() const { return mNoiseShift; }
    uint8_t GetNoiseOutput() const { return mNoiseOutput; }

private:
    enum { kA = 0, kB = 1, kC = 2, kNoise = 3, kEnvelope = 4 };

    void SetPeriod(unsigned which, int32_t period);
    // Render for a block in which no channel can sound.
    void RenderSilence(int16_t* const out[3], int count);
    void SetLevelsFromEnvelope();

    int32_t mSampleRate = 0;
    int32_t mRegisterLatch = 0;
    std::array<uint8_t, 16> mRegisters{};
    int32_t mLastMixer = 0;
    uint32_t mUpdateStep = 0;
    std::array<int32_t, 5> mPeriods{};
    std::array<int32_t, 5> mCounters{};
    std::array<uint32_t, 4> mLevels{}; // A, B, C, then the envelope level E
    std::array<uint8_t, 3> mEnvelopeFlags{};
    std::array<uint8_t, 3> mOutputs{};
    uint8_t mNoiseOutput = 0;
    int8_t mEnvelopeStep = 0;
    uint8_t mHold = 0;
    uint8_t mAlternate = 0;
    uint8_t mAttack = 0;
    uint8_t mHolding = 0;
    int32_t mNoiseShift = 0;
    std::array<uint32_t, 32> mVolumeTable{};
};
