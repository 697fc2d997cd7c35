#include "cards/AIIAY8910.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/AIIStream.h"
#include "core/KXException.h"

namespace {

// 1.5 dB per step of the 32-step table: the chip's level DAC is logarithmic, 3 dB per
// register level, and the envelope walks the half steps in between.
constexpr double kStepRatio = 1.18850222743702;
constexpr uint32_t kMaxLevel = 32767;

[[noreturn]] void BadGeneratorState()
{
    throw KXException("AIIComputerPart", 1, "Invalid sound generator state");
}

// One clock of the noise shift register as the sample loop does it, on all 32 bits of the
// saved value (the shift keeps the sign): a linear map over the bits.
constexpr uint32_t ClockNoiseOnce(uint32_t shift)
{
    if (shift & 1)
        shift ^= 0x24000;
    return (shift >> 1) | (shift & 0x80000000u);
}

// The map of 2^j clocks for each j, as the images of the 32 single bits.
using NoiseClockMap = std::array<uint32_t, 32>;

constexpr uint32_t ApplyNoiseMap(const NoiseClockMap& map, uint32_t shift)
{
    uint32_t result = 0;
    for (unsigned bit = 0; shift != 0; ++bit, shift >>= 1)
        if (shift & 1)
            result ^= map[bit];
    return result;
}

constexpr std::array<NoiseClockMap, 64> MakeNoiseClockPowers()
{
    std::array<NoiseClockMap, 64> powers{};
    for (unsigned bit = 0; bit < 32; ++bit)
        powers[0][bit] = ClockNoiseOnce(1u << bit);
    for (unsigned j = 1; j < 64; ++j)
        for (unsigned bit = 0; bit < 32; ++bit)
            powers[j][bit] = ApplyNoiseMap(powers[j - 1], powers[j - 1][bit]);
    return powers;
}

constexpr std::array<NoiseClockMap, 64> kNoiseClockPowers = MakeNoiseClockPowers();

// The shift register after that many clocks.
uint32_t ClockNoise(uint32_t shift, uint64_t clocks)
{
    for (unsigned j = 0; clocks != 0; ++j, clocks >>= 1)
        if (clocks & 1)
            shift = ApplyNoiseMap(kNoiseClockPowers[j], shift);
    return shift;
}

} // namespace

AIIAY8910::AIIAY8910(int clock, int rate)
    : mSampleRate(rate)
{
    // One period step of the chip is 8 clocks; expressed in units of 1/0x8000 sample,
    // rounded to the nearest unit.
    mUpdateStep = uint32_t((double(clock / 2) + double(rate) * 32768.0 * 8.0) / double(clock));
    double volume = double(kMaxLevel);
    for (int i = 31; i > 0; --i) {
        mVolumeTable[i] = uint32_t(volume + 0.5);
        volume /= kStepRatio;
    }
    mVolumeTable[0] = 0;
    Reset();
}

void AIIAY8910::Reset()
{
    mRegisterLatch = 0;
    mNoiseShift = 1;
    mOutputs = {0, 0, 0};
    mNoiseOutput = 0xFF;
    mLastMixer = -1;
    for (unsigned i = 0; i <= 13; ++i)
        WriteRegister(i, 0);
}

void AIIAY8910::SetPeriod(unsigned which, int32_t period)
{
    // Keep the phase: the running counter moves by the change of the period.
    const int64_t counter = int64_t(mCounters[which]) + period - mPeriods[which];
    mPeriods[which] = period;
    mCounters[which] = counter <= 0 ? 1 : int32_t(counter);
}

void AIIAY8910::SetLevelsFromEnvelope()
{
    for (unsigned k = 0; k < 3; ++k)
        if (mEnvelopeFlags[k])
            mLevels[k] = mLevels[3];
}

