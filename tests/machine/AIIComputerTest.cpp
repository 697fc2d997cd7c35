#include "core/AIIComputerImpl.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/AIIeRamMemory.h"
#include "core/IAIIAudio.h"
#include "cards/AIICardType.h"
#include "core/KXException.h"
#include "core/KXThread.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"

using quenby::test::Joined;
using quenby::test::ScreenHas;

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;

namespace {

std::unique_ptr<HeadlessMachine> BuildWithOptions(const Options& options)
{
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    EXPECT_TRUE(machine) << error;
    return machine;
}

} // namespace

TEST(AIIComputer, FallbackROMTellsWhereTheROMGoes)
{
    Options options;
    std::unique_ptr<HeadlessMachine> machine = BuildWithOptions(options);
    ASSERT_TRUE(machine);
    EXPECT_TRUE(machine->Computer().UsesDefaultROM());
    machine->Run(1.0);
    std::vector<std::string> lines = machine->ScreenLines();
    EXPECT_TRUE(ScreenHas(lines, "NO APPLE II ROM IMAGE WAS FOUND.")) << Joined(lines);
}

TEST(AIIComputer, BuildingRefusesAMissingROM)
{
    struct Case {
        bool specific;
        const char* path;
    };
    const Case cases[] = {{true, "/nonexistent/apple2plus.rom"}, {false, ""}, {false, "/nonexistent/Default.rom"}};
    for (const Case& c : cases) {
        AIIPrefs prefs(1);
        prefs.SetUseSpecificROM(c.specific);
        if (c.specific)
            prefs.SetROMPath(c.path);
        prefs.SetDefaultROMPath(c.specific ? quenby::headless::DefaultROMPath().c_str() : c.path);
        try {
            std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
            ADD_FAILURE() << "built with " << c.path;
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputer");
            EXPECT_EQ(e.GetCode(), 1);
            EXPECT_STREQ(e.GetText(), c.path);
        }
    }
}

// Only a ROM image the user named can be of any size; one that no model takes is refused,
// whether shorter or longer than a ROM.
TEST(AIIComputer, BuildingRefusesANamedROMOfASizeNoModelTakes)
{
    const struct {
        uintmax_t size;
        bool built;
    } cases[] = {{631, false}, {12289, false}, {32768, false}, {12288, true}, {16384, true}};
    for (const auto& c : cases) {
        const std::filesystem::path rom = quenby::test::TestTempDir() / "named.rom";
        std::filesystem::copy_file(quenby::headless::DefaultROMPath(), rom,
                                   std::filesystem::copy_options::overwrite_existing);
        std::filesystem::resize_file(rom, c.size);
        AIIPrefs prefs(1);
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        try {
            std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
            EXPECT_TRUE(c.built) << "built with " << c.size << " bytes";
        } catch (const KXException& e) {
            EXPECT_FALSE(c.built) << c.size << ": " << e.Describe();
            EXPECT_STREQ(e.GetContext(), "AIIComputer");
            EXPECT_EQ(e.GetCode(), 2);
            EXPECT_EQ(e.GetText(), rom.string());
        }
    }
}

TEST(AIIComputer, FreezeParksEveryThreadAndSerializeKeepsTheFreezeState)
{
    Options options;
    std::unique_ptr<HeadlessMachine> machine = BuildWithOptions(options);
    ASSERT_TRUE(machine);
    auto& computer = dynamic_cast<AIIComputerImpl&>(machine->Computer());
    machine->Run(0.2);
    computer.Freeze(true);
    EXPECT_TRUE(computer.IsFrozen());
    uint64_t cycles = computer.GetCycleCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(computer.GetCycleCount(), cycles);
    computer.Freeze(true); // a frozen machine returns at once
    AIIStream frozen;
    computer.Serialize(frozen);
    EXPECT_TRUE(computer.IsFrozen());
    computer.Unfreeze(true);
    computer.Unfreeze(false); // unfreezing a running machine does nothing
    AIIStream running;
    computer.Serialize(running);
    EXPECT_FALSE(computer.IsFrozen());
    machine->Run(0.1);
    EXPECT_GT(computer.GetCycleCount(), cycles);

    // A state whose first int32 is 2 is refused and the machine stays frozen.
    std::vector<uint8_t> bytes = running.GetContents();
    bytes[3] = 2;
    AIIStream bad(bytes.data(), static_cast<int>(bytes.size()));
    try {
        computer.Deserialize(bad);
        ADD_FAILURE() << "read a state of version 2";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
        EXPECT_EQ(e.GetCode(), 1);
    }
    EXPECT_TRUE(computer.IsFrozen());
    computer.Unfreeze(true);
}

