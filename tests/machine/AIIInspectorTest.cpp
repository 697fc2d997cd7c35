/*
 * Drives the inspector against a whole headless machine: breaks, I/O watches, the instruction
 * trail, registers, and memory seen through bank selections. Tests that need a machine build a
 * Rig, which lets the ROM run briefly and then attaches a TestHandler. The handler's atomics carry
 * a test's orders to whichever thread asks it, and its locked lists carry the breaks back. Breaks
 * are counted over the life of a Rig: StartProgram stops the machine once to load the program, so
 * the tests that use it wait for break 2 and onwards. Several inspector calls answer only in a
 * break, which is why the memory tests call Stop first.
 */
#include "core/AIIInspectorImpl.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AII6502Processor.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"
#include "core/AIIVideoInfo.h"
#include "core/AIIeRamMemory.h"
#include "core/IAIIInspectorEventHandler.h"
#include "tests/machine/InspectorTestProgram.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;
namespace program = inspector_program;

namespace {

// An upper bound, not a delay: WaitForBreaks and WaitFor return as soon as their condition holds,
// so only a wait that fails takes the full twenty seconds.
constexpr auto kPatience = std::chrono::seconds(20);

// The host's side as a test sees it: stops where told, records what it was told.
class TestHandler final : public IAIIInspectorEventHandler {
public:
    // An int, so that -1 can stand for no breakpoint: a uint16_t PC widens to 0 to 65535 and never
    // equals it. watchRead and watchWrite rely on the same.
    std::atomic<int> breakAt{-1}; // PC that CheckInstruction stops at
    // What CheckInstruction returns at breakAt. It must not be 0, which means go on; the tests
    // find the same number again in the reason given to OnEnteredBreak.
    std::atomic<int> breakReason{3};
    std::atomic<int> watchRead{-1};
    std::atomic<int> watchWrite{-1};
    std::atomic<bool> throwOnBreak{false};
    std::atomic<int> trailSize{0}; // 0: no trail
    std::atomic<int> fetchesAsked{0};
    std::atomic<int> putsAsked{0};
    std::atomic<int> resumes{0};
    std::atomic<int> firstCheckedPC{-1}; // the first PC checked after the last resume

    int CheckInstruction(uint16_t pc) override
    {
        int expected = -1;
        // Succeeds only while the field is still -1, so the first PC after a resume stays and
        // later ones are ignored. A failed exchange overwrites expected, which is a local and
        // dropped.
        firstCheckedPC.compare_exchange_strong(expected, pc);
        return pc == breakAt.load() ? breakReason.load() : 0;
    }
    bool CheckIOFetch(uint16_t address) override
    {
        // Other addresses return before the counter, so fetchesAsked counts only questions about
        // the watched address. CheckIOPut counts the same way.
        if (address != watchRead.load())
            return false;
        ++fetchesAsked;
        return true;
    }
    bool CheckIOPut(uint16_t address, uint8_t) override
    {
        if (address != watchWrite.load())
            return false;
        ++putsAsked;
        return true;
    }
    // The break is recorded and announced before the throw, so WaitForBreaks also counts breaks
    // that the handler then refuses. The inner scope frees the mutex first, so that a woken waiter
    // can take it.
    void OnEnteredBreak(int reason) override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mReasons.push_back(reason);
            // Pushed under the same lock as the reason, so one index names the same break in both
            // lists.
            mThreads.push_back(std::this_thread::get_id());
        }
        mCondition.notify_all();
        if (throwOnBreak)
            throw std::runtime_error("the host's window could not open");
    }
    void OnResumedFromBreak() override
    {
        ++resumes;
        // Arms the exchange in CheckInstruction again for the next run.
        firstCheckedPC = -1;
    }
    bool GetTrailSettings(int* size) override
    {
        const int n = trailSize.load();
        // Zero or less means no trail, and *size is then left unwritten.
        if (n <= 0)
            return false;
        *size = n;
        return true;
    }

    // Waits until OnEnteredBreak has been called count times in all.
    bool WaitForBreaks(size_t count)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        // The count is a total since the handler was made, not a number of further breaks. The
        // condition is tested before any waiting, so a break that came earlier is not missed;
        // false means that patience ran out.
        return mCondition.wait_for(lock, kPatience, [&] { return mReasons.size() >= count; });
    }
    std::vector<int> Reasons()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // A copy made under the lock, so callers can look at it while the machine goes on
        // reporting. Calling back() on it needs at least one break, hence the waits before it.
        return mReasons;
    }
    std::thread::id ThreadOfBreak(size_t index)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads.at(index);
    }

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<int> mReasons;
    std::vector<std::thread::id> mThreads;
};

// A machine at maximum speed with the handler attached. The handler outlives the
// inspector, which goes before the machine.
struct Rig {
    // Members are destroyed in reverse order, so the handler, declared first, goes last. Moved
    // below machine or inspector, it could be called after its end.
    TestHandler handler;
    std::unique_ptr<HeadlessMachine> machine;
    std::unique_ptr<AIIInspector> inspector;

    explicit Rig(const Options& options = {})
    {
        std::string error;
        machine = HeadlessMachine::Build(options, error);
        EXPECT_TRUE(machine) << error;
        // A constructor can't use a fatal gtest assertion, so a failed build leaves inspector
        // null. Each test must therefore check rig.inspector before it uses anything else.
        if (!machine)
            return;
        // Let the ROM get past its start-up.
        machine->Run(0.05);
        inspector.reset(machine->Computer().CreateInspector(&handler));
        EXPECT_TRUE(inspector);
    }
    ~Rig() { inspector.reset(); }

    AIIComputerImpl& Computer() { return dynamic_cast<AIIComputerImpl&>(machine->Computer()); }
    AIIInspectorImpl& Impl() { return dynamic_cast<AIIInspectorImpl&>(*inspector); }