void AIIAY8910::WriteRegister(unsigned index, uint8_t value)
{
    index &= 15;
    mRegisters[index] = value;
    switch (index) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
        const unsigned k = index / 2;
        mRegisters[2 * k + 1] &= 0x0F;
        const uint32_t steps = uint32_t(mRegisters[2 * k + 1]) * 256 + mRegisters[2 * k];
        SetPeriod(k, int32_t(steps ? steps * mUpdateStep : mUpdateStep));
        break;
    }
    case 6:
        mRegisters[6] &= 0x1F;
        SetPeriod(kNoise, int32_t(mRegisters[6] ? mRegisters[6] * mUpdateStep : mUpdateStep));
        break;
    case 7:
        mLastMixer = mRegisters[7];
        break;
    case 8: case 9: case 10: {
        const unsigned k = index - 8;
        mRegisters[index] &= 0x1F;
        mEnvelopeFlags[k] = (mRegisters[index] & 0x10) ? 1 : 0;
        const unsigned level = mRegisters[index] & 0x0F;
        // The 16 register levels are the odd entries of the 32-step table.
        mLevels[k] = mEnvelopeFlags[k] ? mLevels[3] : (level ? mVolumeTable[2 * level + 1] : 0);
        break;
    }
    case 11: case 12: {
        const uint32_t steps = uint32_t(mRegisters[12]) * 256 + mRegisters[11];
        SetPeriod(kEnvelope, int32_t(steps ? steps * mUpdateStep : mUpdateStep >> 1));
        break;
    }
    case 13: {
        mRegisters[13] &= 0x0F;
        const uint8_t shape = mRegisters[13];
        mAttack = (shape & 0x04) ? 0x1F : 0;
        if (!(shape & 0x08)) {
            // Without "continue" every shape ends after one ramp and holds at zero.
            mHold = 1;
            mAlternate = mAttack;
        } else {
            mHold = shape & 0x01;
            mAlternate = (shape >> 1) & 0x01;
        }
        mCounters[kEnvelope] = mPeriods[kEnvelope];
        mEnvelopeStep = 31;
        mHolding = 0;
        mLevels[3] = mVolumeTable[31 ^ mAttack];
        SetLevelsFromEnvelope();
        break;
    }
    default: // the I/O ports are stored only
        break;
    }
}

void AIIAY8910::Render(int16_t* const out[3], int count, int16_t gain, bool sounding[3])
{
    sounding[0] = sounding[1] = sounding[2] = false;
    if (count <= 0)
        return;
    const uint8_t mixer = mRegisters[7];
    // Channels that cannot change this block are pushed past its end, so their counters
    // take no events; a disabled tone counts as high all the time.
    const int64_t blockUnits = int64_t(count) * kSampleUnits;
    const int32_t L = blockUnits > INT32_MAX / 2 ? INT32_MAX / 2 : int32_t(blockUnits);
    for (unsigned k = 0; k < 3; ++k) {
        if (mixer & (1u << k)) {
            if (mCounters[k] <= L)
                mCounters[k] += L;
            mOutputs[k] = 1;
        } else if (mRegisters[8 + k] == 0) {
            if (mCounters[k] <= L)
                mCounters[k] += L;
        }
    }
    if ((mixer & 0x38) == 0x38 && mCounters[kNoise] <= L)
        mCounters[kNoise] += L;

    if (mHolding && mLevels[0] == 0 && mLevels[1] == 0 && mLevels[2] == 0) {
        RenderSilence(out, count);
        return;
    }

    uint8_t gate = mixer | mNoiseOutput;
    for (int n = 0; n < count; ++n) {
        int32_t high[3] = {0, 0, 0};
        int32_t left = int32_t(kSampleUnits);
        while (left > 0) {
            const int32_t step = mCounters[kNoise] < left ? mCounters[kNoise] : left;
            for (unsigned k = 0; k < 3; ++k) {
                int32_t& counter = mCounters[k];
                const int32_t period = mPeriods[k];
                uint8_t& output = mOutputs[k];
                if (gate & (0x08u << k)) {
                    // Count the time spent high within this step.
                    if (output)
                        high[k] += counter;
                    counter -= step;
                    while (counter <= 0) {
                        counter += period;
                        if (counter > 0) {
                            output ^= 1;
                            if (output)
                                high[k] += period;
                            break;
                        }
                        counter += period;
                        high[k] += period;
                    }
                    if (output)
                        high[k] -= counter;
                } else {
                    // Noise holds the channel low; the tone keeps its phase.
                    counter -= step;
                    while (counter <= 0) {
                        if (counter + period > 0) {
                            counter += period;
                            output ^= 1;
                            break;
                        }
                        counter += 2 * period;
                    }
                }
            }
            mCounters[kNoise] -= step;
            if (mCounters[kNoise] <= 0) {
                // 17-bit LFSR; the output changes only when the two low bits differ.
                if ((mNoiseShift + 1) & 2) {
                    mNoiseOutput ^= 0xFF;
                    gate = mixer | mNoiseOutput;
                }
                if (mNoiseShift & 1)
                    mNoiseShift ^= 0x24000;
                mNoiseShift >>= 1;
                mCounters[kNoise] += mPeriods[kNoise];
            }
            left -= step;
        }

        if (!mHolding) {
            mCounters[kEnvelope] -= int32_t(kSampleUnits);
            if (mCounters[kEnvelope] <= 0) {
                do {
                    mEnvelopeStep = int8_t(mEnvelopeStep - 1);
                    mCounters[kEnvelope] += mPeriods[kEnvelope];
                } while (mCounters[kEnvelope] <= 0);
                if (mEnvelopeStep < 0) {
                    if (mHold) {
                        if (mAlternate)
                            mAttack ^= 0x1F;
                        mHolding = 1;
                        mEnvelopeStep = 0;
                    } else {
                        if (mAlternate && (mEnvelopeStep & 0x20))
                            mAttack ^= 0x1F;
                        mEnvelopeStep = int8_t(mEnvelopeStep & 0x1F);
                    }
                }
                mLevels[3] = mVolumeTable[(mEnvelopeStep ^ mAttack) & 31];
                SetLevelsFromEnvelope();
            }
        }

        for (unsigned k = 0; k < 3; ++k) {
            int16_t sample = 0;
            const uint32_t level = mLevels[k];
            if (level != 0) {
                const int16_t d = high[k] != 0 ? int16_t((level * uint32_t(high[k])) >> 15) : int16_t(-int32_t(level));
                if (d > 0)
                    sample = int16_t(int32_t(double(d) / 32767.0 * gain + 0.5));
                else if (d < 0)
                    sample = int16_t(-int32_t(double(-d) / 32768.0 * gain + 0.5));
                if (sample != 0)
                    sounding[k] = true;
            }
            out[k][n] = sample;
        }
    }
}

