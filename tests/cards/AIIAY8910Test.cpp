#include "cards/AIIAY8910.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/KXException.h"

namespace {

constexpr int kClock = 1023000;
constexpr int kRate = 44100;
constexpr int16_t kGain = 4096;

struct Rendered {
    std::vector<int16_t> channel[3];
    bool sounding[3] = {false, false, false};
};

// Renders in 1/60 s blocks as the card does, collecting the three channels.
Rendered RenderBlocks(AIIAY8910& chip, int samples, int block = 735)
{
    Rendered r;
    for (auto& c : r.channel)
        c.resize(size_t(samples));
    for (int at = 0; at < samples; at += block) {
        const int n = std::min(block, samples - at);
        int16_t* out[3] = {r.channel[0].data() + at, r.channel[1].data() + at, r.channel[2].data() + at};
        bool sounding[3];
        chip.Render(out, n, kGain, sounding);
        for (int k = 0; k < 3; ++k)
            r.sounding[k] = r.sounding[k] || sounding[k];
    }
    return r;
}

int16_t Scaled(uint32_t level)
{
    return int16_t(int32_t(double(level) / 32767.0 * kGain + 0.5));
}

TEST(AIIAY8910Test, ResetStateAndVolumeTable)
{
    AIIAY8910 chip(kClock, kRate);
    chip.WriteRegister(0, 0x12);
    chip.WriteRegister(13, 0x0E);
    chip.Reset();
    for (unsigned i = 0; i <= 13; ++i)
        EXPECT_EQ(chip.GetRegister(i), 0) << i;
    EXPECT_EQ(chip.GetUpdateStep(), 11301u);
    for (unsigned k = 0; k < 4; ++k)
        EXPECT_EQ(chip.GetPeriod(k), 11301) << k;
    EXPECT_EQ(chip.GetPeriod(4), 5650);
    EXPECT_EQ(chip.GetNoiseShift(), 1);

    constexpr uint32_t kTable[32] = {0, 184, 219, 260, 309, 368, 437, 519, 617, 734, 872, 1036, 1232, 1464, 1740,
                                     2067, 2457, 2920, 3471, 4125, 4903, 5827, 6925, 8231, 9782, 11626, 13818,
                                     16422, 19518, 23197, 27570, 32767};
    for (unsigned i = 0; i < 32; ++i)
        EXPECT_EQ(chip.GetVolume(i), kTable[i]) << i;
    // 1.5 dB per table step, so the 16 register levels (odd entries) are 3 dB apart.
    for (unsigned level = 2; level <= 15; ++level) {
        const double dB = 20.0 * std::log10(double(kTable[2 * level + 1]) / kTable[2 * level - 1]);
        EXPECT_NEAR(dB, 3.0, 0.02) << level;
    }
}

TEST(AIIAY8910Test, RegistersAreMaskedToTheirWidths)
{
    struct Case {
        unsigned index;
        uint8_t value;
        uint8_t stored;
    };
    const Case cases[] = {{0, 0xFF, 0xFF}, {1, 0xFF, 0x0F}, {3, 0xFF, 0x0F}, {5, 0xFF, 0x0F}, {6, 0xFF, 0x1F},
                          {7, 0xFF, 0xFF}, {8, 0xFF, 0x1F}, {10, 0xFF, 0x1F}, {12, 0xFF, 0xFF}, {13, 0xFF, 0x0F},
                          {14, 0xA5, 0xA5}, {15, 0x5A, 0x5A}};
    for (const Case& c : cases) {
        AIIAY8910 chip(kClock, kRate);
        chip.WriteRegister(c.index, c.value);
        EXPECT_EQ(chip.GetRegister(c.index), c.stored) << c.index;
    }
    // A tone period of 0 behaves as period 1.
    AIIAY8910 chip(kClock, kRate);
    chip.WriteRegister(0, 1);
    EXPECT_EQ(chip.GetPeriod(0), 11301);
    chip.WriteRegister(0, 0);
    EXPECT_EQ(chip.GetPeriod(0), 11301);
    chip.WriteRegister(1, 0x0F);
    chip.WriteRegister(0, 0xFF);
    EXPECT_EQ(chip.GetPeriod(0), 4095 * 11301);
}

// Tone period N gives clock / (16 N): 254 is 251.7 Hz. Counting rising crossings over
// ten seconds keeps the counting error near 0.04%.
TEST(AIIAY8910Test, TonePitchAndAmplitude)
{
    struct Case {
        unsigned channel;
        uint16_t period;
    };
    const Case cases[] = {{0, 254}, {1, 1000}, {2, 57}};
    for (const Case& c : cases) {
        AIIAY8910 chip(kClock, kRate);
        chip.WriteRegister(2 * c.channel, uint8_t(c.period & 0xFF));
        chip.WriteRegister(2 * c.channel + 1, uint8_t(c.period >> 8));
        chip.WriteRegister(7, uint8_t(0x3F & ~(1u << c.channel)));
        chip.WriteRegister(8 + c.channel, 15);
        const int seconds = 10;
        const Rendered r = RenderBlocks(chip, kRate * seconds);
        const std::vector<int16_t>& s = r.channel[c.channel];
        int rising = 0;
        for (size_t i = 1; i < s.size(); ++i)
            if (s[i - 1] < 0 && s[i] >= 0)
                ++rising;
        const double expected = double(kClock) / (16.0 * c.period);
        EXPECT_NEAR(rising / double(seconds), expected, expected * 0.005) << c.period;
        EXPECT_EQ(*std::max_element(s.begin(), s.end()), 4096);
        EXPECT_EQ(*std::min_element(s.begin(), s.end()), -4096);
        EXPECT_TRUE(r.sounding[c.channel]);
        for (unsigned other = 0; other < 3; ++other)
            EXPECT_TRUE(other == c.channel || !r.sounding[other]) << other;
    }
}

// With tone and noise off a channel is high all the time: its level alone is the output.
TEST(AIIAY8910Test, MixerOffGivesTheLevelAsDC)
{
    for (unsigned level = 0; level <= 15; ++level) {
        AIIAY8910 chip(kClock, kRate);
        chip.WriteRegister(7, 0x09);
        chip.WriteRegister(8, uint8_t(level));
        const Rendered r = RenderBlocks(chip, 2000);
        const int16_t expected = level ? Scaled(chip.GetVolume(2 * level + 1)) : 0;
        for (int16_t sample : r.channel[0])
            ASSERT_EQ(sample, expected) << level;
        EXPECT_EQ(r.sounding[0], level != 0);
        EXPECT_FALSE(r.sounding[1]);
        EXPECT_FALSE(r.sounding[2]);
        EXPECT_TRUE(level != 15 || expected == 4096);
    }
}

TEST(AIIAY8910Test, RenderOfNothingWritesNothing)
{
    AIIAY8910 chip(kClock, kRate);
    chip.WriteRegister(7, 0x09);
    chip.WriteRegister(8, 15);
    int16_t a = 77, b = 77, c = 77;
    int16_t* out[3] = {&a, &b, &c};
    bool sounding[3] = {true, true, true};
    chip.Render(out, 0, kGain, sounding);
    EXPECT_EQ(a, 77);
    EXPECT_EQ(b, 77);
    EXPECT_EQ(c, 77);
    EXPECT_FALSE(sounding[0] || sounding[1] || sounding[2]);
}

std::vector<int16_t> Collapse(const std::vector<int16_t>& samples)
{
    std::vector<int16_t> out;
    for (int16_t s : samples)
        if (out.empty() || out.back() != s)
            out.push_back(s);
    return out;
}

// A channel following the envelope with its tone and noise off shows the envelope level.
TEST(AIIAY8910Test, EnvelopeShapes)
{
    AIIAY8910 reference(kClock, kRate);
    auto level = [&](unsigned step) { return Scaled(reference.GetVolume(step)); };
    std::vector<int16_t> down, up;
    for (int step = 31; step >= 0; --step)
        down.push_back(level(unsigned(step)));
    for (unsigned step = 0; step <= 31; ++step)
        up.push_back(level(step));
    auto join = [](std::vector<int16_t> a, const std::vector<int16_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    std::vector<int16_t> downNoFirst(down.begin() + 1, down.end());
    std::vector<int16_t> upNoFirst(up.begin() + 1, up.end());

    struct Case {
        uint8_t shape;
        std::vector<int16_t> expected; // consecutive distinct levels
    };
    const Case cases[] = {
        {0x00, down},
        {0x0B, join(down, {4096})},
        {0x0C, join(join(up, up), up)},
        {0x0E, join(join(up, downNoFirst), upNoFirst)},
    };
    for (const Case& c : cases) {
        AIIAY8910 chip(kClock, kRate);
        chip.WriteRegister(7, 0x3F);
        chip.WriteRegister(8, 0x10);
        chip.WriteRegister(11, 10); // about 3.5 samples per step
        chip.WriteRegister(13, c.shape);
        // Three rounds of 32 steps and some time held after.
        const Rendered r = RenderBlocks(chip, int(96 * 3.5) + 20);
        std::vector<int16_t> got = Collapse(r.channel[0]);
        ASSERT_GE(got.size(), std::min<size_t>(c.expected.size(), 90)) << int(c.shape);
        got.resize(std::min(got.size(), c.expected.size()));
        std::vector<int16_t> want(c.expected.begin(), c.expected.begin() + got.size());
        EXPECT_EQ(got, want) << int(c.shape);
        if (c.shape == 0x00 || c.shape == 0x0B) {
            EXPECT_EQ(Collapse(r.channel[0]).size(), c.expected.size()) << "holds after one ramp";
        }
    }
}

// The 17-bit noise register feeds back from bit 0; the output changes only when the two
// low bits differ.
TEST(AIIAY8910Test, NoiseRegisterSequence)
{
    AIIAY8910 chip(kClock, kRate);
    chip.WriteRegister(7, 0x37); // noise on channel A only
    chip.WriteRegister(8, 15);
    chip.WriteRegister(6, 31);
    int16_t a[1], b[1], c[1];
    int16_t* out[3] = {a, b, c};
    bool sounding[3];
    int events = 0;
    bool sawHigh = false, sawLow = false;
    while (events < 400) {
        const int32_t shift = chip.GetNoiseShift();
        const uint8_t output = chip.GetNoiseOutput();
        chip.Render(out, 1, kGain, sounding);
        if (chip.GetNoiseShift() == shift)
            continue;
        ++events;
        const int32_t next = ((shift & 1) ? shift ^ 0x24000 : shift) >> 1;
        ASSERT_EQ(chip.GetNoiseShift(), next);
        const bool differ = ((shift ^ (shift >> 1)) & 1) != 0;
        ASSERT_EQ(chip.GetNoiseOutput() != output, differ) << events;
        sawHigh = sawHigh || a[0] == 4096;
        sawLow = sawLow || a[0] == -4096;
    }
    EXPECT_TRUE(sawHigh && sawLow);
}

std::vector<uint8_t> AY8910Saved(const AIIAY8910& chip)
{
    AIIStream out;
    chip.Serialize(out);
    return out.GetContents();
}

TEST(AIIAY8910Test, StateRoundTripContinuesTheSound)
{
    AIIAY8910 chip(kClock, kRate);
    const uint8_t writes[][2] = {{0, 200}, {2, 77}, {3, 1}, {6, 9}, {7, 0x30}, {8, 15}, {9, 0x10}, {10, 9},
                                 {11, 3}, {13, 0x0E}};
    for (auto& w : writes)
        chip.WriteRegister(w[0], w[1]);
    RenderBlocks(chip, 1000, 333);
    const std::vector<uint8_t> bytes = AY8910Saved(chip);
    EXPECT_EQ(bytes.size(), 254u);

    AIIAY8910 copy(kClock, kRate);
    AIIStream in(bytes.data(), int(bytes.size()));
    copy.Deserialize(in);
    EXPECT_EQ(AY8910Saved(copy), bytes);
    const Rendered a = RenderBlocks(chip, 5000);
    const Rendered b = RenderBlocks(copy, 5000);
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(a.channel[k], b.channel[k]) << k;
}

// A tune with rests as programs play one: notes on the tones and the noise, rests at
// level 0 (plain, and through an envelope that fell to zero and holds there), envelope
// notes, mixer changes, and blocks of other lengths than a tick. Every sample and the
// chip's state after every block are folded into one hash, recorded from a generator that
// rendered every sample of every rest: however rests are rendered, nothing audible and
// nothing saved may differ from that.
TEST(AIIAY8910Test, RestsLeaveEverySampleOfATuneAsItWas)
{
    uint64_t random = 0x2545F4914F6CDD1Dull;
    auto next = [&random](unsigned below) {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        return unsigned(random % below);
    };
    uint64_t hash = 0xCBF29CE484222325ull;
    auto fold = [&hash](const uint8_t* bytes, size_t length) {
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ bytes[i]) * 0x100000001B3ull;
    };
    AIIAY8910 chip(kClock, kRate);
    std::vector<int16_t> channels[3];
    int silentBlocks = 0;
    int silentUnderEnvelope = 0;
    for (int tick = 0; tick < 1500; ++tick) {
        const unsigned action = tick < 30 ? 0 : next(100);
        const unsigned k = next(3);
        if (action >= 50 && action < 65) {
            for (unsigned r = 8; r <= 10; ++r)
                chip.WriteRegister(r, 0);
        } else if (action >= 65 && action < 73) {
            chip.WriteRegister(2 * k, uint8_t(next(256)));
            chip.WriteRegister(2 * k + 1, uint8_t(next(4)));
            chip.WriteRegister(8 + k, uint8_t(1 + next(15)));
        } else if (action >= 73 && action < 77) {
            chip.WriteRegister(6, uint8_t(next(32)));
            chip.WriteRegister(7, uint8_t(next(64)));
            chip.WriteRegister(8 + k, uint8_t(1 + next(15)));
        } else if (action >= 77 && action < 85) {
            // Half of them short and alone, falling to zero: a rest under the envelope.
            const bool alone = next(2) == 0;
            chip.WriteRegister(11, uint8_t(alone ? next(40) : next(256)));
            chip.WriteRegister(12, uint8_t(alone ? 0 : next(3)));
            chip.WriteRegister(13, uint8_t(alone ? next(8) : next(16)));
            for (unsigned r = 0; r < 3 && alone; ++r)
                chip.WriteRegister(8 + r, 0);
            chip.WriteRegister(8 + k, 0x10);
        } else if (action >= 85 && action < 89) {
            chip.WriteRegister(7, uint8_t(next(64)));
        } else if (action >= 89 && action < 95) {
            chip.WriteRegister(8 + k, 0);
        }
        const int count = action >= 95 ? int(1 + next(1500)) : 735;
        for (auto& c : channels)
            c.assign(size_t(count), 0x5555);
        int16_t* out[3] = {channels[0].data(), channels[1].data(), channels[2].data()};
        bool sounding[3];
        chip.Render(out, count, kGain, sounding);
        uint8_t flags = 0;
        for (unsigned c = 0; c < 3; ++c) {
            fold(reinterpret_cast<const uint8_t*>(channels[c].data()), channels[c].size() * 2);
            flags = uint8_t(flags | (sounding[c] ? 1u << c : 0u));
        }
        fold(&flags, 1);
        const std::vector<uint8_t> state = AY8910Saved(chip);
        fold(state.data(), state.size());
        if (flags == 0) {
            ++silentBlocks;
            if ((chip.GetRegister(8) | chip.GetRegister(9) | chip.GetRegister(10)) & 0x10)
                ++silentUnderEnvelope;
        }
    }
    // Rests make up a good part of the tune, some of them under an envelope, or the test
    // would show nothing.
    EXPECT_GT(silentBlocks, 300);
    EXPECT_GT(silentUnderEnvelope, 30);
    EXPECT_EQ(hash, 0x24EB6435526EC5B0ull);
}

// A rest with the noise running moves the noise register on by all its clocks at once; a
// chip that plays a constant level through the same time steps through every clock. Both
// must then play the same noise: rests from one sample to many seconds, at the noise's
// shortest and longest period, and from a register loaded with its top bit set.
TEST(AIIAY8910Test, NoiseAfterARestGoesOnAsIfEveryClockWasStepped)
{
    struct Case {
        const char* what;
        uint8_t period;
        int restSamples, block;
        uint32_t startShift;  // 0: the register as reset left it
    };
    const Case cases[] = {
        {"one sample", 0, 1, 1, 0},
        {"a tick, shortest period", 0, 735, 735, 0},
        {"ten seconds in ticks", 0, 441000, 735, 0},
        {"ten seconds in one block", 1, 441000, 441000, 0},
        {"odd blocks, longest period", 31, 100000, 997, 0},
        {"top bit set", 5, 50000, 4410, 0x8001A5C3u},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.what);
        AIIAY8910 quiet(kClock, kRate);
        AIIAY8910 stepped(kClock, kRate);
        for (AIIAY8910* chip : {&quiet, &stepped}) {
            chip->WriteRegister(6, t.period);
            chip->WriteRegister(7, 0x09); // A plays neither tone nor noise; B and C both
            if (t.startShift != 0) {
                std::vector<uint8_t> state = AY8910Saved(*chip);
                const size_t at = state.size() - 33 * 4;
                for (int i = 0; i < 4; ++i)
                    state[at + size_t(i)] = uint8_t(t.startShift >> (24 - 8 * i));
                AIIStream in(state.data(), int(state.size()));
                chip->Deserialize(in);
                ASSERT_EQ(uint32_t(chip->GetNoiseShift()), t.startShift);
            }
        }
        // The constant level keeps the stepped chip out of the silent road.
        stepped.WriteRegister(8, 15);
        const Rendered rest = RenderBlocks(quiet, t.restSamples, t.block);
        const Rendered level = RenderBlocks(stepped, t.restSamples, t.block);
        EXPECT_FALSE(rest.sounding[0] || rest.sounding[1] || rest.sounding[2]);
        EXPECT_TRUE(level.sounding[0]);
        stepped.WriteRegister(8, 0);
        EXPECT_EQ(quiet.GetNoiseShift(), stepped.GetNoiseShift());
        EXPECT_EQ(AY8910Saved(quiet), AY8910Saved(stepped));

        for (AIIAY8910* chip : {&quiet, &stepped}) {
            chip->WriteRegister(7, 0x37); // noise alone on A
            chip->WriteRegister(8, 15);
        }
        const Rendered a = RenderBlocks(quiet, 3000);
        const Rendered b = RenderBlocks(stepped, 3000);
        EXPECT_EQ(a.channel[0], b.channel[0]);
        EXPECT_NE(std::count(a.channel[0].begin(), a.channel[0].end(), a.channel[0][0]), 3000);
    }
}