    MemoryBankConfiguration Current()
    {
        MemoryBankConfiguration banks;
        inspector->GetCurrentBankSelection(&banks);
        return banks;
    }
    uint8_t Peek(uint16_t address)
    {
        uint8_t value = 0;
        inspector->ReadMemory(&value, address, 1);
        return value;
    }
    // Writes through the banks selected at this moment, so the byte lands where the running
    // program will read it.
    void Poke(uint16_t address, uint8_t value) { inspector->WriteBankedMemory(&value, address, 1, Current()); }
    uint64_t Cycles() { return machine->Computer().GetCycleCount(); }
    AIIInspectorRegisters Registers()
    {
        AIIInspectorRegisters registers;
        inspector->GetRegisters(&registers);
        return registers;
    }
    // A requested break, waited for.
    void Stop()
    {
        // Taken before Break, so that exactly one further break is awaited however many came
        // before. The assertions below leave only this function, not the test that called it.
        const size_t before = handler.Reasons().size();
        inspector->Break();
        ASSERT_TRUE(handler.WaitForBreaks(before + 1));
        ASSERT_TRUE(inspector->IsInBreak());
    }
    // Stops the machine, loads the test program with its variables cleared and runs it.
    void StartProgram()
    {
        Stop();
        inspector->WriteBankedMemory(program::kBytes.data(), program::kOrigin,
                                     static_cast<unsigned>(program::kBytes.size()), Current());
        // The end is included: each address from kCountVar to kIODone is cleared, so that the
        // tests can wait for a variable to leave zero.
        for (uint16_t variable = program::kCountVar; variable <= program::kIODone; ++variable)
            Poke(variable, 0);
        AIIInspectorRegisters registers;
        // A, X and Y keep the defaults of the struct; the trail test counts on their being zero at
        // the start. The stack pointer at $FF shows again in each of its trail entries.
        registers.s = 0xFF;
        registers.p = 0x24; // I set
        registers.pc = program::kStart;
        inspector->SetRegisters(registers);
        // This is the first resume the handler counts, so a test's own first resume makes two.
        inspector->Resume();
    }
    // Polls until pred holds or patience runs out.
    template <class Pred>
    bool WaitFor(Pred pred)
    {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        // The condition is tried before the clock is looked at, so one that already holds returns
        // true without a sleep.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    int VideoPage()
    {
        VideoSettings settings;
        inspector->GetVideoState(&settings);
        return static_cast<int>(settings.page);
    }
};

std::vector<uint8_t> ReadFile(const std::string& path)
{
    // A file that can't be opened gives an empty vector, not an error, so callers find out by
    // comparing the contents or the size.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(AIIInspector, ProgramMatchesItsSource)
{
    const std::string assembled = QUENBY_ASSEMBLED_INSPECTOR_PROGRAM;
    if (assembled.empty()) {
        // Where missing fixtures are set to fail, FAIL leaves the test here and the skip below is
        // not reached.
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the test program cannot be checked against its source";
        GTEST_SKIP() << "ca65 is not installed";
    }
    const std::vector<uint8_t> built = ReadFile(assembled);
    EXPECT_EQ(built, std::vector<uint8_t>(program::kBytes.begin(), program::kBytes.end()))
        << "InspectorTestProgram.h is out of date";
}

// ---- breaks on a running machine ----------------------------------------------------

TEST(AIIInspectorThreads, BreakAtAnAddressStopsBeforeThatInstruction)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.StartProgram();
    // Set while the program is already looping: the stop comes at the next time round, whichever
    // pass that is.
    rig.handler.breakAt = program::kCount;
    ASSERT_TRUE(rig.handler.WaitForBreaks(2));
    EXPECT_EQ(rig.handler.Reasons().back(), 3);
    EXPECT_TRUE(rig.inspector->IsInBreak());
    const AIIInspectorRegisters registers = rig.Registers();
    EXPECT_EQ(registers.pc, program::kCount);
    // The program loads $11, sets the carry and adds 1, so A is $11 + $01 + 1 = $13.
    EXPECT_EQ(registers.a, 0x13); // the ADC before it ran
    // $E6 is INC on a zero page address, the instruction the breakpoint stands on.
    EXPECT_EQ(rig.inspector->GetOpcodeAtPC(), 0xE6);
    const uint8_t count = rig.Peek(program::kCountVar);
    const uint64_t cycles = rig.Cycles();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    // Equality, not a small difference: a stopped machine must not run a single cycle during the
    // pause.
    EXPECT_EQ(rig.Cycles(), cycles);
    EXPECT_EQ(rig.Peek(program::kCountVar), count); // the INC has not run

    // Cleared before the resume, or the next pass would stop here again and the wait for the
    // counter could hang on one step.
    rig.handler.breakAt = -1;
    rig.inspector->Resume();
    EXPECT_FALSE(rig.inspector->IsInBreak());
    // One resume from StartProgram and one from the line above.
    EXPECT_EQ(rig.handler.resumes.load(), 2);
    // Tests for a change and not for a larger value, because the counter is one byte and goes from
    // 255 back to 0.
    EXPECT_TRUE(rig.WaitFor([&] { return rig.Peek(program::kCountVar) != count; }));
    EXPECT_EQ(rig.inspector->GetOpcodeAtPC(), 0); // only in a break
}

TEST(AIIInspectorThreads, BreakFromAnotherThreadAndTheSkipAfterIt)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.StartProgram();
    // Makes sure the loop has gone round before the break is asked for, so that the stop falls in
    // a program under way.
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Peek(program::kCountVar) >= 2; }));
    std::thread::id breaker;
    // The join makes breaker readable here without a lock, and it means that Break has returned.
    std::thread([&] {
        breaker = std::this_thread::get_id();
        rig.inspector->Break();
    }).join();
    ASSERT_TRUE(rig.handler.WaitForBreaks(2));
    // 5 marks a break asked for through Break; 3 is the handler's own answer from
    // CheckInstruction.
    EXPECT_EQ(rig.handler.Reasons().back(), 5);
    // Index 0 is the stop made by StartProgram, so this break is index 1.
    EXPECT_EQ(rig.handler.ThreadOfBreak(1), breaker); // told on the caller's thread
    EXPECT_TRUE(rig.inspector->IsInBreak());
    const AIIInspectorRegisters stopped = rig.Registers();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(rig.Cycles(), stopped.cycleCount);

    // The instruction a requested break stopped at runs once without being checked, so a
    // breakpoint put there stops only on the next pass.
    rig.handler.breakAt = stopped.pc;
    // Resumed from yet another thread than the one that broke in: neither call belongs to a
    // particular thread.
    std::thread([&] { rig.inspector->Resume(); }).join();
    ASSERT_TRUE(rig.handler.WaitForBreaks(3));
    EXPECT_EQ(rig.handler.Reasons().back(), 3);
    EXPECT_NE(rig.handler.firstCheckedPC.load(), stopped.pc);
    const AIIInspectorRegisters again = rig.Registers();
    EXPECT_EQ(again.pc, stopped.pc);
    // The same PC with a higher cycle count shows that the program went round once more and did
    // not stop again on the spot.
    EXPECT_GT(again.cycleCount, stopped.cycleCount);

    // A break the handler asked for was checked already: resuming runs that instruction
    // and the breakpoint stops again one pass later.
    rig.inspector->Resume();
    ASSERT_TRUE(rig.handler.WaitForBreaks(4));
    EXPECT_EQ(rig.handler.Reasons().back(), 3);
    EXPECT_NE(rig.handler.firstCheckedPC.load(), stopped.pc);
    EXPECT_EQ(rig.Registers().pc, stopped.pc);
    EXPECT_GT(rig.Registers().cycleCount, again.cycleCount);
    rig.handler.breakAt = -1;
    rig.inspector->Resume();
}