// Every channel at level 0 and the envelope holding: every sample is 0 whatever the tones
// and the noise do, so the block's time passes without stepping through it. The tones and
// the noise still move on exactly as the sample loop would move them, so a sound that
// follows starts from the same phases.
void AIIAY8910::RenderSilence(int16_t* const out[3], int count)
{
    for (unsigned k = 0; k < 3; ++k)
        std::fill(out[k], out[k] + count, int16_t(0));
    const int64_t units = int64_t(count) * kSampleUnits;
    // A tone's counter steps down to 0 or below and takes one period (a flip of its
    // output) at a time until it is above 0 again; the flips of one block are as many as
    // the periods taken, however the block's time is cut.
    for (unsigned k = 0; k < 3; ++k) {
        const int64_t counter = int64_t(mCounters[k]) - units;
        if (counter > 0) {
            mCounters[k] = int32_t(counter);
            continue;
        }
        const int64_t periods = -counter / mPeriods[k] + 1;
        mCounters[k] = int32_t(counter + periods * mPeriods[k]);
        mOutputs[k] = uint8_t(mOutputs[k] ^ (periods & 1));
    }
    // The noise clocks its shift register once each time its counter reaches 0. Its
    // output flips at each clock whose low two bits differ, and the second of those is the
    // low bit after the clock: over many clocks the flips are odd exactly when the low bit
    // ends other than it began.
    const int64_t noise = int64_t(mCounters[kNoise]) - units;
    if (noise > 0) {
        mCounters[kNoise] = int32_t(noise);
        return;
    }
    const int64_t clocks = -noise / mPeriods[kNoise] + 1;
    mCounters[kNoise] = int32_t(noise + clocks * mPeriods[kNoise]);
    const uint32_t before = uint32_t(mNoiseShift);
    const uint32_t after = ClockNoise(before, uint64_t(clocks));
    mNoiseShift = int32_t(after);
    if ((before ^ after) & 1)
        mNoiseOutput ^= 0xFF;
}

