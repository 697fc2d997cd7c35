/*
 * Drives an 80-column text card through emulated bus addresses and checks its registers, video
 * RAM, drawn frames and saved state. CardBench wires a card to a test machine and takes the
 * machine lock for each access; FrameSink receives frames from the card's own thread and lets the
 * test thread wait for them. CellIs then compares a drawn cell with the built-in glyph. The
 * drawing tests need a fixed order: set the video sink, start the card, fill the RAM, activate,
 * and wait for a first frame before reading pixels.
 */
#include "cards/AII80ColumnCard.h"

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/AIIVideoInfo.h"
#include "core/IAIIVideo.h"
#include "core/KXException.h"
#include "core/KXPngWriter.h"
#include "tests/cards/CardTestBench.h"
#include "tests/support/Fixtures.h"

using quenby::test::CardTestBench;
using namespace std::chrono_literals;

namespace {

// A slot's sixteen I/O addresses begin at $C080 + 16 times the slot, so slot 3 gives $C0B0. The
// addresses below are written out rather than derived, so they must change together with this
// number.
constexpr int kEightyColumnSlot = 3;
constexpr uint16_t kIndex = 0xC0B0; // $C080 + slot 3
constexpr uint16_t kEightyColumnData = 0xC0B1;
constexpr uint16_t kEightyColumnStatus = 0xC0B2;
constexpr uint16_t kBankIn = 0xC0B4;
constexpr uint16_t kBankOut = 0xC0B6;

const AIIRGBValue kGreen{51, 255, 51, 255};
const AIIRGBValue kEightyColumnBlack{0, 0, 0, 255};

// Keeps the latest frame's pixels and counts frames.
class FrameSink final : public IAIIVideo {
public:
    // Called on the card's frame thread. The copy and the area sum are made before the lock is
    // taken, so a test thread calling Frames() or Pixels() is held up only for the few
    // assignments.
    void NewFrame(const AIIVideoInfo* frame) override
    {
        std::vector<uint8_t> pixels(frame->GetPixels(), frame->GetPixels() + AIIVideoInfo::kBufferSize);
        std::array<int32_t, 4 * AIIVideoInfo::kMaxChangedRects> rects{};
        const int count = frame->GetChangedRects(rects.data());
        int64_t area = 0;
        // Each rectangle is four numbers, two corners, and its area is the product of their
        // differences. Overlapping rectangles would be counted twice.
        for (int i = 0; i < count; ++i)
            area += int64_t(rects[size_t(4 * i + 2)] - rects[size_t(4 * i)]) *
                    (rects[size_t(4 * i + 3)] - rects[size_t(4 * i + 1)]);
        std::lock_guard<std::mutex> lock(mMutex);
        mPixels = std::move(pixels);
        mLastChangedArea = area;
        ++mFrames;
        mCondition.notify_all();
    }
    void ClearScreen() override {}

    int Frames()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFrames;
    }
    // Waits for a frame after the given count (false after two seconds).
    bool WaitBeyond(int count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate is checked before sleeping, so a frame that arrived between the caller's
        // Frames() and this call counts at once, and a spurious wakeup does not end the wait.
        return mCondition.wait_for(lock, 2s, [&] { return mFrames > count; });
    }
    std::vector<uint8_t> Pixels()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mPixels;
    }
    int64_t LastChangedArea()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mLastChangedArea;
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<uint8_t> mPixels;
    int64_t mLastChangedArea = 0;
    int mFrames = 0;
};