// A machine switched off while it stands frozen (a close that saved its state froze it)
// ends where it stood: not one instruction more, which could write to a disk after the
// state that holds the machine as it stood.
TEST(AIIComputerThreads, AMachineSwitchedOffWhileFrozenRunsNoFurther)
{
    Options options;
    for (int trial = 0; trial < 20; ++trial) {
        std::unique_ptr<HeadlessMachine> machine = BuildWithOptions(options);
        ASSERT_TRUE(machine);
        AIIComputer& computer = machine->Computer();
        machine->Run(0.02);
        computer.Freeze(true);
        const uint64_t cycles = computer.GetCycleCount();
        computer.SwitchOff();
        EXPECT_EQ(computer.GetCycleCount(), cycles) << "trial " << trial;
    }
}

TEST(AIIComputer, IIeMemoryBanksFollowTheAuxiliarySlot)
{
    struct Case {
        int aux;
        int banks;
        int expected;
    };
    const Case cases[] = {{6, 8, 9}, {0, 8, 1}};
    for (const Case& c : cases) {
        AIIPrefs prefs(2);
        prefs.SetAuxSlotContents(c.aux);
        prefs.SetRamWorksBanks(c.banks);
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
        auto* memory = dynamic_cast<AIIeRamMemory*>(dynamic_cast<AIIComputerImpl&>(*computer).GetMemory());
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory->GetBankCount(), c.expected) << c.aux;
    }
}

TEST(AIIComputerSlow, IIPlusBootsToApplesoftAndComputes)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    Options options;
    options.rom = rom.string();
    std::unique_ptr<HeadlessMachine> machine = BuildWithOptions(options);
    ASSERT_TRUE(machine);
    machine->Run(3.0);
    std::vector<std::string> lines = machine->ScreenLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find("APPLE ]["), std::string::npos) << Joined(lines);
    EXPECT_TRUE(ScreenHas(lines, "]")) << Joined(lines);
    machine->Type("PRINT 2+2\\r");
    machine->Run(1.0);
    machine->Type("PRINT SQR(2)\\r");
    machine->Run(1.0);
    lines = machine->ScreenLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("4", 0) == 0; }))
        << Joined(lines);
    EXPECT_TRUE(ScreenHas(lines, "1.41421356")) << Joined(lines);
}

TEST(AIIComputerSlow, ARestoredStateContinuesTheProgram)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    Options options;
    options.rom = rom.string();
    std::unique_ptr<HeadlessMachine> first = BuildWithOptions(options);
    ASSERT_TRUE(first);
    first->Run(2.0);
    first->Type("10 I = I + 1: PRINT I: GOTO 10\\rRUN\\r");
    first->Run(1.0);
    AIIStream saved;
    first->Computer().Freeze(true);
    first->Computer().Serialize(saved);
    std::vector<std::string> before = first->ScreenLines();
    first.reset();

    std::unique_ptr<HeadlessMachine> second = BuildWithOptions(options);
    ASSERT_TRUE(second);
    std::vector<uint8_t> bytes = saved.GetContents();
    AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
    // Restored while frozen, the machine stays frozen: its screen is the saved one.
    second->Computer().Freeze(true);
    second->Computer().Deserialize(in);
    EXPECT_EQ(second->ScreenLines(), before);
    second->Computer().Unfreeze(false);
    // The largest number on the screen is the counter's latest complete line.
    auto largest = [](const std::vector<std::string>& lines) {
        int best = 0;
        for (const std::string& line : lines)
            best = std::max(best, std::atoi(line.c_str()));
        return best;
    };
    int last = largest(before);
    ASSERT_GT(last, 0) << Joined(before);
    second->Run(0.5);
    EXPECT_GT(largest(second->ScreenLines()), last) << Joined(second->ScreenLines());
}

