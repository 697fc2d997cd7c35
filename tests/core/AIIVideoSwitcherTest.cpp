/*
 * Checks which of two fake video sources an AIIVideoSwitcher shows, activates and answers for. A
 * test pushes a frame into the `sink` a source was given; the switcher passes it on or drops it,
 * and the test's own sink counts what arrives. With auto switch on, annunciator 0 picks the
 * position shown; with it off, the sources trade positions instead. The last test sends its frame
 * from a second thread to pin down when a detached sink may be destroyed.
 */
#include "core/AIIVideoSwitcher.h"

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/AIIStream.h"
#include "core/AIIVideoSource.h"
#include "core/AIIVideoRendering.h"
#include "core/IAIIVideo.h"
#include "core/KXException.h"

namespace {

// Records what the switcher does to a source. Tests play the running source by calling
// `sink->NewFrame` themselves, and set `frames` by hand because sending a frame does not raise it.
struct FakeSource : AIIVideoSource {
    explicit FakeSource(bool builtIn) : builtIn(builtIn) {}
    void SetVideo(IAIIVideo* s) override { sink = s; }
    int64_t GetFrameCount() override { return frames; }
    void Deactivate() override { active = false; }
    void Activate() override { active = true; }
    bool IsMonochrome() override { return monochrome; }
    void SetMonochrome(bool m) override { monochrome = m; }
    AIIRGBValue GetMonochromeColor() override { return tint; }
    void SetMonochromeColor(const AIIRGBValue& c) override { tint = c; }
    std::vector<std::string> GetScreenTextLines() override { return {builtIn ? "BUILT IN" : "CARD"}; }
    bool CanCopyScreenAsText() override { return true; }
    int GetScreenMode(bool* d, bool* c) override
    {
        *d = false;
        *c = !builtIn;
        return builtIn ? 2 : 0;
    }
    bool IsBuiltInVideo() const override { return builtIn; }
    void RenderWhileFrozen() override {}

    bool builtIn;
    IAIIVideo* sink = nullptr;
    int64_t frames = 0;
    bool active = false;
    bool monochrome = false;
    AIIRGBValue tint{};
};

struct CountingSink : IAIIVideo {
    void NewFrame(const AIIVideoInfo*) override { ++frames; }
    void ClearScreen() override { ++clears; }
    std::atomic<int> frames{0};
    std::atomic<int> clears{0};
};

} // namespace

TEST(AIIVideoSwitcher, AnnunciatorZeroSelectsTheShownSource)
{
    FakeSource generator(true), card(false);
    AIIVideoSwitcher switcher(&generator, &card, true);
    CountingSink sink;
    switcher.SetVideo(&sink);
    switcher.ActivateSources();
    EXPECT_TRUE(generator.active);
    EXPECT_FALSE(card.active);

    AIIVideoRendering frame;
    generator.sink->NewFrame(&frame);
    card.sink->NewFrame(&frame); // hidden: dropped
    EXPECT_EQ(sink.frames, 1);

    // Set before the switch so that there is a count to carry: 100 from the generator as it is
    // hidden plus the card's later 5 gives 105.
    generator.frames = 100;
    switcher.AnnunciatorChanged(0, false); // $C059
    EXPECT_TRUE(switcher.IsShowing80ColumnVideo());
    EXPECT_FALSE(generator.active);
    EXPECT_TRUE(card.active);
    card.sink->NewFrame(&frame);
    EXPECT_EQ(sink.frames, 2);
    // The count does not go back: the hidden source's frames are carried.
    card.frames = 5;
    EXPECT_EQ(switcher.GetFrameCount(), 105);
    EXPECT_EQ(switcher.GetScreenTextLines(), std::vector<std::string>{"CARD"});

    switcher.AnnunciatorChanged(0, true); // $C058
    EXPECT_TRUE(switcher.IsShowingBuiltInVideo());

    // Without auto switch the annunciator is only remembered; switching it on applies it.
    switcher.SetAutoSwitch(false);
    switcher.AnnunciatorChanged(0, false);
    EXPECT_TRUE(switcher.IsShowingBuiltInVideo());
    switcher.SetAutoSwitch(true);
    EXPECT_TRUE(switcher.IsShowing80ColumnVideo());
}