TEST(AIIInspectorThreads, IOWatchStopsBeforeTheAccessAndTheResumeRunsItOnce)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.StartProgram();
    // On the Apple II, touching $C055 shows page 2 and touching $C054 shows page 1. VideoPage
    // therefore tells whether a watched access has really taken place.
    rig.handler.watchRead = 0xC055;
    rig.handler.watchWrite = 0xC054;
    ASSERT_EQ(rig.VideoPage(), 1);
    // Raised last: with both watches already set, the program can't slip past them once it sees
    // the flag.
    rig.Poke(program::kIOFlag, 1);

    ASSERT_TRUE(rig.handler.WaitForBreaks(2));
    // 8 is a stop before a watched read, 9 further down one before a watched write. In both cases
    // PC still names the instruction that makes the access.
    EXPECT_EQ(rig.handler.Reasons().back(), 8);
    EXPECT_EQ(rig.Registers().pc, program::kIORead);
    EXPECT_EQ(rig.VideoPage(), 1); // the read has not happened
    EXPECT_EQ(rig.handler.fetchesAsked.load(), 1);

    rig.inspector->Resume();
    ASSERT_TRUE(rig.handler.WaitForBreaks(3));
    EXPECT_EQ(rig.handler.Reasons().back(), 9);
    EXPECT_EQ(rig.Registers().pc, program::kIOWrite);
    EXPECT_EQ(rig.VideoPage(), 2);                 // the read ran once resumed ...
    EXPECT_EQ(rig.handler.fetchesAsked.load(), 1); // ... without being checked again
    EXPECT_EQ(rig.Peek(program::kIODone), 0);

    rig.inspector->Resume();
    EXPECT_TRUE(rig.WaitFor([&] { return rig.Peek(program::kIODone) == 1; }));
    EXPECT_EQ(rig.VideoPage(), 1);
    EXPECT_EQ(rig.handler.putsAsked.load(), 1);
    // Leaves time for an access run twice to show itself, as a fourth break or as a changed
    // kIODone.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(rig.handler.Reasons().size(), 3u);
    EXPECT_EQ(rig.Peek(program::kIODone), 1);
}

TEST(AIIInspectorThreads, DeletingTheInspectorInAnIOBreakRunsTheAccessAndGoesOn)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.StartProgram();
    rig.handler.watchRead = 0xC055;
    rig.Poke(program::kIOFlag, 1);
    ASSERT_TRUE(rig.handler.WaitForBreaks(2));
    ASSERT_EQ(rig.handler.Reasons().back(), 8);
    // The processor stands in the middle of an instruction here, before its read. Destroying the
    // inspector has to let that read finish and set the machine going.
    rig.inspector.reset();
    AIIComputerImpl& computer = rig.Computer();
    // The inspector is gone, so Peek would go through a null pointer. The byte is read from the
    // page dispatcher instead, under the machine lock because the processor is running.
    const auto ioDone = [&] {
        std::lock_guard<AIIMachineLock> lock(computer.GetMachineLock());
        uint8_t value = 0;
        computer.GetPageDispatcher().Read(program::kIODone, value);
        return value;
    };
    EXPECT_TRUE(rig.WaitFor([&] { return ioDone() == 1; }));
    // Still one question: the held access was completed without asking the handler again.
    EXPECT_EQ(rig.handler.fetchesAsked.load(), 1);
    const uint64_t cycles = rig.Cycles();
    // Ten thousand further cycles show a machine that runs on, not one that only finished the
    // interrupted instruction.
    EXPECT_TRUE(rig.WaitFor([&] { return rig.Cycles() > cycles + 10000; }));
}

TEST(AIIInspectorThreads, AThrowingHandlerLeavesTheMachineRunning)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.StartProgram();
    rig.handler.throwOnBreak = true;

    rig.inspector->Break();
    // The stop in StartProgram, made before throwing was switched on, and the refused one. A
    // refused break is counted but doesn't hold the machine.
    EXPECT_EQ(rig.handler.Reasons().size(), 2u);
    EXPECT_FALSE(rig.inspector->IsInBreak());
    uint64_t cycles = rig.Cycles();
    EXPECT_TRUE(rig.WaitFor([&] { return rig.Cycles() > cycles + 10000; }));

    rig.handler.breakAt = program::kCount; // asked on every pass, refused every time
    // Two breaks are on record, so this waits for the breakpoint to be hit and refused on three
    // more passes.
    ASSERT_TRUE(rig.handler.WaitForBreaks(5));
    EXPECT_FALSE(rig.inspector->IsInBreak());
    cycles = rig.Cycles();
    EXPECT_TRUE(rig.WaitFor([&] { return rig.Cycles() > cycles + 10000; }));
    rig.handler.breakAt = -1;
}