// A state saved at maximum or high speed holds far more emulated time than real time went
// by; a machine restored at regular speed must take up real time from the state's emulated
// time, not sleep until the wall clock catches up with it. The restored machine runs on at
// once, and a freeze parks it at once.
TEST(AIIComputerThreads, AStateSavedAtAnySpeedRunsOnWhenRestoredAtAnySpeed)
{
    struct Case {
        int savedAt;
        int restoredAt;
    };
    const Case cases[] = {{1, 0}, {2, 0}, {0, 0}, {1, 1}, {0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "saved at speed mode " << c.savedAt << ", restored at " << c.restoredAt);
        Options options;
        std::unique_ptr<HeadlessMachine> first = BuildWithOptions(options);
        ASSERT_TRUE(first);
        first->Computer().SetSpeedMode(c.savedAt);
        // At maximum speed the machine runs many emulated seconds ahead of the wall clock.
        const auto began = std::chrono::steady_clock::now();
        first->Run(c.savedAt == 0 ? 0.3 : 8.0);
        const double realSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        AIIStream saved;
        first->Computer().Serialize(saved);
        first.reset();

        std::unique_ptr<HeadlessMachine> second = BuildWithOptions(options);
        ASSERT_TRUE(second);
        AIIComputer& computer = second->Computer();
        computer.SetSpeedMode(c.restoredAt);
        std::vector<uint8_t> bytes = saved.GetContents();
        AIIStream in(bytes.data(), static_cast<int>(bytes.size()));
        computer.Deserialize(in);
        const uint64_t restored = computer.GetCycleCount();
        // A quarter of a second at regular speed is about 255000 cycles.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        EXPECT_GT(computer.GetCycleCount(), restored + 100000) << "real seconds of the first run: " << realSeconds;
        const auto asked = std::chrono::steady_clock::now();
        computer.Freeze(true);
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(600));
        computer.Unfreeze(false);
    }
}

// A thread that never comes to its gate (stuck in a system call, say) must not keep the
// freezer waiting for ever: the wait ends, the freeze stands for the threads that came, and
// the state, which that thread could still change, is refused rather than written.
TEST(AIIComputerThreads, AFreezeThatAThreadNeverReachesEndsItsWait)
{
    Options options;
    std::unique_ptr<HeadlessMachine> machine = BuildWithOptions(options);
    ASSERT_TRUE(machine);
    auto& computer = dynamic_cast<AIIComputerImpl&>(machine->Computer());
    computer.SetFreezeWaitLimit(std::chrono::milliseconds(200));
    // This thread counts as one of the machine's and never passes the gate.
    computer.RegisterEmulationThread();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(computer.Freeze(true));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    EXPECT_TRUE(computer.IsFrozen());
    const uint64_t cycles = computer.GetCycleCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(computer.GetCycleCount(), cycles);
    AIIStream stream;
    try {
        computer.Serialize(stream);
        ADD_FAILURE() << "wrote the state of a machine that did not stop";
    } catch (const KXException& e) {
        EXPECT_STREQ(e.GetContext(), "AIIComputer");
        EXPECT_EQ(e.GetCode(), 3);
    }
    EXPECT_TRUE(computer.IsFrozen());
    // Once the thread is gone, the machine counts as parked at once.
    computer.UnregisterEmulationThread();
    EXPECT_TRUE(computer.Freeze(true));
    computer.Unfreeze(false);
    // A running machine whose thread does not come is left running by a refused save.
    computer.RegisterEmulationThread();
    EXPECT_THROW(computer.Serialize(stream), KXException);
    EXPECT_FALSE(computer.IsFrozen());
    computer.UnregisterEmulationThread();
    machine->Run(0.1);
    EXPECT_GT(computer.GetCycleCount(), cycles);
}

