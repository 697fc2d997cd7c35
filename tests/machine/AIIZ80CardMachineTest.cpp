// The Z80 card in a running machine: both processor threads, the hand-over through the
// card's slot page, RESET, freezing and saved states. The machine runs the fallback ROM;
// each test stops it, loads a 6502 program at $0800 and a Z80 program at $1000 (the Z80's
// $0000) and points the 6502 at its program.

#include "cards/AIIZ80Card.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AII6502Processor.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/IAIIInspectorEventHandler.h"
#include "tools/HeadlessRunner.h"

namespace {

using namespace std::chrono_literals;

constexpr int kZ80Slot = 4;

// LDA #$11; STA $C400 (hand over); STA $0302 (A survives the Z80's turn); LDA $0300;
// STA $0303; then INC $0304 for ever.
const std::vector<uint8_t> k6502HandsOver = {0xA9, 0x11, 0x8D, 0x00, 0xC4, 0x8D, 0x02, 0x03, 0xAD, 0x00,
                                             0x03, 0x8D, 0x03, 0x03, 0xEE, 0x04, 0x03, 0x4C, 0x0E, 0x08};
// INC $0304 for ever, never handing over.
const std::vector<uint8_t> k6502Counts = {0xEE, 0x04, 0x03, 0x4C, 0x00, 0x08};

// LD A,$5A; LD ($F300),A (the 6502's $0300); LD HL,$F301; LD (HL),$A5; LD ($E400),A (hand
// back through the slot page); JR to itself.
const std::vector<uint8_t> kZ80WritesAndHandsBack = {0x3E, 0x5A, 0x32, 0x00, 0xF3, 0x21, 0x01, 0xF3, 0x36,
                                                     0xA5, 0x32, 0x00, 0xE4, 0x18, 0xFE};
constexpr uint16_t kZ80HandsBackAt = 0x000D;
// LD HL,($F310); INC HL; LD ($F310),HL; JR back: counts at the 6502's $0310 for ever.
const std::vector<uint8_t> kZ80Counts = {0x2A, 0x10, 0xF3, 0x23, 0x22, 0x10, 0xF3, 0x18, 0xF7};
// LD A,1; LD ($E030),A (the speaker's soft switch); then as kZ80WritesAndHandsBack.
const std::vector<uint8_t> kZ80TouchesSpeaker = {0x3E, 0x01, 0x32, 0x30, 0xE0, 0x3E, 0x5A, 0x32, 0x00,
                                                 0xF3, 0x32, 0x00, 0xE4, 0x18, 0xFE};

// Ping-pong: the 6502 counts at $0304 and hands over, the Z80 counts at $0310 and hands
// back, for ever.
const std::vector<uint8_t> k6502PingPong = {0xEE, 0x04, 0x03, 0x8D, 0x00, 0xC4, 0x4C, 0x00, 0x08};
const std::vector<uint8_t> kZ80PingPong = {0x2A, 0x10, 0xF3, 0x23, 0x22, 0x10, 0xF3, 0x32, 0x00, 0xE4, 0x18, 0xF4};
// LDA #1; STA $C030 (the speaker's soft switch); STA $0303; then INC $0304 for ever.
const std::vector<uint8_t> k6502TouchesSpeaker = {0xA9, 0x01, 0x8D, 0x30, 0xC0, 0x8D, 0x03, 0x03,
                                                  0xEE, 0x04, 0x03, 0x4C, 0x08, 0x08};

template <class Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = 10s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// An II Plus with the language card in slot 0, the Z80 card in slot 4 and nothing else,
// running free.
class Z80Machine {
public:
    explicit Z80Machine(int z80MHz = 2)
    {
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, 0);
        prefs.SetSlotContents(kZ80Slot, 8);
        prefs.SetZ80MHz(z80MHz);
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        mOwner.reset(AIIComputer::Create(prefs, 0, {}));
        computer = dynamic_cast<AIIComputerImpl*>(mOwner.get());
        card = dynamic_cast<AIIZ80Card*>(computer->GetSlotCard(kZ80Slot));
        computer->SetSpeedMode(1);
        computer->SetSlowDownWhenIdle(false);
        computer->SwitchOn();
    }

