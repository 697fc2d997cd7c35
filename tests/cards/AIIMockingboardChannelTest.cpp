#include "cards/AIIMockingboardChannel.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/cards/CapturingAudio.h"

using quenby::test::CapturingAudio;

namespace {

struct MockingboardChannelRig {
    AIIMockingboardChannel channel;
    CapturingAudio* sink;
    int tick = 0;

    MockingboardChannelRig()
    {
        auto owned = std::make_unique<CapturingAudio>();
        sink = owned.get();
        channel.AttachSink(std::move(owned));
    }
    // One tick of 4 samples, each holding the tick number when sounding.
    bool Tick(bool sounding)
    {
        ++tick;
        int16_t* batch = channel.PrepareBatch(4);
        for (int i = 0; i < 4; ++i)
            batch[i] = sounding ? int16_t(tick) : 0;
        return channel.Update(sounding, uint64_t(tick) * 100);
    }
    void Ticks(const std::string& pattern)
    {
        for (char c : pattern)
            Tick(c == '1');
    }
};

// Pattern of ticks (1 sounding, 0 silent) and the calls the sink must see.
TEST(AIIMockingboardChannelTest, StartsAfterPreRollAndEndsAfterTrail)
{
    struct Case {
        const char* pattern;
        std::vector<std::string> events;
        AIIMockingboardChannel::State state;
    };
    const Case cases[] = {
        {"00000", {}, AIIMockingboardChannel::kIdle},
        {"11111", {}, AIIMockingboardChannel::kStarting},
        // Six sounding ticks: the five held back are played with the sixth.
        {"111111", {"begin@100", "play 20", "play 4"}, AIIMockingboardChannel::kPlaying},
        // A short sound is played out when the first silent tick comes; that tick is dropped.
        {"0110", {"begin@200", "play 8", "end@400"}, AIIMockingboardChannel::kIdle},
        // Five silent ticks are played, the sixth ends the sound.
        {"111111" "00000",
         {"begin@100", "play 20", "play 4", "play 4", "play 4", "play 4", "play 4", "play 4"},
         AIIMockingboardChannel::kStopping},
        {"111111" "000000",
         {"begin@100", "play 20", "play 4", "play 4", "play 4", "play 4", "play 4", "play 4", "end@1200"},
         AIIMockingboardChannel::kIdle},
        // A sounding tick while stopping goes back to playing and restarts the trail.
        {"111111" "0001" "000000",
         {"begin@100", "play 20", "play 4", "play 4", "play 4", "play 4", "play 4", "play 4", "play 4", "play 4",
          "play 4", "play 4", "end@1600"},
         AIIMockingboardChannel::kIdle},
    };
    for (const Case& c : cases) {
        MockingboardChannelRig r;
        r.Ticks(c.pattern);
        EXPECT_EQ(r.sink->Events(), c.events) << c.pattern;
        EXPECT_EQ(r.channel.GetState(), c.state) << c.pattern;
    }
}

TEST(AIIMockingboardChannelTest, PreRollKeepsTheSamplesInOrder)
{
    MockingboardChannelRig r;
    r.Ticks("0111111");
    const std::vector<int16_t> samples = r.sink->Samples();
    ASSERT_EQ(samples.size(), 24u);
    for (size_t i = 0; i < samples.size(); ++i)
        EXPECT_EQ(samples[i], int16_t(2 + i / 4)) << i;
    EXPECT_EQ(r.channel.GetStartTime(), 200u);
    EXPECT_TRUE(r.channel.HasBegun());
}

TEST(AIIMockingboardChannelTest, SilenceFlushesAndEndsAnOpenSound)
{
    MockingboardChannelRig r;
    r.Ticks("1111111");
    r.channel.Silence(5000);
    const std::vector<std::string> events = r.sink->Events();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2], "flush");
    EXPECT_EQ(events.back(), "end@5000");
    EXPECT_EQ(r.channel.GetState(), AIIMockingboardChannel::kIdle);
    EXPECT_FALSE(r.channel.HasBegun());

    // Silence while idle only flushes; the next sound needs the whole pre-roll again.
    r.channel.Silence(6000);
    EXPECT_EQ(r.sink->Events().back(), "flush");
    const size_t before = r.sink->Events().size();
    r.Ticks("11111");
    EXPECT_EQ(r.sink->Events().size(), before);
}

TEST(AIIMockingboardChannelTest, WithoutASinkNothingHappens)
{
    AIIMockingboardChannel channel;
    channel.PrepareBatch(10)[0] = 5;
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(channel.Update(true, 0));
    channel.Silence(0);
    EXPECT_EQ(channel.GetState(), AIIMockingboardChannel::kIdle);
}

TEST(AIIMockingboardChannelTest, StateRoundTripAndRefusals)
{
    MockingboardChannelRig r;
    r.Ticks("111");
    AIIStream out;
    r.channel.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();

    MockingboardChannelRig copy;
    AIIStream in(bytes.data(), int(bytes.size()));
    copy.channel.Deserialize(in);
    EXPECT_EQ(copy.channel.GetState(), AIIMockingboardChannel::kStarting);
    EXPECT_EQ(copy.channel.GetStartTime(), 100u);
    copy.tick = 3;
    copy.Ticks("111");
    r.Ticks("111");
    EXPECT_EQ(copy.sink->Samples(), r.sink->Samples());

    // Version, then a state past 3 (the state follows the two buffers).
    std::vector<uint8_t> badVersion = bytes;
    badVersion[3] = 2;
    const size_t stateOffset = bytes.size() - 4 - 8 - 12; // begun, start time, three counts
    std::vector<uint8_t> badState = bytes;
    badState[stateOffset + 3] = 4;
    for (const auto& bad : {badVersion, badState}) {
        AIIStream badIn(bad.data(), int(bad.size()));
        EXPECT_THROW(copy.channel.Deserialize(badIn), KXException);
    }
}

} // namespace