namespace {

// A sink that says whether it can take 16-bit samples and counts the live ones.
class CountedSink final : public IAIIAudio {
public:
    explicit CountedSink(bool can16) : mCan16(can16) { ++alive; }
    ~CountedSink() override { --alive; }
    void PlaySamples8(unsigned, const uint8_t*) override {}
    void PlaySamples16(unsigned, const int16_t*) override {}
    void BeginSound(uint64_t) override {}
    void EndSound(uint64_t) override {}
    void Flush() override {}
    double GetMaxChunk() override { return 735; }
    bool IsAvailable() override { return true; }
    bool CanPlay16Bit() override { return mCan16; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    static inline int alive = 0;

private:
    bool mCan16;
};

} // namespace

TEST(AIIComputer, AttachOperationsCheckSlotCardAndSpeed)
{
    struct Case {
        int mhz;
        int slot;
        int refusingSink; // -1: every sink takes 16-bit samples
        bool attached;
    };
    const Case cases[] = {
        {1, 4, -1, true}, {2, 4, -1, false}, {1, 5, -1, false}, {1, 4, 3, false}, {1, 0, -1, false},
    };
    for (const Case& c : cases) {
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, 0);
        prefs.SetSlotContents(4, 15);
        prefs.SetSlotContents(6, 1);
        prefs.Set6502MHz(c.mhz);
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        {
            std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
            IAIIAudio* sinks[6];
            for (int i = 0; i < 6; ++i)
                sinks[i] = new CountedSink(i != c.refusingSink);
            EXPECT_EQ(computer->AttachMockingboardAudio(sinks, c.slot), c.attached) << c.mhz << " " << c.slot;
            if (!c.attached)
                for (IAIIAudio* sink : sinks)
                    delete sink;
            // Disk II drives go to slot 6 only, drives 1 and 2 only.
            EXPECT_FALSE(computer->AttachDiskDrive(nullptr, 0, 1));
            EXPECT_FALSE(computer->AttachDiskDrive(nullptr, 6, 3));
            EXPECT_TRUE(computer->AttachDiskDrive(nullptr, 6, 1));
            EXPECT_FALSE(computer->AttachPrinter(nullptr, 6));
        }
        EXPECT_EQ(CountedSink::alive, 0) << "a sink was leaked or freed twice";
    }
}