    // Stops the machine, loads both programs and sends the 6502 to its own; the
    // inspector handler, if any, is attached before anything of them runs.
    void Run(const std::vector<uint8_t>& program6502, const std::vector<uint8_t>& programZ80,
             IAIIInspectorEventHandler* handler = nullptr)
    {
        computer->Freeze(true);
        {
            std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
            for (uint16_t address = 0x0300; address < 0x0320; ++address)
                computer->GetPageDispatcher().Write(address, 0);
            if (handler)
                computer->SetInspectorHandler(handler);
        }
        Jump(program6502, programZ80);
        computer->Unfreeze(false);
    }

    // Loads both programs and sends the 6502 to its own between two of its slices,
    // while the Z80 waits.
    void Jump(const std::vector<uint8_t>& program6502, const std::vector<uint8_t>& programZ80)
    {
        std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
        for (size_t i = 0; i < program6502.size(); ++i)
            computer->GetPageDispatcher().Write(static_cast<uint16_t>(0x0800 + i), program6502[i]);
        for (size_t i = 0; i < programZ80.size(); ++i)
            computer->GetPageDispatcher().Write(static_cast<uint16_t>(0x1000 + i), programZ80[i]);
        computer->GetProcessor()->GetCore().mPC = 0x0800;
    }

    uint8_t Peek(uint16_t address)
    {
        std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
        uint8_t value = 0;
        computer->GetPageDispatcher().Read(address, value);
        return value;
    }
    uint16_t Z80Counter() { return static_cast<uint16_t>(Peek(0x0310) | Peek(0x0311) << 8); }
    Z80Registers Z80Regs()
    {
        std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
        return card->GetZ80().Core().Registers();
    }
    uint16_t PC6502()
    {
        std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
        return computer->GetProcessor()->GetCore().mPC;
    }
    AIIProcessor* Running()
    {
        std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
        return computer->GetRunningProcessor();
    }
    AIIProcessor* The6502() { return computer->GetProcessor(); }
    AIIProcessor* TheZ80() { return &card->GetZ80(); }

    std::vector<uint8_t> Save()
    {
        AIIStream stream;
        computer->Serialize(stream);
        return stream.GetContents();
    }
    void Restore(const std::vector<uint8_t>& state)
    {
        AIIStream stream(state.data(), static_cast<int>(state.size()));
        computer->Deserialize(stream);
    }

    AIIComputerImpl* computer = nullptr;
    AIIZ80Card* card = nullptr;

private:
    std::unique_ptr<AIIComputer> mOwner;
};

TEST(AIIZ80CardMachineThreads, TheZ80WritesMemoryAndHandsBackToTheInstructionAfterTheStore)
{
    Z80Machine machine;
    ASSERT_NE(machine.card, nullptr);
    // Switched on, the 6502 runs and the Z80 waits with a reset core.
    EXPECT_TRUE(WaitFor([&] { return machine.TheZ80()->GetPauseState() == AIIProcessor::kPaused; }));
    EXPECT_EQ(machine.Z80Regs().PC, 0);
    EXPECT_EQ(machine.Z80Regs().SP, 0xF000);
    EXPECT_EQ(machine.Running(), machine.The6502());

    machine.Run(k6502HandsOver, kZ80WritesAndHandsBack);
    ASSERT_TRUE(WaitFor([&] { return machine.Peek(0x0304) != 0; })) << "the 6502 never came back";
    EXPECT_EQ(machine.Peek(0x0300), 0x5A);
    EXPECT_EQ(machine.Peek(0x0301), 0xA5);
    EXPECT_EQ(machine.Peek(0x0302), 0x11) << "the 6502 went on after its STA with its registers";
    EXPECT_EQ(machine.Peek(0x0303), 0x5A) << "the 6502 saw the Z80's byte";
    EXPECT_FALSE(machine.card->IsZ80Active());
    EXPECT_EQ(machine.Running(), machine.The6502());
    EXPECT_EQ(machine.TheZ80()->GetPauseState(), AIIProcessor::kPaused);
    const Z80Registers z80 = machine.Z80Regs();
    EXPECT_EQ(z80.PC, kZ80HandsBackAt) << "the Z80 stopped inside its handing-back store";
    EXPECT_EQ(z80.AF >> 8, 0x5A);

    // Freezing and saving with the Z80 paused inside that store wake it to the freeze
    // gate; neither waits for ever, and afterwards the machine runs as before.
    machine.computer->Freeze(true);
    machine.computer->Unfreeze(true);
    const std::vector<uint8_t> state = machine.Save();
    EXPECT_FALSE(state.empty());
    const uint8_t count = machine.Peek(0x0304);
    EXPECT_TRUE(WaitFor([&] { return machine.Peek(0x0304) != count; }));
    EXPECT_EQ(machine.Z80Regs().PC, kZ80HandsBackAt);
    EXPECT_EQ(machine.Running(), machine.The6502());
}

