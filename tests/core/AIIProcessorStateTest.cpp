/*
 * Checks the saved state of the processor clock and the 6502 core. State is written to a byte
 * vector, read into a second object and compared, or first altered at a known offset to show that
 * the reader refuses it. The offsets rely on integers being stored high byte first, so a layout
 * change in either Serialize means revising them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "core/AII6502Core.h"
#include "core/AIIStream.h"
#include "tests/core/FlatTestBus.h"

namespace {

using ProcessorStateBytes = std::vector<uint8_t>;

ProcessorStateBytes ProcessorStateWritten(const std::function<void(AIIStream&)>& write)
{
    AIIStream stream;
    write(stream);
    return stream.GetContents();
}

// True only for a KXException with this context and code 1. A read that succeeds, or a KXException
// with other details, gives false; other exception types pass through and fail the test.
bool ThrowsPartError(const ProcessorStateBytes& bytes, const std::function<void(AIIStream&)>& read)
{
    AIIStream stream(bytes.data(), int(bytes.size()));
    try {
        read(stream);
    } catch (const KXException& e) {
        return std::string(e.GetContext()) == "AIIComputerPart" && e.GetCode() == 1;
    }
    return false;
}

TEST(ProcessorClockState, RoundTripAndVersionOne)
{
    AIIProcessorClock clock;
    clock.Reset();
    clock.Advance(123456);
    clock.EndOfSlice();
    clock.BeginPause();
    const ProcessorStateBytes state = ProcessorStateWritten([&](AIIStream& s) { clock.Serialize(s); });

    AIIProcessorClock restored;
    AIIStream in(state.data(), int(state.size()));
    restored.Deserialize(in);
    EXPECT_EQ(restored.GetUnits(), 123456u);
    EXPECT_EQ(restored.GetSliceEnd(), clock.GetSliceEnd());
    // Everything but the start time (bytes 12-19) and the pause start (68-75), the saving
    // run's host clock, which a restored clock takes anew.
    ProcessorStateBytes again = ProcessorStateWritten([&](AIIStream& s) { restored.Serialize(s); });
    // Must be an ASSERT: the copies below write at fixed offsets and would run past the end of a
    // shorter vector.
    ASSERT_EQ(again.size(), state.size());
    std::copy(state.begin() + 12, state.begin() + 20, again.begin() + 12);
    std::copy(state.begin() + 68, state.begin() + 76, again.begin() + 68);
    EXPECT_EQ(again, state);

    // Version 1 has no scan-line point: the same bytes without the last int64.
    ProcessorStateBytes v1(state.begin(), state.end() - 8);
    v1[11] = 1; // the clock's own version after the part header (int32 1, int32 21)
    AIIProcessorClock old;
    AIIStream oldIn(v1.data(), int(v1.size()));
    old.Deserialize(oldIn);
    EXPECT_EQ(old.GetUnits(), 123456u);
}

TEST(ProcessorClockState, RefusesUnknownVersionsAndFarSliceEnds)
{
    AIIProcessorClock clock;
    clock.Reset();
    ProcessorStateBytes state = ProcessorStateWritten([&](AIIStream& s) { clock.Serialize(s); });
    ProcessorStateBytes v3 = state;
    v3[11] = 3;
    AIIProcessorClock target;
    EXPECT_TRUE(ThrowsPartError(v3, [&](AIIStream& s) { target.Deserialize(s); }));
    ProcessorStateBytes far = state;
    // Skips the 12 header bytes, the start time and the units. 0x7F leaves the sign bit clear, so
    // the value is refused for its distance, not for being negative.
    far[12 + 8 + 8] = 0x7F; // slice end's high byte: centuries ahead
    EXPECT_TRUE(ThrowsPartError(far, [&](AIIStream& s) { target.Deserialize(s); }));
}

TEST(ProcessorRegisterState, RoundTripAndChecks)
{
    FlatTestBus bus;
    AIIProcessorClock clock;
    AII6502Core<FlatTestBus> cpu(kKind65C02, bus, clock, 40);
    // Each register gets a different value, so fields read back in the wrong order would show.
    cpu.mA = 0x12;
    cpu.mX = 0x34;
    cpu.mY = 0x56;
    cpu.mS = 0x01A0;
    cpu.mPC = 0xBEEF;
    cpu.SetP(0xC3);
    const ProcessorStateBytes state = ProcessorStateWritten([&](AIIStream& s) { cpu.Serialize(s); });

    AII6502Core<FlatTestBus> copy(kKind65C02, bus, clock, 40);
    AIIStream in(state.data(), int(state.size()));
    copy.Deserialize(in);
    EXPECT_EQ(copy.mA, 0x12);
    EXPECT_EQ(copy.mS, 0x01A0);
    EXPECT_EQ(copy.mPC, 0xBEEF);
    // 0xC3 reads back as 0xE3 because bit 5 of the status register is always set here: 0xC3 |
    // 0x20.
    EXPECT_EQ(copy.GetP(), 0xE3);

    // A state saved by a 65C02 must not load into a core of another kind.
    AII6502Core<FlatTestBus> nmos(kKindNMOS6502, bus, clock, 40);
    EXPECT_TRUE(ThrowsPartError(state, [&](AIIStream& s) { nmos.Deserialize(s); }));
    ProcessorStateBytes badStack = state;
    // S is the sixth int32, bytes 20 to 23, so byte 22 holds its page. The stack lies in $0100 to
    // $01FF, which makes page 2 invalid.
    badStack[4 * 5 + 2] = 0x02; // S = $02A0
    EXPECT_TRUE(ThrowsPartError(badStack, [&](AIIStream& s) { copy.Deserialize(s); }));
    ProcessorStateBytes badVersion = state;
    // Byte 3 is the low byte of the leading int32, the part's version.
    badVersion[3] = 2;
    EXPECT_TRUE(ThrowsPartError(badVersion, [&](AIIStream& s) { copy.Deserialize(s); }));
}

} // namespace