TEST(AIIInspectorThreads, TrailHoldsTheLastInstructionsWithTheirRegistersAfterThem)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.handler.trailSize = 5;
    // Trail and breakpoint are set before the program starts, so the very first pass is caught. On
    // a later pass X and Y would already hold $22 and $33 and the first rows would not match.
    rig.handler.breakAt = program::kCount;
    rig.StartProgram();
    ASSERT_TRUE(rig.handler.WaitForBreaks(2));
    ASSERT_EQ(rig.inspector->GetTrailLength(), 5u);

    struct Expected {
        uint16_t pc;
        // Three bytes are kept from PC on, whatever the length of the instruction. The one at
        // $080E is a single byte, so its row runs on into the bytes of the next.
        uint8_t bytes[3];
        // The values after the instruction has run. The row at $080E sets the carry, turning P
        // from $24 to $25; the next row uses it up in the sum and P is $24 again.
        uint8_t a, x, y, p;
    };
    // The first pass: X and Y still hold the zeros the test started with.
    const Expected expected[] = {
        {0x0808, {0xA9, 0x11, 0xA2}, 0x11, 0x00, 0x00, 0x24},
        {0x080A, {0xA2, 0x22, 0xA0}, 0x11, 0x22, 0x00, 0x24},
        {0x080C, {0xA0, 0x33, 0x38}, 0x11, 0x22, 0x33, 0x24},
        {0x080E, {0x38, 0x69, 0x01}, 0x11, 0x22, 0x33, 0x25},
        {0x080F, {0x69, 0x01, 0xE6}, 0x13, 0x22, 0x33, 0x24},
    };
    for (unsigned i = 0; i < 5; ++i) {
        const AIITrailEntry entry = rig.inspector->GetTrailEntry(i);
        const Expected& e = expected[i];
        EXPECT_EQ(entry.pc, e.pc) << i;
        EXPECT_EQ(entry.bytes[0], e.bytes[0]) << i;
        EXPECT_EQ(entry.bytes[1], e.bytes[1]) << i;
        EXPECT_EQ(entry.bytes[2], e.bytes[2]) << i;
        EXPECT_EQ(entry.a, e.a) << i;
        EXPECT_EQ(entry.x, e.x) << i;
        EXPECT_EQ(entry.y, e.y) << i;
        EXPECT_EQ(entry.p, e.p) << i;
        EXPECT_EQ(entry.s, 0xFF) << i;
        if (i > 0) {
            // Each of these five instructions takes two cycles on a 6502, so neighbouring entries
            // lie exactly two apart.
            EXPECT_EQ(entry.cycleCount, rig.inspector->GetTrailEntry(i - 1).cycleCount + 2) << i;
        }
    }
    EXPECT_EQ(rig.inspector->GetTrailEntry(5).pc, 0); // past the end: an empty entry

    rig.inspector->ClearTrail();
    EXPECT_EQ(rig.inspector->GetTrailLength(), 0u);
    rig.handler.breakAt = -1;
    rig.inspector->Resume();
    EXPECT_EQ(rig.inspector->GetTrailLength(), 0u); // only in a break
}

TEST(AIIInspectorThreads, ARequestedBreakRecordsEveryInstructionOnce)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.handler.trailSize = 64;
    rig.StartProgram();
    ASSERT_TRUE(rig.WaitFor([&] { return rig.Peek(program::kCountVar) >= 2; }));
    rig.Stop();
    const AIIInspectorRegisters stopped = rig.Registers();
    ASSERT_GT(rig.inspector->GetTrailLength(), 0u);
    // The instruction at PC has not run, so it is not in the trail yet.
    const AIITrailEntry last = rig.inspector->GetTrailEntry(rig.inspector->GetTrailLength() - 1);
    EXPECT_LT(last.cycleCount, stopped.cycleCount);

    // Puts a breakpoint on the instruction the machine stands at, so the run goes round to the
    // same place and the trail spans the resume.
    rig.handler.breakAt = stopped.pc;
    rig.inspector->Resume();
    ASSERT_TRUE(rig.handler.WaitForBreaks(3));
    const unsigned length = rig.inspector->GetTrailLength();
    // The trail is full by now and holds no more than the 64 entries the handler asked for.
    ASSERT_EQ(length, 64u);
    // An instruction written down both at the break and at the resume would give two entries with
    // the same cycle count, so the counts must rise strictly.
    for (unsigned i = 1; i < length; ++i)
        EXPECT_GT(rig.inspector->GetTrailEntry(i).cycleCount, rig.inspector->GetTrailEntry(i - 1).cycleCount) << i;
    rig.handler.breakAt = -1;
    rig.inspector->Resume();
}

TEST(AIIInspectorThreads, OneHandlerAtATimeAndDeletionEndsTheBreak)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    // Declared before the inspector that will use it, so it is destroyed after that one.
    TestHandler second;
    // Refused while the rig's inspector exists, though the handler is a different one; a null
    // handler is refused as well.
    EXPECT_EQ(rig.machine->Computer().CreateInspector(&second), nullptr);
    EXPECT_EQ(rig.machine->Computer().CreateInspector(nullptr), nullptr);
    rig.Stop();
    const uint64_t cycles = rig.Cycles();
    // Deleted in a break without a Resume: the machine must start again by itself, and the place
    // becomes free for the second handler.
    rig.inspector.reset();
    EXPECT_TRUE(rig.WaitFor([&] { return rig.Cycles() > cycles + 10000; }));
    std::unique_ptr<AIIInspector> again(rig.machine->Computer().CreateInspector(&second));
    EXPECT_TRUE(again);
    EXPECT_FALSE(again->IsInBreak());
}

// ---- registers and memory of a stopped machine ----------------------------------------