TEST(AIIZ80CardMachineThreads, FreezeAndSaveDoNotWaitForAZ80ThatNeverRan)
{
    Z80Machine machine;
    ASSERT_TRUE(WaitFor([&] { return machine.TheZ80()->GetPauseState() == AIIProcessor::kPaused; }));
    for (int round = 0; round < 3; ++round) {
        machine.computer->Freeze(true);
        EXPECT_TRUE(machine.computer->IsFrozen());
        machine.computer->Unfreeze(true);
        EXPECT_FALSE(machine.Save().empty());
    }
    EXPECT_EQ(machine.TheZ80()->GetPauseState(), AIIProcessor::kPaused);
    EXPECT_EQ(machine.Z80Regs().PC, 0);
}

TEST(AIIZ80CardMachineThreads, AStateSavedWhileTheZ80RunsRestoresItRunning)
{
    std::vector<uint8_t> state;
    Z80Registers saved{};
    {
        Z80Machine first;
        first.Run(k6502HandsOver, kZ80Counts);
        ASSERT_TRUE(WaitFor([&] { return first.Z80Counter() > 1000; }));
        EXPECT_EQ(first.Running(), first.TheZ80());
        EXPECT_TRUE(first.card->IsZ80Active());
        first.computer->Freeze(true);
        state = first.Save();
        saved = first.Z80Regs();
        EXPECT_EQ(first.Peek(0x0304), 0) << "the 6502 ran while the Z80 had the machine";
    }

    Z80Machine second;
    second.computer->Freeze(true);
    second.Restore(state);
    const Z80Registers restored = second.Z80Regs();
    EXPECT_EQ(restored.PC, saved.PC);
    EXPECT_EQ(restored.HL, saved.HL);
    EXPECT_EQ(restored.SP, saved.SP);
    EXPECT_TRUE(second.card->IsZ80Active());
    EXPECT_EQ(second.Running(), second.TheZ80());
    const uint16_t atSave = second.Z80Counter();
    second.computer->Unfreeze(false);

    EXPECT_TRUE(WaitFor([&] { return static_cast<uint16_t>(second.Z80Counter() - atSave) > 1000; }))
        << "the restored Z80 does not run";
    EXPECT_EQ(second.Peek(0x0304), 0) << "the restored 6502 runs beside the Z80";
    EXPECT_EQ(second.Running(), second.TheZ80());
    EXPECT_TRUE(WaitFor([&] { return second.The6502()->GetPauseState() == AIIProcessor::kPaused; }));
}

// The converse, which the saved running slot alone does not settle: a state saved while
// the 6502 ran, restored into a machine whose Z80 runs, gives the machine to the 6502.
TEST(AIIZ80CardMachineThreads, AStateSavedWhileThe6502RunsPausesARunningZ80)
{
    std::vector<uint8_t> state;
    {
        Z80Machine first;
        first.Run(k6502Counts, kZ80Counts);
        ASSERT_TRUE(WaitFor([&] { return first.Peek(0x0304) > 10; }));
        state = first.Save();
    }

    Z80Machine second;
    second.Run(k6502HandsOver, kZ80Counts);
    ASSERT_TRUE(WaitFor([&] { return second.Z80Counter() > 1000; }));
    second.Restore(state);
    EXPECT_EQ(second.Running(), second.The6502());
    EXPECT_FALSE(second.card->IsZ80Active());
    ASSERT_TRUE(WaitFor([&] { return second.TheZ80()->GetPauseState() == AIIProcessor::kPaused; }));
    const uint16_t z80Count = second.Z80Counter();
    const uint8_t count = second.Peek(0x0304);
    EXPECT_TRUE(WaitFor([&] { return second.Peek(0x0304) != count; })) << "the 6502 does not run";
    EXPECT_EQ(second.Z80Counter(), z80Count) << "the Z80 still runs";
}

