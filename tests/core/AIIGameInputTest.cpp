#include "core/AIIGameInput.h"

#include <limits>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/support/TestMachine.h"

using quenby::test::TestMachine;
using quenby::test::TestObserver;

namespace {

struct RecordingListener : IAIIGameOutput {
    void AnnunciatorChanged(int annunciator, bool value) override { changes.push_back({annunciator, value}); }
    void Serialize(AIIStream& stream) override { stream.WriteInt32(77); }
    void Deserialize(AIIStream& stream) override { restored = stream.ReadInt32(); }
    std::vector<std::pair<int, bool>> changes;
    int restored = 0;
};

uint8_t Read(AIIAddressbusObserver& part, uint16_t address)
{
    uint8_t value = 0x5A;
    part.Read(address, value);
    return value;
}

} // namespace

TEST(AIIGameInput, PaddleTimersRunElevenCyclesPerStep)
{
    struct Case {
        uint8_t paddle;
        uint64_t lastHighCycle; // reads $80 before this many cycles after the trigger
    };
    const Case cases[] = {{255, 2813}, {128, 1412}, {0, 0}, {1, 11}};
    for (const Case& c : cases) {
        TestMachine machine;
        AIIGameInput input(&machine);
        input.SetPaddle(1, c.paddle);
        machine.cycles = 5000;
        Read(input, 0xC070);
        machine.cycles = 5000 + c.lastHighCycle;
        EXPECT_EQ(Read(input, 0xC065), 0x00) << int(c.paddle);
        if (c.lastHighCycle > 0) {
            machine.cycles -= 1;
            EXPECT_EQ(Read(input, 0xC065), 0x80) << int(c.paddle);
            EXPECT_EQ(Read(input, 0xC06D), 0x80) << "mirror";
        }
    }
    TestMachine machine;
    AIIGameInput input(&machine);
    EXPECT_EQ(Read(input, 0xC070), machine.floatingBus);
    input.SetButton(2, true);
    EXPECT_EQ(Read(input, 0xC06B), 0x80);
    EXPECT_EQ(Read(input, 0xC061), 0x00);
    EXPECT_EQ(Read(input, 0xC060), 0x5A); // the cassette input's address
}

TEST(AIIGameInput, FeedScalesAxesWithCalibrationOffsets)
{
    struct Case {
        double offset;
        double value;
        uint8_t paddle;
    };
    const Case cases[] = {{0, 1.0, 255}, {0, 0.5, 127}, {0.1, 0.95, 255}, {0, 0.0, 0}, {-0.2, 0.1, 0}, {0.7, 0.0, 127}};
    for (const Case& c : cases) {
        TestMachine machine;
        AIIGameInput input(&machine);
        AIIGameInputFeedImpl feed(&input);
        feed.SetAxisOffset(0, c.offset);
        feed.SetAxis(0, c.value);
        EXPECT_EQ(input.GetPaddle(0), c.paddle) << c.offset << " " << c.value;
    }
    TestMachine machine;
    AIIGameInput input(&machine);
    AIIGameInputFeedImpl feed(&input);
    feed.SetAxisOffset(2, 0.7);
    EXPECT_EQ(feed.GetAxisOffset(2), 0.5);
    feed.SetAxis(7, 1.0);
    feed.SetButton(3, true);
    AIIStream out;
    feed.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    AIIGameInputFeedImpl copy(&input);
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    copy.Deserialize(in);
    EXPECT_EQ(copy.GetAxisOffset(2), 0.5);
}

// Controllers report what their drivers give: a NaN is the stick at rest (the middle,
// then the calibration offset), infinities are the ends. A NaN offset counts as none.
TEST(AIIGameInput, FeedTakesNaNAsTheMiddleAndInfinitiesAsTheEnds)
{
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double offset;
        double value;
        uint8_t paddle;
    };
    const Case cases[] = {{0, kNaN, 127},  {0.25, kNaN, 191}, {-0.5, kNaN, 0},     {0, kInf, 255},
                          {-0.5, kInf, 255}, {0, -kInf, 0},   {0.5, -kInf, 0},     {kNaN, 1.0, 255},
                          {kNaN, 0.25, 63},  {kNaN, kNaN, 127}, {kInf, 0.0, 127},  {-kInf, 1.0, 127}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", value " << c.value);
        TestMachine machine;
        AIIGameInput input(&machine);
        AIIGameInputFeedImpl feed(&input);
        feed.SetAxisOffset(1, c.offset);
        feed.SetAxis(1, c.value);
        EXPECT_EQ(input.GetPaddle(1), c.paddle);
        // The offset kept is one that a saved state reads back.
        AIIStream out;
        feed.Serialize(out);
        std::vector<uint8_t> bytes = out.GetContents();
        AIIGameInputFeedImpl copy(&input);
        AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
        EXPECT_NO_THROW(copy.Deserialize(in));
    }
}

TEST(AIIGameOutput, FirstAccessAlwaysReachesTheListener)
{
    TestMachine machine(2);
    TestObserver video(&machine, AIIPartVideoGenerator, 0x33);
    AIIGameOutput output(&machine, &video);
    RecordingListener listener;
    output.SetListener(0, &listener);
    Read(output, 0xC058);
    Read(output, 0xC058);
    output.Write(0xC059, 0);
    using Change = std::pair<int, bool>;
    EXPECT_EQ(listener.changes, (std::vector<Change>{{0, true}, {0, false}}));
    EXPECT_EQ(Read(output, 0xC05E), 0x33);
    EXPECT_EQ(output.GetAnnunciator(3), 1);

    AIIStream out;
    output.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    AIIGameOutput copy(&machine, &video);
    RecordingListener copyListener;
    copy.SetListener(0, &copyListener);
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    copy.Deserialize(in);
    EXPECT_EQ(copyListener.restored, 77);
    EXPECT_EQ(copy.GetAnnunciator(0), 0);

    TestMachine plus(1);
    AIIGameOutput noVideo(&plus, &video);
    EXPECT_EQ(Read(noVideo, 0xC05E), 0x5A);
}