// Values that would make rendering loop forever or index past the volume table.
TEST(AIIAY8910Test, RefusesUnsafeStatesAndKeepsItsOwn)
{
    AIIAY8910 good(kClock, kRate);
    good.WriteRegister(0, 100);
    const std::vector<uint8_t> bytes = AY8910Saved(good);
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
    };
    const Case cases[] = {
        {"version", 0, 2},        {"sample rate", 4, 0},        {"update step", 32, 1},
        {"tone period", 36, 0},   {"noise period", 48, -5},     {"envelope period", 52, 0},
        {"tone counter", 56, 0},  {"noise counter", 68, -1},    {"level", 76, 40000},
        {"envelope step", 102, 32}, {"negative step", 102, -1}, {"attack", 114, 5},
        {"volume entry", 126 + 4 * 31, 70000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bad = bytes;
        const uint32_t v = uint32_t(c.value);
        bad[c.offset] = uint8_t(v >> 24);
        bad[c.offset + 1] = uint8_t(v >> 16);
        bad[c.offset + 2] = uint8_t(v >> 8);
        bad[c.offset + 3] = uint8_t(v);
        AIIAY8910 chip(kClock, kRate);
        chip.WriteRegister(0, 33);
        const std::vector<uint8_t> before = AY8910Saved(chip);
        AIIStream in(bad.data(), int(bad.size()));
        try {
            chip.Deserialize(in);
            ADD_FAILURE() << c.what << " accepted";
        } catch (const KXException& e) {
            EXPECT_EQ(e.GetContext(), std::string("AIIComputerPart")) << c.what;
            EXPECT_EQ(e.GetCode(), 1) << c.what;
        }
        EXPECT_EQ(AY8910Saved(chip), before) << c.what;
    }
}

} // namespace