TEST(AIIZ80CardMachineThreads, ResetGivesTheMachineBackToThe6502)
{
    Z80Machine machine;
    machine.Run(k6502HandsOver, kZ80Counts);
    ASSERT_TRUE(WaitFor([&] { return machine.Z80Counter() > 1000; }));
    ASSERT_EQ(machine.Running(), machine.TheZ80());

    machine.computer->GetBus().SetResetLine(0);
    machine.computer->GetBus().SetResetLine(1);
    // The 6502 restarts through its reset vector into the ROM; the Z80 waits, reset.
    EXPECT_TRUE(WaitFor([&] { return machine.PC6502() >= 0xD000; }));
    EXPECT_EQ(machine.Running(), machine.The6502());
    EXPECT_FALSE(machine.card->IsZ80Active());
    ASSERT_TRUE(WaitFor([&] { return machine.TheZ80()->GetPauseState() == AIIProcessor::kPaused; }));
    EXPECT_EQ(machine.Z80Regs().PC, 0);
    EXPECT_EQ(machine.Z80Regs().SP, 0xF000);
    const uint16_t count = machine.Z80Counter();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(machine.Z80Counter(), count);

    // The next hand-over starts the reset Z80 at its $0000.
    machine.Run(k6502HandsOver, kZ80WritesAndHandsBack);
    ASSERT_TRUE(WaitFor([&] { return machine.Peek(0x0304) != 0; }));
    EXPECT_EQ(machine.Peek(0x0303), 0x5A);
    EXPECT_EQ(machine.Z80Regs().PC, kZ80HandsBackAt);
}

// Stopping a processor that hands over again as soon as it runs: neither RESET nor
// switching off may wait for ever on a thread that paused once more on its way out.
TEST(AIIZ80CardMachineThreads, HandOversWithoutEndSurviveResetAndSwitchingOff)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        Z80Machine machine;
        for (int reset = 0; reset < 3; ++reset) {
            machine.Run(k6502PingPong, kZ80PingPong);
            ASSERT_TRUE(WaitFor([&] { return machine.Z80Counter() > 200 && machine.Peek(0x0304) != 0; }));
            machine.computer->GetBus().SetResetLine(0);
            machine.computer->GetBus().SetResetLine(1);
            EXPECT_TRUE(WaitFor([&] { return machine.PC6502() >= 0xD000; }));
            EXPECT_EQ(machine.Running(), machine.The6502());
            EXPECT_TRUE(WaitFor([&] { return machine.TheZ80()->GetPauseState() == AIIProcessor::kPaused; }));
        }
        machine.Run(k6502PingPong, kZ80PingPong);
        ASSERT_TRUE(WaitFor([&] { return machine.Z80Counter() > 200; }));
        // The machine switches off as it goes.
    }
}