TEST(AIIInspector, RegistersGoInAndOutWithTheStackInPageOne)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.Stop();
    AIIInspectorRegisters in;
    in.a = 0x12;
    in.x = 0x34;
    in.y = 0x56;
    in.s = 0xF0;
    in.p = 0xFF; // bit 5 is no flag
    in.pc = 0x1234;
    rig.inspector->SetRegisters(in);
    // The core keeps the stack pointer as a full address in page one, so $F0 is stored as $01F0.
    // Reading the registers gives back the low byte alone.
    EXPECT_EQ(rig.Computer().GetProcessor()->GetCore().mS, 0x01F0);
    const AIIInspectorRegisters out = rig.Registers();
    EXPECT_EQ(out.a, 0x12);
    EXPECT_EQ(out.x, 0x34);
    EXPECT_EQ(out.y, 0x56);
    EXPECT_EQ(out.s, 0xF0);
    EXPECT_EQ(out.p, 0xFF);
    EXPECT_EQ(out.pc, 0x1234);
    in.p = 0x00;
    rig.inspector->SetRegisters(in);
    // Bit 5 always reads as set: $00 goes in and $20 comes out.
    EXPECT_EQ(rig.Registers().p, 0x20);
    EXPECT_EQ(rig.inspector->GetProcessorType(), 0); // the II Plus has an NMOS 6502
    EXPECT_EQ(rig.inspector->GetComputerType(), 1);

    // One byte and one kind for each of the 256 addresses of the stack page.
    uint8_t bytes[256];
    uint8_t kinds[256];
    EXPECT_TRUE(rig.inspector->GetStackPage(bytes, kinds));
    rig.inspector->Resume();
    EXPECT_FALSE(rig.inspector->GetStackPage(bytes, kinds)); // only in a break
}

TEST(AIIInspector, ReadMemoryStopsAtTheEndAndTouchesNoSwitch)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.Stop();
    AIIComputerImpl& computer = rig.Computer();

    uint8_t buffer[256] = {};
    // Sixteen bytes from $FFF8 would pass the end of memory. Only $FFF8 to $FFFF are read, which
    // makes 8, and nothing wraps round to $0000.
    EXPECT_EQ(rig.inspector->ReadMemory(buffer, 0xFFF8, 16), 8u);
    const std::vector<uint8_t> rom = ReadFile(computer.GetROMPath());
    // An image of 12288 bytes fills $D000 to $FFFF, so its last 8 bytes are the ones at $FFF8.
    ASSERT_EQ(rom.size(), 12288u);
    EXPECT_TRUE(std::equal(buffer, buffer + 8, rom.end() - 8)); // the vectors, from the ROM
    EXPECT_EQ(rig.inspector->ReadMemory(buffer, 0x1000, 0), 0u);

    // A key waits in the keyboard latch; reading the soft switches leaves it there.
    ASSERT_TRUE(computer.GetKeyboardFeed()->EnterCharacter('A'));
    // Filled with another value first, so the zeros checked below must have been written by the
    // call.
    std::fill(std::begin(buffer), std::end(buffer), 0x55);
    EXPECT_EQ(rig.inspector->ReadMemory(buffer, 0xC000, 256), 256u);
    EXPECT_TRUE(std::all_of(std::begin(buffer), std::end(buffer), [](uint8_t b) { return b == 0; }));

    // $CFFF would release the expansion ROM: it reads $FF and releases nothing.
    AIIPageDispatcher& pages = computer.GetPageDispatcher();
    AIIAddressbusObserver* rom_part = pages.GetPart(AIIPartROM);
    {
        std::lock_guard<AIIMachineLock> lock(computer.GetMachineLock());
        // Gives the expansion area an owner, so that a release through $CFFF would show as a
        // change. The lock is let go at the end of this scope, before ReadMemory is called.
        pages.SetExpansionROMOwner(rom_part);
    }
    EXPECT_EQ(rig.inspector->ReadMemory(buffer, 0xCF00, 256), 256u);
    // The read starts at $CF00, so index 255 is $CFFF.
    EXPECT_EQ(buffer[255], 0xFF);
    // Held to the end of the test. It is declared after rig and so released before the machine is
    // taken down.
    std::lock_guard<AIIMachineLock> lock(computer.GetMachineLock());
    EXPECT_EQ(pages.GetExpansionROMOwner(), rom_part);
    uint8_t key = 0;
    // A read through the dispatcher reaches the real switch. 'A' is $41, and with bit 7 set for a
    // waiting key it reads $C1.
    pages.Read(0xC000, key);
    EXPECT_EQ(key, 'A' | 0x80);
}

TEST(AIIInspector, SearchMemoryFindsPatternsWithoutWrapping)
{
    Rig rig; // the II Plus keeps its language card in slot 0
    ASSERT_TRUE(rig.inspector);
    rig.Stop();
    MemoryBankConfiguration banks = rig.Current();
    // Selects the RAM of the language card, since $FFFE could not be written while ROM is mapped
    // there.
    banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardSlot;
    banks.mLCSlotNo = 0;
    const uint8_t top[2] = {0xAB, 0x5A};
    rig.inspector->WriteBankedMemory(top, 0xFFFE, 2, banks);
    // With $5A at $FFFF and $CD at $0000, the pair $5A $CD exists only for a search that wraps.
    // The third case looks for exactly that pair.
    const uint8_t bottom = 0xCD;
    rig.inspector->WriteBankedMemory(&bottom, 0x0000, 1, banks);

    struct Case {
        std::vector<uint8_t> pattern;
        uint16_t from;
        bool found;
        // Where the address ends up. When nothing is found it keeps its starting value, so these
        // rows repeat from.
        uint16_t at;
    };
    const Case cases[] = {
        {{0xAB, 0x5A}, 0xF000, true, 0xFFFE},
        {{0x5A}, 0xFFFF, true, 0xFFFF},
        {{0x5A, 0xCD}, 0xF000, false, 0xF000}, // only across $FFFF and $0000
        {{0xAB, 0x5A}, 0xFFFF, false, 0xFFFF}, // the window would pass $FFFF
        {{}, 0x0000, false, 0x0000},
    };
    for (const Case& c : cases) {
        // Goes in as the start of the search and comes out as the place of the match.
        uint16_t address = c.from;
        EXPECT_EQ(rig.inspector->SearchMemory(c.pattern.data(), static_cast<unsigned>(c.pattern.size()), &address,
                                              banks),
                  c.found)
            << std::hex << c.from;
        EXPECT_EQ(address, c.at) << std::hex << c.from;
    }
    rig.inspector->Resume();
    uint16_t address = 0xF000;
    EXPECT_FALSE(rig.inspector->SearchMemory(top, 2, &address, banks)); // only in a break
}

