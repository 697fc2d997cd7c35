#include <gtest/gtest.h>

#include "tests/core/MachinePathRig.h"

namespace {

// A machine-path rig with a small program at $0300 and the IRQ vector at $8000 ($FFFE in
// the ROM part of the image).
std::unique_ptr<MachinePathRig> RigWithProgram(int32_t kind, std::initializer_list<uint8_t> program)
{
    auto image = std::make_unique<FlatTestBus>();
    image->Load(0x0300, program);
    image->Load(0x8000, {0x58, 0xEA, 0xEA}); // the handler: CLI, NOP, NOP
    image->Load(0xFFFC, {0x00, 0x03, 0x00, 0x80});
    auto rig = std::make_unique<MachinePathRig>(*image, kind);
    rig->cpu.Reset();
    return rig;
}

TEST(ProcessorMachineLines, IRQIsEdgeTriggeredAndKeptPendingWhileDisabled)
{
    auto rig = RigWithProgram(kKindNMOS6502, {0x78, 0x58, 0xEA});
    AII6502Processor::Core& cpu = rig->cpu.GetCore();
    AIIMachineLockGuard lock(&rig->host);
    EXPECT_EQ(cpu.mPC, 0x0300);
    cpu.ExecuteInstruction(); // SEI
    EXPECT_TRUE(rig->bus.SetIRQLine(0));
    EXPECT_TRUE(rig->bus.IsIRQPending());
    EXPECT_EQ(cpu.ExecuteInstruction(), 2 + 8); // CLI takes the pending IRQ at once
    EXPECT_EQ(cpu.mPC, 0x8000);
    EXPECT_FALSE(rig->bus.IsIRQPending());
    EXPECT_FALSE(rig->bus.SetIRQLine(0)); // still asserted: no change, nothing taken
    cpu.ExecuteInstruction();              // the handler's CLI with the line held
    EXPECT_EQ(cpu.mPC, 0x8001);
    uint8_t tags[256], bytes[256];
    ASSERT_TRUE(rig->ram.GetStackPage(bytes, tags));
    EXPECT_EQ(tags[0xFF], kStackTagIRQ);
    EXPECT_EQ(tags[0xFD], kStackTagStatus);
    EXPECT_EQ(bytes[0xFD] & 0x10, 0); // B clear in an interrupt's P
}

TEST(ProcessorMachineLines, MappedReadsLeaveTheirByteOnTheBus)
{
    auto rig = RigWithProgram(kKind65C02, {0xAD, 0x34, 0x12, 0xAD, 0x40, 0xC0});
    AII6502Processor::Core& cpu = rig->cpu.GetCore();
    AIIMachineLockGuard lock(&rig->host);
    rig->ram.Write(0x1234, 0x5A);
    cpu.ExecuteInstruction();
    EXPECT_EQ(rig->bus.GetLastDataByte(), 0x5A);
    cpu.ExecuteInstruction(); // LDA $C040: whatever page $C0 gives is on the bus afterwards
    EXPECT_EQ(rig->bus.GetLastDataByte(), cpu.mA);
}

// A keyboard whose read stands for a card that pauses the processor inside the access,
// while another thread restores a saved state: it sees the registers as they are inside the
// instruction, and sets the restored PC and Y.
class RestoringPart final : public AIIAddressbusObserver {
public:
    RestoringPart(IAIIMachine* machine, AII6502Processor::Core& core)
        : AIIAddressbusObserver(machine, AIIPartKeyboard), mCore(core) {}
    void Read(uint16_t, uint8_t& value) override
    {
        seenPC = mCore.mPC;
        mCore.mPC = 0x0320;
        mCore.mY = 0x42;
        value = 0x80;
    }
    void Write(uint16_t, uint8_t) override {}
    void Reset(int) override {}
    uint16_t seenPC = 0;

private:
    AII6502Processor::Core& mCore;
};

// Inside a run of instructions the core keeps PC to itself, except around an access that
// reaches a part: there the part sees the PC past the operand, and a PC set meanwhile is
// where the run goes on.
TEST(ProcessorMachineState, ARegisterStateSetInsideAPartAccessHoldsForTheRun)
{
    for (const int32_t kind : {kKindNMOS6502, kKind65C02}) {
        // LDA $C000; INX; INX; ... and at $0320 INY; JMP $0320.
        auto rig = RigWithProgram(kind, {0xAD, 0x00, 0xC0, 0xE8, 0xE8, 0xE8});
        rig->ram.WriteBlock(0x0320, 4, std::vector<uint8_t>{0xC8, 0x4C, 0x20, 0x03}.data(), -1);
        AII6502Processor::Core& cpu = rig->cpu.GetCore();
        RestoringPart part(&rig->host, cpu);
        rig->pages.AttachObserver(&part);
        AIIMachineLockGuard lock(&rig->host);
        cpu.ExecuteUntil(rig->clock.GetUnits() + 20 * 40);
        EXPECT_EQ(part.seenPC, 0x0303) << kind;
        EXPECT_EQ(cpu.mA, 0x80) << kind << ": the LDA ends with the byte read";
        EXPECT_EQ(cpu.mX, 0) << kind << ": nothing after the LDA ran";
        EXPECT_GT(cpu.mY, 0x42) << kind << ": the run went on at the restored PC";
        EXPECT_GE(cpu.mPC, 0x0320) << kind;
        EXPECT_LE(cpu.mPC, 0x0321) << kind;
    }
}

TEST(ProcessorMachineState, ProcessorStateRoundTrip)
{
    auto rig = RigWithProgram(kKind65C02, {0xA9, 0x42});
    {
        AIIMachineLockGuard lock(&rig->host);
        rig->cpu.GetCore().ExecuteInstruction();
    }
    AIIStream out;
    rig->cpu.Serialize(out);
    const std::vector<uint8_t> bytes = out.GetContents();
    auto other = RigWithProgram(kKind65C02, {});
    AIIStream in(bytes.data(), int(bytes.size()));
    other->cpu.Deserialize(in);
    EXPECT_EQ(other->cpu.GetCore().mA, 0x42);
    EXPECT_EQ(other->cpu.GetCore().mPC, 0x0302);
    EXPECT_EQ(in.GetRemaining(), 0);
}

// The machine's processor on its own thread: reset from the vector, runs, and a RESET
// (level 0 then 1, machine lock held) restarts it from the vector.
TEST(ProcessorMachineThreads, RunsOnItsThreadAndRestartsOnReset)
{
    auto rig = RigWithProgram(kKindNMOS6502, {0xE8, 0x4C, 0x00, 0x03}); // INX; JMP $0300
    rig->clock.SetFullSpeed(true);
    rig->cpu.Start();
    EXPECT_EQ(rig->host.running, &rig->cpu);
    for (int i = 0; i < 2000; ++i) {
        AIIMachineLockGuard lock(&rig->host);
        if (rig->clock.GetUnits() > 100000)
            break;
    }
    rig->host.Lock();
    rig->cpu.SetResetLevel(0);
    EXPECT_FALSE(rig->cpu.HasThread());
    rig->cpu.GetCore().mX = 0x77;
    rig->cpu.SetResetLevel(1);
    EXPECT_EQ(rig->cpu.GetCore().mX, 0); // the new thread reset the registers
    rig->host.Unlock();
    rig->cpu.Stop(false);
    EXPECT_EQ(rig->host.registered, 0);
}

} // namespace