// RESET stops both processor threads while they hand the machine back and forth as fast
// as they can. A processor woken to end its thread must hand nothing over on its way out:
// while RESET is held the restarted Z80 waits, and on its release the 6502 runs. A
// thousand rounds let the stop fall at every point of a hand-over.
TEST(AIIZ80CardMachineThreads, AThousandStopsAmidHandOversLeaveThe6502Running)
{
    Z80Machine machine;
    machine.Run(k6502PingPong, kZ80PingPong);
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(round);
        const uint16_t z80Count = machine.Z80Counter();
        ASSERT_TRUE(WaitFor([&] { return machine.Z80Counter() != z80Count; })) << "no hand-over";
        machine.computer->GetBus().SetResetLine(0);
        const AIIProcessor::PauseState z80 = machine.TheZ80()->GetPauseState();
        ASSERT_TRUE(z80 == AIIProcessor::kPauseRequested || z80 == AIIProcessor::kPaused)
            << "the Z80 runs while RESET is held: " << z80;
        ASSERT_FALSE(machine.card->IsZ80Active());
        machine.computer->GetBus().SetResetLine(1);
        ASSERT_TRUE(WaitFor([&] { return machine.PC6502() >= 0xD000; })) << "the 6502 stays paused";
        ASSERT_EQ(machine.Running(), machine.The6502());
        ASSERT_TRUE(WaitFor([&] { return machine.TheZ80()->GetPauseState() == AIIProcessor::kPaused; }));
        // The ping-pong again, without a freeze: between slices the 6502 is at an
        // instruction's start.
        machine.Jump(k6502PingPong, kZ80PingPong);
    }
    // Switching off (as the machine goes) stops both threads amid hand-overs too.
}

// Watches writes to the speaker's soft switch and stops there, as the inspector does.
class SpeakerWatch final : public IAIIInspectorEventHandler {
public:
    int CheckInstruction(uint16_t) override { return 0; }
    bool CheckIOFetch(uint16_t) override { return false; }
    bool CheckIOPut(uint16_t address, uint8_t) override { return address == 0xC030; }
    void OnEnteredBreak(int reason) override { breaks.push_back(reason); }
    void OnResumedFromBreak() override { ++resumes; }
    bool GetTrailSettings(int*) override { return false; }
    std::vector<int> breaks; // machine lock held
    int resumes = 0;
};

// The same for the 6502, whose pause inside the break must not keep the machine lock.
TEST(AIIZ80CardMachineThreads, AnIOWatchpointMetByThe6502StopsTheMachineUntilResumed)
{
    Z80Machine machine;
    SpeakerWatch watch;
    machine.Run(k6502TouchesSpeaker, {}, &watch);
    ASSERT_TRUE(WaitFor([&] { return machine.computer->IsInBreak(); })) << "no break";
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(machine.Peek(0x0303), 0);
    EXPECT_EQ(machine.PC6502(), 0x0802);
    machine.computer->ResumeFromInspector();
    ASSERT_TRUE(WaitFor([&] { return machine.Peek(0x0304) != 0; })) << "the machine did not go on";
    EXPECT_EQ(machine.Peek(0x0303), 0x01);
    machine.computer->DetachInspector();
    std::lock_guard<AIIMachineLock> lock(machine.computer->GetMachineLock());
    EXPECT_EQ(watch.breaks, std::vector<int>{9});
}

TEST(AIIZ80CardMachineThreads, AnIOWatchpointMetByTheZ80StopsTheMachineUntilResumed)
{
    Z80Machine machine;
    SpeakerWatch watch;
    machine.Run(k6502HandsOver, kZ80TouchesSpeaker, &watch);
    ASSERT_TRUE(WaitFor([&] { return machine.computer->IsInBreak(); })) << "no break";
    {
        std::lock_guard<AIIMachineLock> lock(machine.computer->GetMachineLock());
        EXPECT_EQ(watch.breaks, std::vector<int>{9});
    }
    // Stopped before the watched store: the Z80 neither goes on nor gives the machine back.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(machine.Peek(0x0300), 0);
    EXPECT_EQ(machine.Running(), machine.TheZ80());
    EXPECT_EQ(machine.Z80Regs().PC, 2);

    machine.computer->ResumeFromInspector();
    ASSERT_TRUE(WaitFor([&] { return machine.Peek(0x0304) != 0; })) << "the machine did not go on";
    EXPECT_EQ(machine.Peek(0x0303), 0x5A);
    EXPECT_FALSE(machine.computer->IsInBreak());
    machine.computer->DetachInspector();
    std::lock_guard<AIIMachineLock> lock(machine.computer->GetMachineLock());
    EXPECT_EQ(watch.breaks, std::vector<int>{9}) << "the store ran again and broke twice";
    EXPECT_EQ(watch.resumes, 1);
}

} // namespace