TEST(AIIInspector, EqualSelectionsShareOnePageTableUntilResumeOrRestore)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    rig.Stop();
    const MemoryBankConfiguration banks = rig.Current();
    uint8_t buffer[4];
    rig.inspector->ReadBankedMemory(buffer, 0x0300, 4, banks);
    rig.inspector->ReadBankedMemory(buffer, 0xD000, 4, banks);
    // One build serves both $0300 and $D000, so a table covers the whole address space and not
    // just the area first read.
    EXPECT_EQ(rig.Impl().GetPageTableBuildCount(), 1);
    MemoryBankConfiguration other = banks;
    // A single changed field is enough to make it another selection, even though $0300 doesn't
    // depend on the slot space.
    other.mSlotSpace = !other.mSlotSpace;
    rig.inspector->ReadBankedMemory(buffer, 0x0300, 4, other);
    EXPECT_EQ(rig.Impl().GetPageTableBuildCount(), 2);
    rig.inspector->Resume();
    rig.inspector->ReadBankedMemory(buffer, 0x0300, 4, other);
    // The selection is the same as before the resume, yet the table is built again: resuming
    // discards it, because the machine may change its memory layout while it runs.
    EXPECT_EQ(rig.Impl().GetPageTableBuildCount(), 3);

    AIIStream state;
    rig.machine->Computer().Serialize(state);
    const std::vector<uint8_t> bytes = state.GetContents();
    AIIStream restore(bytes.data(), static_cast<int>(bytes.size()));
    rig.machine->Computer().Deserialize(restore);
    rig.inspector->ReadBankedMemory(buffer, 0x0300, 4, other);
    // Restoring a state discards the table as well, again with an unchanged selection.
    EXPECT_EQ(rig.Impl().GetPageTableBuildCount(), 4);
}

TEST(AIIInspector, IIPlusBankCountsAndVideoState)
{
    Rig rig;
    ASSERT_TRUE(rig.inspector);
    int mainKB = 0;
    int extraKB = 0;
    rig.inspector->GetMemoryBankCounts(&mainKB, &extraKB);
    EXPECT_EQ(mainKB, 48);
    EXPECT_EQ(extraKB, 16); // the language card in slot 0
    EXPECT_EQ(rig.inspector->GetSlotCardType(0), 3);
    // Slot 6 is empty in this machine. Slot numbers out of range, 8 and -5, give the same 0 and no
    // error.
    EXPECT_EQ(rig.inspector->GetSlotCardType(6), 0);
    EXPECT_EQ(rig.inspector->GetSlotCardType(8), 0);
    EXPECT_EQ(rig.inspector->GetSlotCardType(-5), 0);

    VideoSettings settings;
    rig.inspector->GetVideoState(&settings);
    EXPECT_EQ(settings.mode, 0); // the fallback ROM shows text page 1
    EXPECT_EQ(settings.page, 1u);
    EXPECT_FALSE(settings.columns80);

    // The text screen rendered on a renderer of the inspector's own: the fallback ROM's
    // message lights pixels; a page of spaces in lores is black.
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    std::unique_ptr<AIIVideoInfo> frame = rig.inspector->RenderScreen(
        settings, false, 0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0, AIIRGBValue{});
    ASSERT_TRUE(frame);
    const uint8_t* pixels = frame->GetPixels();
    const auto lit = [](const uint8_t* p) {
        // Four bytes to a pixel. The fourth is left out of the test, so a black picture doesn't
        // count as lit whatever that byte holds.
        for (int i = 0; i < AIIVideoInfo::kBufferSize; i += 4)
            if (p[i] || p[i + 1] || p[i + 2])
                return true;
        return false;
    };
    EXPECT_TRUE(lit(pixels));
}

// ---- banked memory of a IIe ---------------------------------------------------------------

namespace {

Options IIeOptions(const std::filesystem::path& rom)
{
    Options options;
    // Model 2 is the IIe; the default options used by the other tests give a II Plus.
    options.model = 2;
    options.rom = rom.string();
    return options;
}

} // namespace