// Does no bounds check. The sink's pixel vector is empty until the first frame, so callers must
// have waited for one.
AIIRGBValue EightyColumnPixelAt(const std::vector<uint8_t>& pixels, int x, int y)
{
    const size_t at = size_t(y) * AIIVideoInfo::kBytesPerRow + size_t(x) * 4;
    return AIIRGBValue{pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

std::vector<uint8_t> FirmwareImage()
{
    // A recognisable expansion ROM: byte i of $C800-$CFFF is i & $7F.
    std::vector<uint8_t> image(2048, 0);
    // The first 256 bytes stay zero and the pattern starts after them: offset 261 holds 5, the
    // value the bank test expects at $C805.
    for (size_t i = 256; i < image.size(); ++i)
        image[i] = uint8_t((i - 256) & 0x7F);
    return image;
}

AIIPrefs Configuration()
{
    AIIPrefs prefs(1);
    prefs.SetVideoScanFreq(60);
    return prefs;
}

// The bench is declared before the card because the card is built with pointers into it: members
// are constructed in order and destroyed in reverse, so the bench outlives the card.
struct CardBench {
    CardBench() : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kEightyColumnSlot, Configuration(), FirmwareImage())
    {
        bench.dispatcher.AttachObserver(&card);
        const std::vector<uint8_t> picture = BuiltinCharacterPicture();
        card.SetCharacterROM(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    }
    // Also runs for cards that a test has already stopped or never started, so Stop must accept
    // both.
    ~CardBench() { card.Stop(false); }

    uint8_t Read(uint16_t address)
    {
        AIIMachineLockGuard lock(&bench.machine);
        return bench.Peek(address);
    }
    void Write(uint16_t address, uint8_t value)
    {
        AIIMachineLockGuard lock(&bench.machine);
        bench.Poke(address, value);
    }
    // The lock is taken separately for the index and the data, so another thread can get in
    // between the two writes. The index stays selected afterwards.
    void SetRegister(uint8_t index, uint8_t value)
    {
        Write(kIndex, index);
        Write(kEightyColumnData, value);
    }
    uint8_t Register(uint8_t index)
    {
        Write(kIndex, index);
        return Read(kEightyColumnData);
    }
    int Start()
    {
        AIIMachineLockGuard lock(&bench.machine);
        return card.GetDisplayStart();
    }
    // The video RAM through the $C800 window (the slot page claims it first).
    void Poke(int offset, uint8_t value)
    {
        // Reading $C300 claims the $C800 window for this slot, and the bank-in read then puts
        // video RAM there instead of the ROM; without both, the write would miss the RAM. The RAM
        // stays banked in on return. Offsets run from 0 to 2047.
        Read(uint16_t(0xC000 + kEightyColumnSlot * 0x100));
        Read(kBankIn);
        Write(uint16_t(0xC800 + offset), value);
    }
    // The cell is an offset in video RAM, not a screen position, and does not wrap: the text must
    // end by offset 2047. Bit 7 is set on each character, which the card draws as inverse.
    void PutText(int cell, const std::string& text)
    {
        for (size_t i = 0; i < text.size(); ++i)
            Poke(cell + int(i), uint8_t(text[i]) | 0x80);
    }
    void FillScreen(uint8_t value)
    {
        // Covers all 2048 bytes, not just the 1920 cells of one screen, so that no cell is left at
        // its power-up value wherever the start address points.
        for (int i = 0; i < AII80ColumnCard::kVideoRamSize; ++i)
            Poke(i, value);
    }

    CardTestBench bench;
    AII80ColumnCard card;
};

// What a cell should look like: for each of the 7 x 16 pixels, the glyph dot (rows
// doubled), inverted or not.
::testing::AssertionResult CellIs(const std::vector<uint8_t>& pixels, int column, int row, int code, bool inverse,
                                  AIIRGBValue lit, AIIRGBValue dark)
{
    const AIIGlyphRows glyph = BuiltinPrimaryGlyph(code);
    for (int line = 0; line < 16; ++line) {
        for (int dot = 0; dot < 7; ++dot) {
            const bool on = ((glyph[size_t(line / 2)] >> dot) & 1) != inverse;
            const AIIRGBValue want = on ? lit : dark;
            // Cells are 7 by 16 pixels, so the last one, column 79 of row 23, covers x 553 to 559
            // and y 368 to 383.
            const AIIRGBValue got = EightyColumnPixelAt(pixels, column * 7 + dot, row * 16 + line);
            if (!(got == want))
                return ::testing::AssertionFailure()
                       << "cell " << column << "," << row << " dot " << dot << " line " << line << ": got ("
                       << int(got.r) << "," << int(got.g) << "," << int(got.b) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(AII80ColumnCard, StatusTogglesAndStartIsCommittedByR12)
{
    CardBench c;
    c.card.Start();
    // Each read of the status flips bit 7, so two reads in a row must differ.
    EXPECT_EQ(c.Read(kEightyColumnStatus), 0x80);
    EXPECT_EQ(c.Read(kEightyColumnStatus), 0x00);

    // R13 waits for R12.
    c.SetRegister(13, 0x10);
    EXPECT_EQ(c.Start(), 0x000);
    // Writing R12 joins its low three bits to the waiting R13: $01 and $10 make $110.
    c.SetRegister(12, 0x01);
    EXPECT_EQ(c.Start(), 0x110);
    c.SetRegister(12, 0x02);
    c.SetRegister(13, 0x20);
    EXPECT_EQ(c.Start(), 0x210) << "R13 written after R12 waits for the next R12";
    // $FA keeps only its low three bits, 2, and picks up the $20 left waiting by the previous R13
    // write.
    c.SetRegister(12, 0xFA);
    EXPECT_EQ(c.Start(), 0x220) << "R12 keeps 3 bits";
    // The start registers cannot be read back, so the tests check them through GetDisplayStart
    // instead.
    EXPECT_EQ(c.Register(12), 0);
    EXPECT_EQ(c.Register(13), 0);
    c.SetRegister(14, 0xFF);
    c.SetRegister(15, 0x34);
    EXPECT_EQ(c.Register(14), 0x07);
    EXPECT_EQ(c.Register(15), 0x34);
    c.SetRegister(10, 0x68);
    EXPECT_EQ(c.Register(10), 0x68);
}

TEST(AII80ColumnCard, IndexesAboveFifteenTouchNoRegister)
{
    CardBench c;
    c.card.Start();
    for (uint8_t r = 0; r < 16; ++r)
        c.SetRegister(r, uint8_t(0x40 + r));
    const int start = c.Start();
    // Cut to four bits, these indexes would be 0, 1, 12 and 15. $8C is the telling one: taken as
    // R12 it would also move the display start.
    for (int index : {16, 17, 0x8C, 0xFF}) {
        c.SetRegister(uint8_t(index), 0x99);
        EXPECT_EQ(c.Register(uint8_t(index)), 0) << index;
    }
    for (uint8_t r = 0; r < 16; ++r) {
        if (r != 12 && r != 13) {
            EXPECT_EQ(c.Register(r), r == 14 ? ((0x40 + r) & 7) : 0x40 + r) << int(r);
        }
    }
    EXPECT_EQ(c.Start(), start);
    // In the first loop R12 was written before R13, so R13's $4D has been waiting since then. R12
    // = 0 now commits it, giving $04D; had one of the high indexes reached R13, $99 would show
    // instead.
    c.SetRegister(12, 0);
    EXPECT_EQ(c.Start(), 0x4D) << "the pending R13 is untouched too";
}

TEST(AII80ColumnCard, VideoRamIsBankedInAtC800)
{
    CardBench c;
    c.card.Start();
    c.Read(uint16_t(0xC000 + kEightyColumnSlot * 0x100)); // the slot page claims $C800-$CFFF
    EXPECT_EQ(c.Read(0xC805), 0x05) << "expansion ROM while banked out";
    EXPECT_EQ(c.Read(kBankIn), 0);
    EXPECT_EQ(c.Read(0xC805), 0xFF) << "video RAM, all $FF after power-up";
    c.Write(0xC805, 0x41);
    EXPECT_EQ(c.Read(0xC805), 0x41);
    // All zero, so neither the $41 nor the $05 expected below can have come from the fallback
    // page.
    const uint8_t fallback[256] = {};
    EXPECT_EQ(c.card.GetExpansionROMPage(0xC8, fallback)[5], 0x41);
    c.Write(kBankOut, 0);
    EXPECT_EQ(c.Read(0xC805), 0x05);
    EXPECT_EQ(c.card.GetExpansionROMPage(0xC8, fallback)[5], 0x05);
    c.Write(0xC805, 0x77); // banked out: the ROM stays
    c.Write(kBankIn, 0);
    EXPECT_EQ(c.Read(0xC805), 0x41);
}

TEST(AII80ColumnCard, ScreenTextFollowsTheStartAddress)
{
    CardBench c;
    c.card.Start();
    c.FillScreen(0x05);
    c.Poke(0x7FF, 0xA0);
    const std::vector<std::string> blank = c.card.GetScreenTextLines();
    ASSERT_EQ(blank.size(), 24u);
    for (const std::string& line : blank)
        EXPECT_EQ(line, std::string(80, ' '));

    c.PutText(0x110, "HELLO");
    // 81 cells past the start is column 1 of row 1.
    c.Poke(0x110 + 81, 0x41); // bit 7 clear: still an A
    c.SetRegister(13, 0x10);
    c.SetRegister(12, 0x01);
    const std::vector<std::string> lines = c.card.GetScreenTextLines();
    EXPECT_EQ(lines[0].substr(0, 6), "HELLO ");
    EXPECT_EQ(lines[1][1], 'A');
    // The screen wraps around the 2 KB of video RAM.
    c.SetRegister(13, 0xF0);
    c.SetRegister(12, 0x07);
    // With the start at $7F0 (2032), row 5 begins at 2032 + 400 = 2432, which wraps to offset 384.
    c.PutText(0x7F0 + 5 * 80 - 2048, "WRAP");
    EXPECT_EQ(c.card.GetScreenTextLines()[5].substr(0, 4), "WRAP");
    // Both flags start out opposite to the expected answers, so the checks fail if the call leaves
    // either unset.
    bool doubleResolution = true, columns80 = false;
    EXPECT_EQ(c.card.GetScreenMode(&doubleResolution, &columns80), 0);
    EXPECT_FALSE(doubleResolution);
    EXPECT_TRUE(columns80);
}

TEST(AII80ColumnCardThreads, DrawsNothingUntilActivated)
{
    FrameSink sink; // outlives the card, whose frame thread calls it until the card goes
    CardBench c;
    c.card.SetVideo(&sink);
    c.card.Start();
    c.PutText(0, "NOT YET");
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(sink.Frames(), 0);
    EXPECT_EQ(c.card.GetFramesDrawn(), 0);
    c.card.Activate();
    ASSERT_TRUE(sink.WaitBeyond(0));
    EXPECT_EQ(sink.LastChangedArea(), int64_t(AIIVideoInfo::kWidth) * AIIVideoInfo::kHeight)
        << "the first frame is complete";
    c.card.Deactivate();
    std::this_thread::sleep_for(250ms); // a frame already being drawn still arrives
    const int frames = sink.Frames();
    c.PutText(100, "HIDDEN");
    // Longer than one blink phase of about a third of a second, so a cursor redraw would be
    // noticed as well as the changed text.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(sink.Frames(), frames) << "no frames while deactivated";
}

TEST(AII80ColumnCardThreads, CellsCursorAndColoursAtNamedCoordinates)
{
    FrameSink sink; // outlives the card, whose frame thread calls it until the card goes
    CardBench c;
    c.card.SetVideo(&sink);
    c.card.Start();
    c.card.SetMonochrome(false);
    c.FillScreen(0x20);
    c.Poke(0, 0xC1);        // inverse A
    c.Poke(1, 0x41);        // normal A
    c.Poke(2, 0x05);        // a control code: blank
    // 80 * 23 + 79 is 1919, or $77F, the address given to the cursor through R14 and R15 below.
    c.Poke(80 * 23 + 79, 0x05); // the cursor's cell
    c.SetRegister(10, 0x68);
    c.SetRegister(14, 0x07);
    c.SetRegister(15, 0x7F); // $77F: column 79 of row 23
    c.card.Activate();
    ASSERT_TRUE(sink.WaitBeyond(0));
    const AIIRGBValue white{255, 255, 255, 255};
    std::vector<uint8_t> pixels = sink.Pixels();
    EXPECT_TRUE(CellIs(pixels, 0, 0, 'A', true, white, kEightyColumnBlack)) << "$C1 shows an inverse A";
    EXPECT_TRUE(CellIs(pixels, 1, 0, 'A', false, white, kEightyColumnBlack)) << "$41 shows a normal A";
    EXPECT_TRUE(CellIs(pixels, 2, 0, ' ', false, white, kEightyColumnBlack)) << "$05 is blank";
    EXPECT_TRUE(CellIs(pixels, 3, 0, ' ', false, white, kEightyColumnBlack));

    // The cursor blinks about every third of a second: within a second its cell is seen
    // both blank and inverse.
    std::set<bool> seen;
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (seen.size() < 2 && std::chrono::steady_clock::now() < until) {
        // The count is taken afresh on each round, so the pixels read next come from a frame newer
        // than the one last examined.
        const int frames = sink.Frames();
        ASSERT_TRUE(sink.WaitBeyond(frames));
        pixels = sink.Pixels();
        const bool inverse = CellIs(pixels, 79, 23, ' ', true, white, kEightyColumnBlack);
        // Each frame must show the cell wholly blank or wholly inverse; a half-drawn cursor fails
        // here.
        EXPECT_TRUE(inverse || CellIs(pixels, 79, 23, ' ', false, white, kEightyColumnBlack));
        seen.insert(inverse);
    }
    EXPECT_EQ(seen.size(), 2u) << "the cursor cell blinks";
    const std::string png = (quenby::test::TestTempDir() / "eighty-columns.png").string();
    EXPECT_TRUE(KXPngWriter::Write(png, pixels.data(), AIIVideoInfo::kWidth, AIIVideoInfo::kHeight,
                                   AIIVideoInfo::kBytesPerRow))
        << png;

    // R10 = $60: no cursor; the monochrome monitor tints the lit dots.
    c.SetRegister(10, 0x60);
    c.card.SetMonochromeColor(kGreen);
    c.card.SetMonochrome(true);
    // Spans at least two blink phases, so a cursor that was still blinking would be caught. Frames
    // must keep arriving with the cursor off, or the wait inside the loop fails.
    const auto later = std::chrono::steady_clock::now() + 800ms;
    while (std::chrono::steady_clock::now() < later) {
        const int frames = sink.Frames();
        ASSERT_TRUE(sink.WaitBeyond(frames));
        pixels = sink.Pixels();
        // Skips frames drawn before the colour change. The two cells show the same A, one inverse
        // and one normal, so of their matching corner dots exactly one is lit, and it is green
        // once the tint is in use.
        if (EightyColumnPixelAt(pixels, 0, 0) == kGreen || EightyColumnPixelAt(pixels, 7, 0) == kGreen) {
            EXPECT_TRUE(CellIs(pixels, 79, 23, ' ', false, kGreen, kEightyColumnBlack)) << "no cursor with R10 = $60";
        }
    }
    EXPECT_TRUE(CellIs(pixels, 1, 0, 'A', false, kGreen, kEightyColumnBlack));
    EXPECT_TRUE(CellIs(pixels, 79, 23, ' ', false, kGreen, kEightyColumnBlack));
    EXPECT_EQ(c.card.GetMonochromeColor(), kGreen);
}

TEST(AII80ColumnCardThreads, FramesFollowTheStartAddressAndCountUnchangedFrames)
{
    FrameSink sink; // outlives the card, whose frame thread calls it until the card goes
    CardBench c;
    c.card.SetVideo(&sink);
    c.card.Start();
    c.card.SetMonochrome(false);
    c.FillScreen(0x20);
    c.Poke(0x110, 'B');
    c.card.Activate();
    ASSERT_TRUE(sink.WaitBeyond(0));
    const AIIRGBValue white{255, 255, 255, 255};
    EXPECT_TRUE(CellIs(sink.Pixels(), 0, 0, ' ', false, white, kEightyColumnBlack));
    // R13 has to go first: the R12 write commits both as $110, where the B is. The other way
    // round, $10 would stay waiting.
    c.SetRegister(13, 0x10);
    c.SetRegister(12, 0x01);
    const auto until = std::chrono::steady_clock::now() + 2s;
    // Loops because a frame drawn with the old start may still arrive after the registers change.
    while (!CellIs(sink.Pixels(), 0, 0, 'B', false, white, kEightyColumnBlack) && std::chrono::steady_clock::now() < until)
        sink.WaitBeyond(sink.Frames());
    EXPECT_TRUE(CellIs(sink.Pixels(), 0, 0, 'B', false, white, kEightyColumnBlack)) << "the new start shows";
    // With nothing changing, passes between blink phases count without drawing.
    std::this_thread::sleep_for(300ms);
    EXPECT_GT(c.card.GetUnchangedFrameCount(), 0);
    EXPECT_GT(c.card.GetFrameCount(), c.card.GetFramesDrawn());
}

TEST(AII80ColumnCardThreads, StopJoinsAndFreezeParksTheThread)
{
    CardBench c;
    c.card.Start();
    EXPECT_EQ(c.bench.machine.RegisteredThreads(), 1);
    c.card.Activate();
    c.bench.machine.SetFrozen(true);
    c.card.Suspend();
    EXPECT_TRUE(c.bench.machine.WaitParked(1));
    c.card.Resume();
    c.bench.machine.SetFrozen(false);
    c.card.Stop(false);
    // Checked straight after Stop with no waiting, so the thread must be gone from the machine by
    // the time Stop returns.
    EXPECT_EQ(c.bench.machine.RegisteredThreads(), 0);
}

TEST(AII80ColumnCardThreads, SharedCharacterSetLoadsWhileAnotherCardDraws)
{
    CardBench first;
    // A second machine has its own lock, so neither machine's lock can keep the first card's
    // character loading apart from the second card's drawing.
    CardTestBench otherBench;
    constexpr int kOtherSlot = 5;
    AII80ColumnCard second(&otherBench.machine, nullptr, &otherBench.bus, &otherBench.dispatcher, kOtherSlot,
                           Configuration(), FirmwareImage());
    // Declared after the card, so it is destroyed first. The Stop call below has to end the frame
    // thread before this scope closes.
    FrameSink sink;
    second.SetVideo(&sink);
    second.Start();
    second.Activate();
    std::atomic<bool> done{false};
    // The second card's screen keeps changing, so that it draws every frame.
    std::thread writer([&] {
        uint8_t value = 0;
        while (!done) {
            {
                AIIMachineLockGuard lock(&otherBench.machine);
                uint8_t ignored = 0;
                // Bank-in for slot 5, at $C0D4. The card is called directly rather than through
                // the bus, so no slot page read comes first.
                second.Read(uint16_t(0xC084 + kOtherSlot * 16), ignored);
                // Codes run from $20 to $7F and move on by one with each pass, so every cell
                // changes. The whole screen is rewritten under one hold of the lock.
                for (int i = 0; i < 1920; ++i)
                    second.Write(uint16_t(0xC800 + i), uint8_t(0x20 + (value + i) % 96));
            }
            ++value;
            std::this_thread::sleep_for(5ms);
        }
    });
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    std::vector<uint8_t> blank(picture.size(), 0);
    // Loads through the first card while the second draws ten frames (at most 10 s).
    const auto until = std::chrono::steady_clock::now() + 10s;
    // Alternates an empty set with the real one, starting with the empty one, so each load really
    // changes the glyphs.
    for (int i = 0; second.GetFramesDrawn() < 10 && std::chrono::steady_clock::now() < until; ++i) {
        const std::vector<uint8_t>& set = i % 2 ? picture : blank;
        first.card.SetCharacterROM(set.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        std::this_thread::sleep_for(3ms);
    }
    done = true;
    writer.join();
    second.Stop(false);
    EXPECT_GE(second.GetFramesDrawn(), 10);
    EXPECT_GE(sink.Frames(), 10);
}

// The video switch calls these with its own mutex held, and the processor thread takes
// that mutex with the machine lock held (annunciator 0): they must not wait for the
// machine lock.
TEST(AII80ColumnCardThreads, ColourAndCharacterChangesNeverWaitForTheMachineLock)
{
    CardBench c;
    std::promise<void> locked;
    std::promise<void> release;
    std::thread holder([&] {
        AIIMachineLockGuard lock(&c.bench.machine);
        locked.set_value();
        release.get_future().wait();
    });
    // Waits until the holder has the lock; otherwise the changes could finish before it was ever
    // taken and the test would prove nothing.
    locked.get_future().wait();
    auto changes = std::async(std::launch::async, [&] {
        const std::vector<uint8_t> picture = BuiltinCharacterPicture();
        c.card.SetMonochrome(false);
        c.card.SetMonochromeColor(kGreen);
        c.card.SetCharacterROM(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        return c.card.IsMonochrome();
    });
    const bool finished = changes.wait_for(5s) == std::future_status::ready;
    // Released before any result is checked: if the changes did wait for the lock, they can now
    // finish, and the test reports a failure instead of hanging in get().
    release.set_value();
    holder.join();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(changes.get());
}

TEST(AII80ColumnCard, StateRoundTripsAndKeepsAnyIndexByte)
{
    CardBench c;
    c.card.Start();
    c.PutText(5, "SAVED");
    // Leaves a committed start of $233 and, after the last R13 write, a waiting $44, so the two
    // must be saved separately.
    c.SetRegister(13, 0x33);
    c.SetRegister(12, 0x02);
    c.SetRegister(13, 0x44); // pending
    c.Write(kIndex, 0xC8);   // any byte
    // One read leaves the toggle halfway, so the restored card's next status read must give $00,
    // not the $80 of a new card.
    c.Read(kEightyColumnStatus);
    c.card.Stop(false);
    AIIStream out;
    c.card.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();

    CardBench other;
    AIIStream in(bytes.data(), int(bytes.size()));
    other.card.Deserialize(in);
    EXPECT_EQ(other.Start(), 0x233);
    EXPECT_EQ(other.Read(kEightyColumnData), 0) << "index $C8 kept: no register";
    EXPECT_EQ(other.Read(kEightyColumnStatus), 0x00) << "status was $80";
    other.SetRegister(12, 0x00);
    EXPECT_EQ(other.Start(), 0x044) << "pending R13 kept";
    // Brings the start back to 0, so that RAM offset 5, where the text was put, is column 5 of the
    // first row.
    other.SetRegister(13, 0x00);
    other.SetRegister(12, 0x00);
    EXPECT_EQ(other.card.GetScreenTextLines()[0].substr(5, 5), "SAVED");
}

TEST(AII80ColumnCard, StateReaderRefusesBadVersionsAndBytes)
{
    CardBench c;
    AIIStream out;
    c.card.Serialize(out);
    const std::vector<uint8_t> good = out.GetContents();
    // After the base card: version, three video RAM blocks, two bools (4 bytes each),
    // then the index.
    AIIStream probe;
    AIIPeripheralCard& base = c.card;
    // The qualified call bypasses virtual dispatch and writes the base part alone, so its length
    // is the offset of the card's own version number.
    base.AIIPeripheralCard::Serialize(probe);
    const size_t version = probe.GetContents().size();
    const size_t index = version + 4 + 3 * 2048 + 8;
    // Returns a copy of the good state with one 32-bit value replaced. The value is encoded by
    // AIIStream itself, so its byte order matches the saved state.
    auto patched = [&](size_t at, int32_t value) {
        AIIStream word;
        word.WriteInt32(value);
        std::vector<uint8_t> bytes = good;
        const std::vector<uint8_t> w = word.GetContents();
        std::copy(w.begin(), w.end(), bytes.begin() + long(at));
        return bytes;
    };
    // Version 1 has no stop flag at the end.
    std::vector<uint8_t> version1 = patched(version, 1);
    version1.erase(version1.end() - 4, version1.end());
    {
        CardBench other;
        AIIStream in(version1.data(), int(version1.size()));
        EXPECT_NO_THROW(other.card.Deserialize(in));
    }
    // 256 and -1 lie just outside the range of a byte on either side. Each case gets a new card,
    // so one refused load cannot affect the next.
    for (const auto& bad : {patched(version, 3), patched(index, 256), patched(index, -1)}) {
        CardBench other;
        AIIStream in(bad.data(), int(bad.size()));
        try {
            other.card.Deserialize(in);
            ADD_FAILURE() << "accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        }
    }
}