namespace {

// A II Plus with a card of every kind that has threads of its own: 15 threads in all
// (frames, flashing, speaker, cassette output, each card's, the processor).
std::unique_ptr<AIIComputer> MachineWithEveryThreadedCard()
{
    AIIPrefs prefs(1);
    const int cards[8] = {0,
                          AIICardGrapplerPlus,
                          AIICardSuperSerial,
                          AIICard80Column,
                          AIICardMockingboard,
                          AIICardZ80,
                          AIICardDiskII,
                          AIICardThunderclock};
    for (int slot = 0; slot < 8; ++slot)
        prefs.SetSlotContents(slot, cards[slot]);
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    return std::unique_ptr<AIIComputer>(AIIComputer::Create(prefs, 0, {}));
}

int RegisteredThreads(AIIComputer& computer)
{
    return dynamic_cast<AIIComputerImpl&>(computer).GetRegisteredThreadCount();
}

// Waits up to a second for the machine's threads to end: a thread unregisters as it ends.
bool NoThreadLeft(AIIComputer& computer)
{
    for (int i = 0; i < 100 && RegisteredThreads(computer) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return RegisteredThreads(computer) == 0;
}

} // namespace

TEST(AIIComputerThreads, ASwitchOnWhoseThreadTheSystemRefusesStopsTheThreadsItMadeAndStaysOff)
{
    int refused = 0;
    for (int nth = 1;; ++nth) {
        std::unique_ptr<AIIComputer> computer = MachineWithEveryThreadedCard();
        KXRefuseThreadForTests(nth);
        try {
            computer->SwitchOn();
        } catch (const KXException& e) {
            ++refused;
            EXPECT_STREQ(e.GetContext(), "pthread") << nth;
            EXPECT_EQ(e.GetCode(), EAGAIN) << nth;
            EXPECT_EQ(KXThreadRequestsForTests(), nth) << "nothing is asked for after the refusal";
            EXPECT_TRUE(NoThreadLeft(*computer)) << "thread " << nth << " refused";
            // Switched off: a switch-off does nothing, and a new switch-on runs it.
            computer->SwitchOff();
            KXRefuseThreadForTests(0);
            computer->SwitchOn();
            EXPECT_EQ(RegisteredThreads(*computer), 15) << nth;
            computer->SwitchOff();
            EXPECT_EQ(RegisteredThreads(*computer), 0) << nth;
            continue;
        }
        KXRefuseThreadForTests(0);
        EXPECT_EQ(KXThreadRequestsForTests(), 0);
        EXPECT_EQ(RegisteredThreads(*computer), 15);
        break;
    }
    EXPECT_EQ(refused, 15) << "every thread of the switch-on was refused once";
}

TEST(AIIComputerThreads, AResetWhoseThreadTheSystemRefusesPassesTheRefusalOnAndTheMachineStillSwitchesOff)
{
    int refused = 0;
    for (int nth = 1;; ++nth) {
        std::unique_ptr<AIIComputer> computer = MachineWithEveryThreadedCard();
        computer->SwitchOn();
        AIIKeyboardFeed& keyboard = *computer->GetKeyboardFeed();
        KXRefuseThreadForTests(nth);
        bool thrown = false;
        try {
            keyboard.PressReset(0, true);
            keyboard.ReleaseReset();
        } catch (const KXException& e) {
            thrown = true;
            ++refused;
            EXPECT_STREQ(e.GetContext(), "pthread");
            EXPECT_EQ(e.GetCode(), EAGAIN);
        }
        const int requests = KXThreadRequestsForTests();
        KXRefuseThreadForTests(0);
        computer->SwitchOff();
        EXPECT_TRUE(NoThreadLeft(*computer)) << "thread " << nth << " of the reset refused";
        if (!thrown) {
            EXPECT_LT(requests, nth);
            break;
        }
    }
    // The Z80 card's thread twice (at the press and the release); the serial card's two,
    // the Mockingboard's two, the speaker's, the cassette output's and the processor's.
    EXPECT_EQ(refused, 9);
}

// At maximum speed the processor keeps the machine lock from one slice to the next while no
// other thread waits for it; a thread that asks for it gets it at the end of the slice under
// way, before the processor takes it back. Measured in emulated cycles between asking and
// getting, so that a loaded host changes nothing: a printer card's thread takes the lock to
// clear the busy line that the program polls, and every slice it waits costs the program.
TEST(AIIComputerThreads, AThreadAskingForTheLockAtMaximumSpeedGetsItAtTheEndOfASlice)
{
    constexpr uint64_t kSliceCycles = 262;
    Options options;
    std::unique_ptr<HeadlessMachine> machine = BuildWithOptions(options);
    ASSERT_TRUE(machine);
    AIIComputer& computer = machine->Computer();
    machine->Run(0.2);
    // A trial in which the host took the processor from this thread (between reading the
    // count and asking, say) tells nothing and is left out.
    const auto preemptions = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nivcsw;
    };
    std::vector<uint64_t> waits;
    for (int i = 0; i < 200; ++i) {
        const long before = preemptions();
        const uint64_t asked = computer.GetCycleCountUnlocked();
        computer.Lock();
        const uint64_t got = computer.GetCycleCountUnlocked();
        computer.Unlock();
        if (preemptions() == before)
            waits.push_back(got - asked);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_GE(waits.size(), 100u);
    std::sort(waits.begin(), waits.end());
    // The slice under way, and a few more when the machine's other threads (video, sound)
    // asked first; a processor that takes the lock back at once lets a waiter through only
    // when the host happens to run it at the moment of a release, and keeps one waiting for
    // hundreds of slices now and then.
    EXPECT_LE(waits.back(), 32 * kSliceCycles) << "median " << waits[waits.size() / 2];
}