TEST(AIIInspector, IIeBankedWritesReachTheBanksTheSelectionNames)
{
    QUENBY_REQUIRE_FIXTURE(romPath, "roms/apple2e-enhanced.rom");
    Rig rig(IIeOptions(romPath));
    ASSERT_TRUE(rig.inspector);
    rig.Stop();
    auto* memory = dynamic_cast<AIIeRamMemory*>(rig.Computer().GetMemory());
    ASSERT_NE(memory, nullptr);
    // The main bank and one auxiliary bank, which the 64 KB and 64 KB below agree with. The cases
    // name them 0 and 1.
    ASSERT_EQ(memory->GetBankCount(), 2);
    int mainKB = 0;
    int extraKB = 0;
    rig.inspector->GetMemoryBankCounts(&mainKB, &extraKB);
    EXPECT_EQ(mainKB, 64);
    EXPECT_EQ(extraKB, 64);

    // Where each address lands, as the IIe memory itself lays its banks out (bank 1 of
    // the language card's $D000 area lies 4 KB below $D000).
    struct Case {
        const char* name;
        uint16_t address;
        void (*select)(MemoryBankConfiguration&);
        // Bank and offset inside the IIe memory. For example, $D010 in language card bank 1 lies
        // at $D010 - $1000 = $C010.
        int bank;
        uint32_t offset;
    };
    using C = MemoryBankConfiguration;
    // The case at $07FF sets only the main memory bank to 1 and still expects bank 0: the text
    // page follows its own field, not that of the memory around it.
    const Case cases[] = {
        {"zero page, aux", 0x0080, [](C& c) { c.mZPBank = 1; }, 1, 0x0080},
        {"stack, main", 0x01F0, [](C& c) { c.mZPBank = 0; }, 0, 0x01F0},
        {"main memory, aux", 0x0300, [](C& c) { c.mMainMemoryBank = 1; }, 1, 0x0300},
        {"text page, aux", 0x0400, [](C& c) { c.mVideoTextBank = 1; }, 1, 0x0400},
        {"text page, main", 0x07FF, [](C& c) { c.mMainMemoryBank = 1; }, 0, 0x07FF},
        {"hires page, aux", 0x2000, [](C& c) { c.mVideoHiResBank = 1; }, 1, 0x2000},
        {"above hires, aux", 0x4000, [](C& c) { c.mMainMemoryBank = 1; }, 1, 0x4000},
        {"LC bank 2, main",
         0xD000,
         [](C& c) {
             c.mLanguageCardLocation = C::kLanguageCardIIeRAM;
             c.mLanguageCardBank2 = true;
         },
         0, 0xD000},
        {"LC bank 1, main",
         0xD010,
         [](C& c) {
             c.mLanguageCardLocation = C::kLanguageCardIIeRAM;
             c.mLanguageCardBank2 = false;
         },
         0, 0xC010},
        {"LC bank 1, aux",
         0xDFFF,
         [](C& c) {
             c.mLanguageCardLocation = C::kLanguageCardIIeRAM;
             // The language card has no bank field of its own. The zero page's field chooses
             // between main and auxiliary RAM for it too, as ALTZP does on a IIe.
             c.mZPBank = 1;
             c.mLanguageCardBank2 = false;
         },
         1, 0xCFFF},
        {"LC $E000, aux",
         0xE123,
         [](C& c) {
             c.mLanguageCardLocation = C::kLanguageCardIIeRAM;
             c.mZPBank = 1;
         },
         1, 0xE123},
    };
    uint8_t value = 0x40;
    for (const Case& c : cases) {
        MemoryBankConfiguration banks;
        banks.mSlotSpace = false;
        c.select(banks);
        // Each case writes a value of its own, $41 up to $4B, so a byte left by an earlier case
        // can't pass for this one.
        ++value;
        rig.inspector->WriteBankedMemory(&value, c.address, 1, banks);
        // Looks into the memory directly, so a wrong mapping shared by the inspector's write and
        // read would still be found. Offset $C010 is byte $10 of page $C0.
        const uint8_t* page = memory->GetBankPagePointer(c.bank, static_cast<int>(c.offset >> 8), nullptr);
        ASSERT_NE(page, nullptr) << c.name;
        EXPECT_EQ(page[c.offset & 0xFF], value) << c.name;
        uint8_t back = 0;
        EXPECT_EQ(rig.inspector->ReadBankedMemory(&back, c.address, 1, banks), 1u) << c.name;
        EXPECT_EQ(back, value) << c.name;
        // The other bank at that address did not change.
        MemoryBankConfiguration otherBank = banks;
        // Flips all four bank fields, so that the one that governs this address is among them. The
        // choice of language card bank stays as it was.
        for (uint32_t* b : {&otherBank.mZPBank, &otherBank.mMainMemoryBank, &otherBank.mVideoTextBank,
                            &otherBank.mVideoHiResBank})
            *b = *b ? 0 : 1;
        rig.inspector->ReadBankedMemory(&back, c.address, 1, otherBank);
        EXPECT_NE(back, value) << c.name;
    }
}

TEST(AIIInspector, IIeROMPagesReadTheImageAndWritesToThemOrToNothingAreDropped)
{
    QUENBY_REQUIRE_FIXTURE(romPath, "roms/apple2e-enhanced.rom");
    Rig rig(IIeOptions(romPath));
    ASSERT_TRUE(rig.inspector);
    rig.Stop();
    const std::vector<uint8_t> rom = ReadFile(romPath.string());
    ASSERT_EQ(rom.size(), 16384u);

    MemoryBankConfiguration banks;
    banks.mSlotSpace = false;
    banks.mC3SlotSpace = false;
    // -1 selects the machine's own ROM at $C800. 0, used by a case further down, selects no
    // expansion ROM at all.
    banks.mExpansionROMSlot = -1;
    banks.mLanguageCardLocation = MemoryBankConfiguration::kLanguageCardROM;
    AIIPageDispatcher& pages = rig.Computer().GetPageDispatcher();
    const AIIAddressbusObserver* owner = pages.GetExpansionROMOwner();
    std::vector<uint8_t> before(0x10000);
    // Asks for twice the address space while the buffer holds only 64 KB: the read has to stop at
    // $FFFF, and the returned count says so.
    ASSERT_EQ(rig.inspector->ReadBankedMemory(before.data(), 0, 0x20000, banks), 0x10000u);
    EXPECT_EQ(pages.GetExpansionROMOwner(), owner); // $C3xx and $CFFF were read without effect
    // The 16 KB image fills $C000 to $FFFF, so $C100 is at offset $100. Its first page stays
    // hidden behind the soft switches, which read as zero here.
    EXPECT_TRUE(std::equal(before.begin() + 0xC100, before.end(), rom.begin() + 0x100));
    EXPECT_TRUE(std::all_of(before.begin() + 0xC000, before.begin() + 0xC100, [](uint8_t b) { return b == 0; }));

    // Writes at ROM, at the soft switches, at empty slots, at an unowned $C800 area and at
    // banks that are not installed change nothing anywhere.
    struct Case {
        const char* name;
        uint16_t address;
        unsigned count;
        void (*select)(MemoryBankConfiguration&);
    };
    using C = MemoryBankConfiguration;
    const Case cases[] = {
        {"machine ROM $C100-$FFFF", 0xC100, 0x3F00, [](C&) {}},
        {"soft switches", 0xC000, 0x100, [](C&) {}},
        {"empty slots", 0xC100, 0x700, [](C& c) { c.mSlotSpace = c.mC3SlotSpace = true; }},
        {"no expansion ROM", 0xC800, 0x800, [](C& c) { c.mExpansionROMSlot = 0; }},
        {"a RAM card in an empty slot", 0xD000, 0x3000,
         [](C& c) {
             c.mLanguageCardLocation = C::kLanguageCardSlot;
             c.mLCSlotNo = 4;
         }},
        {"an auxiliary bank not installed", 0x0000, 0xC000,
         [](C& c) { c.mZPBank = c.mMainMemoryBank = c.mVideoTextBank = c.mVideoHiResBank = 5; }},
    };
    const std::vector<uint8_t> junk(0x10000, 0xA5);
    for (const Case& c : cases) {
        // Each case starts from the ROM selection and changes only the fields it names.
        MemoryBankConfiguration target = banks;
        c.select(target);
        rig.inspector->WriteBankedMemory(junk.data(), c.address, c.count, target);
        std::vector<uint8_t> sourceless(c.count);
        rig.inspector->ReadBankedMemory(sourceless.data(), c.address, c.count, target);
        // Picks the cases whose addresses have nothing behind them. The ROM case also starts at
        // $C100, so the count of $700 is what tells the empty slots from it; the ROM case reads
        // its image and not zeros.
        if (c.address < 0xC100 || c.count == 0x700 || c.address == 0xC800 || c.address == 0xD000) {
            EXPECT_TRUE(std::all_of(sourceless.begin(), sourceless.end(), [](uint8_t b) { return b == 0; })) << c.name;
        }
        std::vector<uint8_t> after(0x10000);
        // Read through the starting selection and not the case's own, so a write that strayed into
        // main RAM or ROM shows up against the first dump.
        rig.inspector->ReadBankedMemory(after.data(), 0, 0x10000, banks);
        EXPECT_TRUE(after == before) << c.name;
    }
    // The same nothing shows at every sourceless page after all those writes.
    MemoryBankConfiguration empty = banks;
    empty.mSlotSpace = true;
    empty.mExpansionROMSlot = 0;
    uint8_t page[256];
    rig.inspector->ReadBankedMemory(page, 0xC600, 256, empty);
    EXPECT_TRUE(std::all_of(std::begin(page), std::end(page), [](uint8_t b) { return b == 0; }));
}

