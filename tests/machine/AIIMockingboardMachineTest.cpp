// The sound card in a whole machine with a mouse card above it: a 6502 program finds the
// card by its falling timer counter and plays a tone that the host's sink receives at the
// chip's pitch; then one timer interrupt of the sound card, served and acknowledged, must
// leave the mouse's vertical-blank interrupts arriving.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIMockingboardCard.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/AIIRamMemory.h"
#include "tests/cards/CapturingAudio.h"
#include "tests/machine/TypeText.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"

using quenby::test::Joined;

using namespace std::chrono_literals;
using quenby::test::CapturingAudio;

namespace {

constexpr int kSoundSlot = 4;
constexpr int kMouseSlot = 5;
constexpr int kMockingboard = 15;
constexpr int kMouse = 7;

// tests/machine/MockingboardTestProgram.s assembled at $4000: FIND at $4000, ARM at
// $4003, the interrupt handler at $4006.
constexpr uint8_t kMockingboardProgram[] = {
    0x4C, 0x16, 0x40, 0x4C, 0x80, 0x40, 0xAD, 0x0D, 0xC4, 0x29, 0x40, 0xF0,
    0x06, 0xAD, 0x04, 0xC4, 0xEE, 0x42, 0x03, 0x4C, 0x10, 0x03, 0xA2, 0xC1,
    0x8E, 0x20, 0x40, 0x8E, 0x24, 0x40, 0xAD, 0x04, 0xC1, 0x38, 0xED, 0x04,
    0xC1, 0xC9, 0x02, 0x90, 0x04, 0xC9, 0x0B, 0x90, 0x05, 0xE8, 0xE0, 0xC8,
    0xD0, 0xE6, 0x8E, 0x44, 0x03, 0xE0, 0xC8, 0xF0, 0x46, 0x86, 0x07, 0x8E,
    0x08, 0x40, 0x8E, 0x0F, 0x40, 0xA9, 0x00, 0x85, 0x06, 0xA9, 0xFF, 0xA0,
    0x02, 0x91, 0x06, 0xC8, 0x91, 0x06, 0xA0, 0x00, 0xA9, 0x00, 0x91, 0x06,
    0xA9, 0x04, 0x91, 0x06, 0xA2, 0x00, 0xBD, 0x98, 0x40, 0xA0, 0x01, 0x91,
    0x06, 0x88, 0xA9, 0x07, 0x91, 0x06, 0xA9, 0x04, 0x91, 0x06, 0xBD, 0x99,
    0x40, 0xC8, 0x91, 0x06, 0x88, 0xA9, 0x06, 0x91, 0x06, 0xA9, 0x04, 0x91,
    0x06, 0xE8, 0xE8, 0xE0, 0x08, 0xD0, 0xDB, 0x60, 0xA0, 0x0B, 0xA9, 0x00,
    0x91, 0x06, 0xA0, 0x0E, 0xA9, 0xC0, 0x91, 0x06, 0xA0, 0x04, 0xA9, 0x20,
    0x91, 0x06, 0xC8, 0xA9, 0x4E, 0x91, 0x06, 0x60, 0x00, 0xFE, 0x01, 0x00,
    0x07, 0x3E, 0x08, 0x0F,
};

// Finds the mouse card, calls FIND and prints the slot it found, then sets up the mouse
// with vertical-blank interrupts as the mouse card's own machine test does (handler at
// $0310 calling SERVEMOUSE, counting in $0340), behind the sound card's handler at $4006.
const char* const kBasic[] = {
    "5 CALL 16384: PRINT \"MB\"; PEEK (836) - 192",
    "10 FOR S = 1 TO 7:B = 49152 + 256 * S",
    "20 IF PEEK (B + 5) = 56 AND PEEK (B + 7) = 24 AND PEEK (B + 11) = 1 AND PEEK (B + 12) = 32 AND PEEK (B + "
    "251) = 214 THEN 40",
    "30 NEXT : PRINT \"NO MOUSE\": END",
    "40 FOR I = 0 TO 14: READ V: POKE 768 + I,V: NEXT : POKE 769,192 + S: POKE 771,16 * S: POKE 776,192 + S",
    "50 DATA 162,0,160,0,169,0,32,0,0,8,104,141,15,3,96",
    "60 E = 7: GOSUB 200:M = 1:E = 0: GOSUB 200",
    "110 FOR I = 0 TO 25: READ V: POKE 784 + I,V: NEXT : POKE 789, PEEK (B + 19): POKE 790,192 + S",
    "120 POKE 832,0: POKE 833,0: POKE 834,0: POKE 1022,6: POKE 1023,64",
    "130 M = 9:E = 0: GOSUB 200: CALL 808: PRINT \"VBL\": END",
    "150 DATA 138,72,152,72,32,0,0,176,8,238,64,3,208,3,238,65,3,104,168,104,170,165,69,64,88,96",
    "200 POKE 773,M: POKE 775, PEEK (B + 18 + E): CALL 768: RETURN",
    "RUN",
};

bool HasLine(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.substr(0, line.find_last_not_of(' ') + 1) == text)
            return true;
    return false;
}