void AIIAY8910::Serialize(AIIStream& stream) const
{
    stream.WriteInt32(1);
    stream.WriteInt32(mSampleRate);
    stream.WriteInt32(mRegisterLatch);
    stream.WriteBytes(mRegisters.data(), 16);
    stream.WriteInt32(mLastMixer);
    stream.WriteInt32(int32_t(mUpdateStep));
    for (int32_t period : mPeriods)
        stream.WriteInt32(period);
    for (int32_t counter : mCounters)
        stream.WriteInt32(counter);
    for (uint32_t level : mLevels)
        stream.WriteInt32(int32_t(level));
    stream.WriteBytes(mEnvelopeFlags.data(), 3);
    stream.WriteBytes(mOutputs.data(), 3);
    stream.WriteInt32(mNoiseOutput);
    stream.WriteInt32(mEnvelopeStep);
    stream.WriteInt32(mHold);
    stream.WriteInt32(mAlternate);
    stream.WriteInt32(mAttack);
    stream.WriteInt32(mHolding);
    stream.WriteInt32(mNoiseShift);
    for (uint32_t volume : mVolumeTable)
        stream.WriteInt32(int32_t(volume));
}

void AIIAY8910::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        BadGeneratorState();
    // Read into a copy and take it only once every value checked out, so a refused state
    // leaves the chip as it was. The checks keep Render from looping forever (a period
    // or counter at or below zero) or indexing past the volume table.
    AIIAY8910 s = *this;
    s.mSampleRate = stream.ReadInt32();
    s.mRegisterLatch = stream.ReadInt32();
    stream.ReadBytes(s.mRegisters.data(), 16);
    s.mLastMixer = stream.ReadInt32();
    const int32_t updateStep = stream.ReadInt32();
    for (int32_t& period : s.mPeriods)
        period = stream.ReadInt32();
    for (int32_t& counter : s.mCounters)
        counter = stream.ReadInt32();
    int32_t levels[4];
    for (int32_t& level : levels)
        level = stream.ReadInt32();
    stream.ReadBytes(s.mEnvelopeFlags.data(), 3);
    stream.ReadBytes(s.mOutputs.data(), 3);
    const int32_t noiseOutput = stream.ReadInt32();
    const int32_t envelopeStep = stream.ReadInt32();
    const int32_t hold = stream.ReadInt32();
    const int32_t alternate = stream.ReadInt32();
    const int32_t attack = stream.ReadInt32();
    const int32_t holding = stream.ReadInt32();
    s.mNoiseShift = stream.ReadInt32();
    int32_t volumes[32];
    for (int32_t& volume : volumes)
        volume = stream.ReadInt32();

    if (s.mSampleRate <= 0 || updateStep < 2 || envelopeStep < 0 || envelopeStep > 31)
        BadGeneratorState();
    if (attack != 0 && attack != 0x1F)
        BadGeneratorState();
    for (int32_t period : s.mPeriods)
        if (period <= 0)
            BadGeneratorState();
    for (int32_t counter : s.mCounters)
        if (counter <= 0)
            BadGeneratorState();
    for (int i = 0; i < 4; ++i) {
        if (levels[i] < 0 || uint32_t(levels[i]) > kMaxLevel)
            BadGeneratorState();
        s.mLevels[i] = uint32_t(levels[i]);
    }
    for (int i = 0; i < 32; ++i) {
        if (volumes[i] < 0 || uint32_t(volumes[i]) > kMaxLevel)
            BadGeneratorState();
        s.mVolumeTable[i] = uint32_t(volumes[i]);
    }
    s.mUpdateStep = uint32_t(updateStep);
    s.mRegisterLatch &= 15;
    s.mRegisters[1] &= 0x0F;
    s.mRegisters[3] &= 0x0F;
    s.mRegisters[5] &= 0x0F;
    s.mRegisters[6] &= 0x1F;
    s.mRegisters[8] &= 0x1F;
    s.mRegisters[9] &= 0x1F;
    s.mRegisters[10] &= 0x1F;
    s.mRegisters[13] &= 0x0F;
    for (uint8_t& flag : s.mEnvelopeFlags)
        flag = flag ? 1 : 0;
    for (uint8_t& output : s.mOutputs)
        output = output ? 1 : 0;
    s.mNoiseOutput = noiseOutput ? 0xFF : 0;
    s.mEnvelopeStep = int8_t(envelopeStep);
    s.mHold = hold ? 1 : 0;
    s.mAlternate = alternate ? 1 : 0;
    s.mAttack = uint8_t(attack);
    s.mHolding = holding ? 1 : 0;
    *this = s;
}