TEST(AIIInspector, IIeCurrentSelectionFollowsTheSwitches)
{
    QUENBY_REQUIRE_FIXTURE(romPath, "roms/apple2e-enhanced.rom");
    Rig rig(IIeOptions(romPath));
    ASSERT_TRUE(rig.inspector);
    rig.Stop();
    AIIComputerImpl& computer = rig.Computer();
    AIIPageDispatcher& pages = computer.GetPageDispatcher();
    // Makes a real access through the dispatcher, so the switch takes effect. The direction
    // matters: at $C000 a write turns 80STORE off, while a read fetches the key.
    const auto touch = [&](uint16_t address, bool write) {
        std::lock_guard<AIIMachineLock> lock(computer.GetMachineLock());
        uint8_t value = 0;
        if (write)
            pages.Write(address, 0);
        else
            pages.Read(address, value);
    };
    using C = MemoryBankConfiguration;
    struct Step {
        const char* name;
        uint16_t address;
        bool write;
        void (*expect)(C&);
    };
    // Each step adds its switch to those before it; expect changes the expected selection.
    const Step steps[] = {
        {"reset state", 0xC000, true, [](C&) {}},
        {"ALTZP on", 0xC009, true, [](C& c) { c.mZPBank = 1; }},
        {"RAMRD on", 0xC003, true, [](C& c) { c.mMainMemoryBank = c.mVideoTextBank = c.mVideoHiResBank = 1; }},
        {"80STORE on, page 1", 0xC001, true, [](C& c) { c.mVideoTextBank = 0; }},
        {"HIRES on", 0xC057, false, [](C& c) { c.mVideoHiResBank = 0; }},
        {"PAGE2 on", 0xC055, false, [](C& c) { c.mVideoTextBank = c.mVideoHiResBank = 1; }},
        {"SLOTC3ROM on", 0xC00B, true, [](C& c) { c.mC3SlotSpace = true; }},
        {"LC bank 1 RAM read", 0xC088, false,
         [](C& c) {
             c.mLanguageCardLocation = C::kLanguageCardIIeRAM;
             c.mLanguageCardBank2 = false;
         }},
        {"LC bank 2 RAM read", 0xC080, false, [](C& c) { c.mLanguageCardBank2 = true; }},
        {"INTCXROM on", 0xC007, true,
         [](C& c) {
             // INTCXROM lays the internal ROM over the whole slot area, so both slot flags fall,
             // the one SLOTC3ROM had just set included, and the expansion area turns to -1.
             c.mSlotSpace = c.mC3SlotSpace = false;
             c.mExpansionROMSlot = -1;
         }},
        {"LC ROM read", 0xC082, false,
         [](C& c) {
             c.mLanguageCardLocation = C::kLanguageCardROM;
             // Expected false although $C080 had chosen bank 2 before: the selection doesn't
             // report a RAM bank while ROM is read.
             c.mLanguageCardBank2 = false;
         }},
    };
    // The four bank fields are not set here: their defaults must already mean main memory for the
    // first step to match.
    C expected;
    expected.mSlotSpace = true;
    expected.mC3SlotSpace = false; // SLOTC3ROM off below: the internal ROM at $C3
    expected.mExpansionROMSlot = 0;
    expected.mLanguageCardLocation = C::kLanguageCardROM;
    expected.mLanguageCardBank2 = false;
    // The switches the ROM left on are put back first.
    for (uint16_t off : {0xC000, 0xC002, 0xC004, 0xC008, 0xC00A, 0xC006})
        touch(off, true);
    touch(0xC054, false);
    touch(0xC056, false);
    touch(0xC082, false);
    // A read of $CFFF releases the expansion ROM, which is why the expected slot starts at 0.
    touch(0xCFFF, false);
    // The expectations build up. RAMRD moves main, text and hires memory to bank 1; 80STORE takes
    // the text page back to 0, HIRES then does the same for the hires page, and PAGE2 sends both
    // to 1 again.
    for (const Step& step : steps) {
        touch(step.address, step.write);
        step.expect(expected);
        const C current = rig.Current();
        EXPECT_EQ(current.mZPBank, expected.mZPBank) << step.name;
        EXPECT_EQ(current.mVideoTextBank, expected.mVideoTextBank) << step.name;
        EXPECT_EQ(current.mVideoHiResBank, expected.mVideoHiResBank) << step.name;
        EXPECT_EQ(current.mMainMemoryBank, expected.mMainMemoryBank) << step.name;
        EXPECT_EQ(current.mSlotSpace, expected.mSlotSpace) << step.name;
        EXPECT_EQ(current.mC3SlotSpace, expected.mC3SlotSpace) << step.name;
        EXPECT_EQ(current.mExpansionROMSlot, expected.mExpansionROMSlot) << step.name;
        EXPECT_EQ(current.mLanguageCardLocation, expected.mLanguageCardLocation) << step.name;
        EXPECT_EQ(current.mLanguageCardBank2, expected.mLanguageCardBank2) << step.name;
        // The checks above name the field that differs; this one compares the two selections as a
        // whole.
        EXPECT_TRUE(current == expected) << step.name;
    }
}