uint16_t Word(AIIComputerImpl& computer, uint16_t address)
{
    uint8_t bytes[2] = {};
    computer.Lock();
    computer.GetMemory()->ReadBlock(address, 2, bytes, 0);
    computer.Unlock();
    return uint16_t(bytes[0] | bytes[1] << 8);
}

// Waits until the condition holds, for at most that many emulated seconds: what the program
// does takes emulated time, which a loaded host stretches in wall-clock time.
template <typename Condition>
bool RunUntil(AIIComputer& computer, Condition condition, double seconds)
{
    const uint64_t end = computer.GetCycleCount() + uint64_t(seconds * 1023000.0);
    while (!condition()) {
        if (computer.GetCycleCount() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Waits for what the host's own clock paces (the sound thread, the card's timer thread), as
// long as a loaded host needs: the wait ends as soon as the condition holds.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::seconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

} // namespace

TEST(AIIMockingboardMachineThreads, ProgramFindsTheCardPlaysAToneAndLeavesTheMouseInterrupting)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetSlotContents(kSoundSlot, kMockingboard);
    prefs.SetSlotContents(kMouseSlot, kMouse);
    prefs.SetUseSpecificROM(true);
    prefs.SetROMPath(rom.c_str());
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    auto& impl = dynamic_cast<AIIComputerImpl&>(*computer);
    auto* card = dynamic_cast<AIIMockingboardCard*>(impl.GetSlotCard(kSoundSlot));
    ASSERT_NE(card, nullptr);

    CapturingAudio* sinks[6];
    IAIIAudio* audio[6];
    for (int i = 0; i < 6; ++i)
        audio[i] = sinks[i] = new CapturingAudio();
    ASSERT_TRUE(computer->AttachMockingboardAudio(audio, kSoundSlot)); // the card owns them now

    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    computer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    computer->SetSlowDownWhenIdle(false);
    computer->SwitchOn();
    computer->SetSpeedMode(1);
    ASSERT_TRUE(RunUntil(*computer, [&] { return quenby::test::ScreenHas(computer->GetScreenTextLines(), "]"); }, 10))
        << Joined(computer->GetScreenTextLines());
    computer->Lock();
    impl.GetMemory()->WriteBlock(0x4000, int(sizeof kMockingboardProgram), kMockingboardProgram, 0);
    computer->Unlock();
    std::string basic;
    for (const char* line : kBasic)
        basic += std::string(line) + "\r";
    quenby::test::TypeText(*computer, basic);

    std::vector<std::string> lines;
    const bool ran = RunUntil(
        *computer,
        [&] {
            lines = computer->GetScreenTextLines();
            return HasLine(lines, "VBL") || HasLine(lines, "NO MOUSE");
        },
        60);
    ASSERT_TRUE(ran) << Joined(lines);
    EXPECT_TRUE(HasLine(lines, "MB4")) << Joined(lines);
    ASSERT_TRUE(HasLine(lines, "VBL")) << Joined(lines);

    // The tone: chip 0 channel A at 1023000 / (16 * 254) = 251.7 Hz, within 1%, counted
    // over half a second of the first sink's samples; the other channels stay silent.
    ASSERT_TRUE(WaitFor([&] { return sinks[0]->Samples().size() >= 22050; }, 60s));
    const std::vector<int16_t> samples = sinks[0]->Samples();
    int rising = 0;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++rising;
    EXPECT_NEAR(rising / (double(samples.size()) / 44100.0), 251.7, 2.5);
    EXPECT_EQ(sinks[0]->Events().front().rfind("begin@", 0), 0u);
    for (int i = 1; i < 6; ++i)
        EXPECT_TRUE(sinks[i]->Samples().empty()) << i;

    // The mouse interrupts; then one sound-card interrupt, served by the handler.
    ASSERT_TRUE(RunUntil(*computer, [&] { return Word(impl, 0x0340) > 5; }, 10));
    quenby::test::TypeText(*computer, "CALL 16387\r");
    ASSERT_TRUE(WaitFor([&] { return (Word(impl, 0x0342) & 0xFF) != 0; }, 60s)) << Joined(computer->GetScreenTextLines());
    const uint16_t mouse0 = Word(impl, 0x0340);
    RunUntil(*computer, [] { return false; }, 0.5);
    const int mouse = uint16_t(Word(impl, 0x0340) - mouse0);
    // About 30 frames in half an emulated second; a blocked chain would give none.
    EXPECT_GE(mouse, 10) << "mouse interrupts after the sound card's";
    EXPECT_EQ(Word(impl, 0x0342) & 0xFF, 1) << "a one-shot timer fires once";
    computer->Lock();
    EXPECT_FALSE(card->IsAssertingIRQ());
    computer->Unlock();
    computer->SwitchOff();
}