TEST(AIIVideoSwitcher, EmptyPositionsClearTheScreenAndGiveNeutralValues)
{
    FakeSource generator(true);
    AIIVideoSwitcher switcher(&generator, nullptr, true);
    CountingSink sink;
    switcher.SetVideo(&sink);
    switcher.AnnunciatorChanged(0, false);
    // One clear in total: it comes from the change to the empty position, not from SetVideo while
    // the generator was shown.
    EXPECT_EQ(sink.clears, 1);
    EXPECT_TRUE(switcher.GetScreenTextLines().empty());
    EXPECT_FALSE(switcher.CanCopyScreenAsText());
    // Both start as true, so finding false shows that the switcher wrote them although no source
    // could answer.
    bool d = true, c = true;
    EXPECT_EQ(switcher.GetScreenMode(&d, &c), 0);
    EXPECT_FALSE(d);
    EXPECT_FALSE(c);
    // Monochrome settings come from the first filled position.
    switcher.SetMonochrome(true);
    EXPECT_TRUE(generator.monochrome);
    EXPECT_TRUE(switcher.IsMonochrome());

    AIIVideoSwitcher none(nullptr, nullptr, false);
    EXPECT_TRUE(none.IsMonochrome());
    EXPECT_EQ(none.GetMonochromeColor(), (AIIRGBValue{0, 0, 0, 255}));
    EXPECT_EQ(none.GetFrameCount(), 0);
}

TEST(AIIVideoSwitcher, SwapsMoveSourcesBetweenPositions)
{
    FakeSource generator(true), card(false);
    AIIVideoSwitcher switcher(&generator, &card, false);
    switcher.ActivateSources();
    IAIIVideo* firstProxy = generator.sink;
    // With auto switch off the card is moved into position 0, the shown one, rather than position
    // 1 being selected. So the generator stops being primary and the card takes over the proxy it
    // had.
    switcher.Show80ColumnVideo();
    EXPECT_TRUE(switcher.IsShowing80ColumnVideo());
    EXPECT_EQ(card.sink, firstProxy); // the proxies stay with their positions
    EXPECT_TRUE(card.active);
    EXPECT_FALSE(generator.active);
    EXPECT_FALSE(switcher.IsBuiltInVideoPrimary());
    switcher.SelectPrimaryVideo(true);
    EXPECT_TRUE(switcher.IsBuiltInVideoPrimary());
    EXPECT_TRUE(switcher.IsShowingBuiltInVideo());

    // Without an 80-column card nothing changes.
    FakeSource alone(true);
    AIIVideoSwitcher single(&alone, nullptr, false);
    single.Show80ColumnVideo();
    EXPECT_TRUE(single.IsShowingBuiltInVideo());
    EXPECT_EQ(single.GetSource(0), &alone);
}

TEST(AIIVideoSwitcher, StateRoundTripAndRefusal)
{
    FakeSource generator(true), card(false);
    AIIVideoSwitcher switcher(&generator, &card, true);
    // Carried at the switch below and saved with the state; g2 and c2 both count 0, so the 7 after
    // loading can only come from the stream.
    generator.frames = 7;
    switcher.AnnunciatorChanged(0, false);
    AIIStream out;
    switcher.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();

    FakeSource g2(true), c2(false);
    AIIVideoSwitcher restored(&g2, &c2, false);
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    restored.Deserialize(in);
    EXPECT_TRUE(restored.GetAutoSwitch());
    EXPECT_EQ(restored.GetSelectedPosition(), 1);
    EXPECT_EQ(restored.GetFrameCount(), 7);

    std::vector<uint8_t> corrupt = bytes;
    corrupt[3] = 2;
    AIIStream bad(corrupt.data(), static_cast<int>(corrupt.size()));
    EXPECT_THROW(restored.Deserialize(bad), KXException);
}

namespace {
// The 50 ms sleep holds a frame call open, with `inside` set, long enough for the main thread to
// detach the sink in the middle of it.
struct SlowSink : IAIIVideo {
    void NewFrame(const AIIVideoInfo*) override
    {
        inside = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        inside = false;
        done = true;
    }
    void ClearScreen() override {}
    std::atomic<bool> inside{false};
    std::atomic<bool> done{false};
};
} // namespace

TEST(AIIVideoSwitcherThreads, DetachingTheSinkWaitsForAFrameInFlight)
{
    FakeSource generator(true);
    AIIVideoSwitcher switcher(&generator, nullptr, false);
    SlowSink sink;
    switcher.SetVideo(&sink);
    AIIVideoRendering frame;
    std::thread frameThread([&] { generator.sink->NewFrame(&frame); });
    // Testing `done` as well ends the loop if the main thread gets no time until the sleep is over
    // and `inside` is false again.
    while (!sink.inside && !sink.done)
        std::this_thread::yield();
    // Has to block until the other thread has left the sink; an early return would find `done`
    // still false.
    switcher.SetVideo(nullptr);
    // Once SetVideo (null) has returned the sink is no longer used and may be deleted.
    EXPECT_TRUE(sink.done);
    // Destroying a std::thread that is still joinable ends the program. EXPECT_TRUE, unlike
    // ASSERT_TRUE, lets a failing test still reach this line.
    frameThread.join();
}
