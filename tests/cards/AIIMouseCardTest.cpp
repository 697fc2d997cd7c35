/*
 * Runs the mouse card's firmware on an emulated 6502 and compares what a program would see with
 * what the card's C++ side reports. Host input enters through calls such as SetPosition, MoveBy
 * and SetButton. The firmware entries then carry it into the slot's screen holes, the registers
 * and the input buffer, where the tests look. Vertical blanks are sent by hand through the bench's
 * dispatcher, so interrupt causes arise at known points. The later tests attach a recording host
 * mouse and move the card's saved state between benches.
 */
#include "cards/AIIMouseCard.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cards/IAIIMouse.h"
#include "core/AIIStream.h"
#include "core/AIIVBLDispatcher.h"
#include "core/KXException.h"
#include "tests/cards/CardTestBench.h"
#include "tests/support/Fixtures.h"

using quenby::test::CardTestBench;

namespace {

// Several tests spell out addresses such as $C400, $C405 and $C4AE, so changing this slot means
// changing those as well.
constexpr int kMouseCardSlot = 4;

// The entry table's positions (AppleMouse II User's Manual; Mouse Technical Note #5).
enum Entry { kSetMouse = 0, kServeMouse, kReadMouse, kClearMouse, kPosMouse, kClampMouse, kHomeMouse, kInitMouse };

// Stands in for the host's mouse and keeps the calls as text in order of arrival, so that a test
// can compare a whole conversation, including its sequence.
class RecordingMouse final : public IAIIMouse {
public:
    void SwitchMouseOn(bool on) override { calls.push_back(on ? "on" : "off"); }
    void SetMouseBounds(const int bounds[4]) override
    {
        // The order is minimum X, minimum Y, maximum X, maximum Y: clamping Y to 10 to 200 is
        // recorded as "bounds 0 10 1023 200".
        calls.push_back("bounds " + std::to_string(bounds[0]) + " " + std::to_string(bounds[1]) + " " +
                        std::to_string(bounds[2]) + " " + std::to_string(bounds[3]));
    }
    bool SetMousePosition(int x, int y) override
    {
        // Recorded before the answer is given, so a refused position shows up in the list too.
        calls.push_back("position " + std::to_string(x) + " " + std::to_string(y));
        return acceptPosition;
    }
    void SetRelativeMouseMode(bool relative) override { calls.push_back(relative ? "relative" : "absolute"); }
    void Serialize(AIIStream& stream) override { stream.WriteInt32(0x4D4F5553); }
    void Deserialize(AIIStream& stream) override
    {
        // The marker must be the next word in the stream. If the card wrote and read its fields
        // around the host mouse differently, another word would stand here and the restore would
        // throw.
        if (stream.ReadInt32() != 0x4D4F5553)
            throw KXException("RecordingMouse", 1);
    }

    bool acceptPosition = true;
    std::vector<std::string> calls;
};

// A mouse card in slot 4 of the bench, an RTS at $FF58 as in every monitor ROM, and a
// VBL dispatcher the test drives.
struct MouseBench {
    MouseBench() : vbl(&bench.machine), card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kMouseCardSlot)
    {
        bench.machine.vbl = &vbl;
        bench.dispatcher.AttachObserver(&card);
        bench.rom.bytes[0xFF58 - 0xD000] = 0x60;
        // JSR target at $0300, stop at $0303.
        bench.Poke(0x0300, 0x20);
    }

    uint16_t EntryAddress(Entry entry)
    {
        // The table holds low bytes within the slot's page. For kReadMouse, $C412 + 2 = $C414
        // holds $8E, which gives $C48E.
        return uint16_t(0xC000 + kMouseCardSlot * 0x100 + bench.Peek(uint16_t(0xC012 + kMouseCardSlot * 0x100 + entry)));
    }

    // Calls a firmware address with the registers given; returns false if it never returned.
    bool CallAt(uint16_t address, uint8_t a, uint8_t x, uint8_t y, bool carry = false, bool overflow = false)
    {
        // The operand of the JSR at $0300, low byte first as the 6502 expects.
        bench.Poke(0x0301, uint8_t(address));
        bench.Poke(0x0302, uint8_t(address >> 8));
        bench.cpu.mA = a;
        bench.cpu.mX = x;
        bench.cpu.mY = y;
        bench.cpu.mC = carry;
        bench.cpu.mV = overflow;
        bench.cpu.mS = 0x1F0;
        bench.cpu.mPC = 0x0300;
        // Reaching $0303 is not enough: JSR pushes two bytes and RTS pulls them, so firmware that
        // leaves the stack unbalanced fails here. The limit keeps code that never returns from
        // hanging the test.
        return bench.RunUntil(0x0303, 2000) && bench.cpu.mS == 0x1F0;
    }
    // An entry point as the firmware's users call it: X = $Cn, Y = $n0.
    bool Call(Entry entry, uint8_t a = 0)
    {
        return CallAt(EntryAddress(entry), a, uint8_t(0xC0 + kMouseCardSlot), uint8_t(kMouseCardSlot << 4));
    }
    // CallAt enters with carry clear unless told otherwise, so a carry found set after Call was
    // set by the firmware.
    bool Carry() const { return bench.cpu.mC; }

    // A screen hole is one byte per slot at base + slot: for slot 4, $0478 becomes $047C.
    uint8_t Hole(uint16_t base, int slot = kMouseCardSlot) { return bench.Peek(uint16_t(base + slot)); }
    void SetHole(uint16_t base, uint8_t value, int slot = kMouseCardSlot) { bench.Poke(uint16_t(base + slot), value); }
    // The cast to 16 bits restores the sign: high byte $FF and low byte $9C read as -100, not
    // 65436.
    int X() { return int16_t(Hole(0x0578) << 8 | Hole(0x0478)); }
    int Y() { return int16_t(Hole(0x05F8) << 8 | Hole(0x04F8)); }
    uint8_t Status() { return Hole(0x0778); }
    // Gives the card a host position. The tests call READMOUSE before they look for it in X() and
    // Y().
    void Feed(int x, int y) { card.SetPosition(x, y); }

    // Must stay the first member: the dispatcher and the card are built with addresses of its
    // parts, and members are destroyed in reverse order, so it also outlives them.
    CardTestBench bench;
    AIIVBLDispatcher vbl;
    AIIMouseCard card;
};

} // namespace

TEST(AIIMouseCard, CommittedFirmwareIsTheAssembly)
{
    const auto rom = AIIMouseCard::Firmware();
    ASSERT_EQ(rom.size(), 256u);
    const std::string assembled = QUENBY_ASSEMBLED_MOUSE_CARD;
    if (assembled.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the mouse firmware cannot be checked";
        GTEST_SKIP() << "ca65 is not installed";
    }
    std::ifstream in(assembled, std::ios::binary);
    const std::vector<uint8_t> built((std::istreambuf_iterator<char>(in)), {});
    // The form with both ends compares lengths as well, so a file that cannot be opened, read here
    // as no bytes, fails instead of matching.
    EXPECT_TRUE(std::equal(built.begin(), built.end(), rom.begin(), rom.end()))
        << "cards/AIIMouseCard.cpp is out of date with " << assembled;
}

TEST(AIIMouseCard, FirmwareCarriesTheIdentificationAndEntryTable)
{
    // The bytes programs look for, and the entry table, as the mouse card's documentation
    // lists them.
    struct Byte {
        int offset;
        uint8_t value;
    };
    // Offsets $12 to $19 are the bytes EntryAddress reads, in the order of Entry, so a wrong value
    // there would also send the other tests to a wrong address.
    const Byte fixed[] = {
        {0x00, 0x2C}, {0x01, 0x58}, {0x02, 0xFF}, {0x03, 0x70}, {0x04, 0x1B}, {0x05, 0x38}, {0x06, 0x90},
        {0x07, 0x18}, {0x08, 0xB8}, {0x09, 0x50}, {0x0A, 0x15}, {0x0B, 0x01}, {0x0C, 0x20}, {0x0D, 0xAE},
        {0x0E, 0xAE}, {0x0F, 0xAE}, {0x10, 0xAE}, {0x11, 0x00}, {0x12, 0x6D}, {0x13, 0x75}, {0x14, 0x8E},
        {0x15, 0x9F}, {0x16, 0xA4}, {0x17, 0x86}, {0x18, 0xA9}, {0x19, 0x97}, {0x1A, 0xAE}, {0x1B, 0xAE},
        {0x1C, 0xAE}, {0x1D, 0xAE}, {0x1E, 0xAE}, {0x1F, 0xAE}, {0xFB, 0xD6}, {0xFF, 0x01},
    };
    const auto rom = AIIMouseCard::Firmware();
    for (const Byte& b : fixed)
        EXPECT_EQ(rom[size_t(b.offset)], b.value) << "offset " << b.offset;
}

TEST(AIIMouseCard, EntriesRefuseBadArgumentsAndReturnCarryClear)
{
    MouseBench m;
    // A value that no accepted call here would store, so that a write by the refused call would
    // show.
    m.SetHole(0x07F8, 0x55);
    ASSERT_TRUE(m.Call(kSetMouse, 0x10));
    EXPECT_TRUE(m.Carry()) << "SETMOUSE with A = $10";
    EXPECT_EQ(m.Hole(0x07F8), 0x55) << "a refused SETMOUSE writes nothing";
    EXPECT_FALSE(m.card.IsMouseOn());

    ASSERT_TRUE(m.Call(kSetMouse, 0x01));
    EXPECT_FALSE(m.Carry());
    EXPECT_EQ(m.Hole(0x07F8), 0x01);
    EXPECT_TRUE(m.card.IsMouseOn());

    ASSERT_TRUE(m.Call(kClampMouse, 2));
    EXPECT_TRUE(m.Carry()) << "CLAMPMOUSE with A = 2";
    // SERVEMOUSE is left out because its carry answers another question: whether the interrupt was
    // the mouse's.
    for (Entry entry : {kReadMouse, kClearMouse, kPosMouse, kHomeMouse, kClampMouse}) {
        ASSERT_TRUE(m.Call(entry, 0)) << entry;
        EXPECT_FALSE(m.Carry()) << entry;
    }
    // The Pascal entries are not there.
    ASSERT_TRUE(m.CallAt(0xC4AE, 0, 0, 0));
    // The table bytes at $0D to $10, where Pascal callers look for their entries, hold $AE and so
    // lead to $C4AE. It answers with carry set and X = 3.
    EXPECT_TRUE(m.Carry());
    EXPECT_EQ(m.bench.cpu.mX, 3);
}

TEST(AIIMouseCard, PositionsAreClampedToTheWindowAndClearedToTheOrigin)
{
    MouseBench m;
    ASSERT_TRUE(m.Call(kInitMouse));
    ASSERT_TRUE(m.Call(kSetMouse, 0x01));
    // X lies beyond the window of 0 to 1023 that holds after INITMOUSE, so it reads as 1023.
    m.Feed(1500, 20);
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.X(), 1023);
    EXPECT_EQ(m.Y(), 20);
    ASSERT_TRUE(m.Call(kClearMouse));
    EXPECT_EQ(m.X(), 0);
    EXPECT_EQ(m.Y(), 0);
    m.Feed(1600, 30);
    ASSERT_TRUE(m.Call(kReadMouse));
    // CLEARMOUSE takes the host position as fed, before clamping, as the new origin: 1600 - 1500 =
    // 100 and 30 - 20 = 10. Counting from the clamped 1023 would give 577.
    EXPECT_EQ(m.X(), 100);
    EXPECT_EQ(m.Y(), 10);

    // A window whose minimum is above 0: the cleared position reads as the minimum.
    m.bench.Poke(0x0478, 0x2C); // 300
    // CLAMPMOUSE takes its bounds from the bare hole addresses, without the slot added: the
    // minimum in $0478 and $0578, the maximum in $04F8 and $05F8. Here $012C is 300.
    m.bench.Poke(0x0578, 0x01);
    m.bench.Poke(0x04F8, 0xE8); // 1000
    m.bench.Poke(0x05F8, 0x03);
    ASSERT_TRUE(m.Call(kClampMouse, 0));
    ASSERT_TRUE(m.Call(kClearMouse));
    EXPECT_EQ(m.X(), 300);
    // Negative bounds are 16-bit signed.
    m.bench.Poke(0x0478, 0x9C); // -100
    m.bench.Poke(0x0578, 0xFF);
    m.bench.Poke(0x04F8, 0x64); // 100
    m.bench.Poke(0x05F8, 0x00);
    // A = 1 selects the Y window, A = 0 the X window. The last CLEARMOUSE put the origin at Y =
    // 30, so the -500 fed next is -530 and stops at -100.
    ASSERT_TRUE(m.Call(kClampMouse, 1));
    m.Feed(1600, -500);
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.Y(), -100);
}

TEST(AIIMouseCard, FeedIsIgnoredWhileOffAndInTheOtherMode)
{
    MouseBench m;
    m.Feed(10, 10);
    m.card.MoveBy(5, 5);
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.X(), 0) << "mouse off";
    ASSERT_TRUE(m.Call(kSetMouse, 0x01));
    m.card.MoveBy(5, 5);
    ASSERT_TRUE(m.Call(kReadMouse));
    // Also shows that the input given while the mouse was off was dropped, not kept for later.
    EXPECT_EQ(m.X(), 0) << "absolute mode ignores movements";
    m.card.SetMouseMode(1);
    m.Feed(40, 40);
    m.card.MoveBy(7, 9);
    m.card.MoveBy(1, 1);
    ASSERT_TRUE(m.Call(kReadMouse));
    // Movements add up between reads: 7 + 1 = 8. Neither the position 40 nor the 5 moved in
    // absolute mode is in the sum.
    EXPECT_EQ(m.X(), 8) << "relative mode ignores positions";
    EXPECT_EQ(m.Y(), 10);
    ASSERT_TRUE(m.Call(kClearMouse));
    m.card.MoveBy(2, 3);
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.X(), 2) << "CLEARMOUSE in relative mode zeroes the position";
    EXPECT_EQ(m.Y(), 3);
}

// Bit 7 is button 0 now and bit 6 button 0 at the previous read; bit 4 and bit 0 are the same pair
// for button 1, and bit 5 tells of movement since that read. Every READMOUSE turns the present
// state into the previous one, so the order of the reads decides the values expected here.
TEST(AIIMouseCard, StatusBitsFollowTheButtonsBetweenReads)
{
    MouseBench m;
    ASSERT_TRUE(m.Call(kInitMouse));
    ASSERT_TRUE(m.Call(kSetMouse, 0x01));
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.Status(), 0x00);
    m.card.SetButton(0, true);
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.Status(), 0x80) << "pressed since the last read";
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.Status(), 0xC0) << "still down";
    m.card.SetButton(0, false);
    m.card.SetButton(3, true); // any other number is button 1
    m.Feed(5, 0);
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.Status(), 0x40 | 0x20 | 0x10) << "released, moved, button 1 down";
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.Status(), 0x10 | 0x01);
}

TEST(AIIMouseCard, InputEntryWritesThePositionText)
{
    MouseBench m;
    // IN#n then a read: the monitor calls $Cn00 with the input hook at $Cn00.
    m.bench.Poke(0x38, 0x00);
    // With the input hook at $C400, the call to $C400 counts as input. The output test enters at
    // the same address with the same flags, and differs in having its hook elsewhere.
    m.bench.Poke(0x39, 0xC4);
    ASSERT_TRUE(m.CallAt(0xC400, 0xA0, 0x11, 0x22, false, true));
    EXPECT_EQ(m.bench.Peek(0x38), 0x05) << "the hook moves to $Cn05";
    const std::string expected = "0,0,4\r";
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(m.bench.Peek(uint16_t(0x0200 + i)), uint8_t(expected[i] | 0x80)) << i;
    // The length leaves out the return: "0,0,4" has 5 characters, and X = 5 is the index of the
    // return in the buffer.
    EXPECT_EQ(m.Hole(0x06F8), 5);
    EXPECT_EQ(m.bench.cpu.mX, 5);
    EXPECT_EQ(m.bench.cpu.mA, 0x8D);
    EXPECT_EQ(m.bench.cpu.mY, 0x22);

    // Button codes: 2 pressed since the last text, 1 held, 3 released; negative while a
    // key waits.
    ASSERT_TRUE(m.Call(kSetMouse, 0x01));
    m.Feed(300, 150);
    m.card.SetButton(0, true);
    // The rows depend on their order, since the button code compares the button with its state at
    // the previous text: up then down gives 2, still down 1, released 3, still up 4. The last
    // row's latch has bit 7 set, a waiting key, hence -4.
    const struct {
        bool down;
        uint8_t key;
        const char* text;
    } cases[] = {
        {true, 0x00, "300,150,2\r"},
        {true, 0x00, "300,150,1\r"},
        {false, 0x00, "300,150,3\r"},
        {false, 0xC1, "300,150,-4\r"},
    };
    for (const auto& c : cases) {
        m.card.SetButton(0, c.down);
        m.bench.machine.keyboardLatch = c.key;
        // Enters at $Cn05, where the first call left the hook.
        ASSERT_TRUE(m.CallAt(0xC405, 0, 0, 0x33, true, false));
        std::string text;
        // Runs one past the stored length to take in the return.
        for (int i = 0; i <= m.Hole(0x06F8); ++i)
            text += char(m.bench.Peek(uint16_t(0x0200 + i)) & 0x7F);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(m.bench.cpu.mA, 0x8D);
        EXPECT_EQ(m.bench.cpu.mY, 0x33);
    }
}

TEST(AIIMouseCard, OutputEntrySwitchesTheMouse)
{
    MouseBench m;
    m.bench.Poke(0x38, 0x1B); // the input hook at the keyboard
    m.bench.Poke(0x39, 0xFD);
    ASSERT_TRUE(m.CallAt(0xC400, 0x81, 0x12, 0x34, false, true));
    EXPECT_TRUE(m.card.IsMouseOn());
    EXPECT_EQ(m.bench.cpu.mA, 0x81);
    EXPECT_EQ(m.bench.cpu.mX, 0x12);
    // Y comes back as $n0 for slot 4, not as the $34 passed in, while A and X are preserved.
    EXPECT_EQ(m.bench.cpu.mY, 0x40);
    EXPECT_EQ(m.bench.Peek(0x38), 0x1B);
    // A PRINT statement normally ends with a return, so this character must not undo the switch
    // before it.
    ASSERT_TRUE(m.CallAt(0xC400, 0x8D, 0, 0, false, true));
    EXPECT_TRUE(m.card.IsMouseOn()) << "a return changes nothing";
    ASSERT_TRUE(m.CallAt(0xC400, 0x80, 0, 0, false, true));
    EXPECT_FALSE(m.card.IsMouseOn());
}

TEST(AIIMouseCard, VerticalBlankInterruptsAreServedAndRead)
{
    MouseBench m;
    ASSERT_TRUE(m.Call(kInitMouse));
    ASSERT_TRUE(m.Call(kSetMouse, 0x09));
    // The line is active low: 1 is idle, 0 means a card is interrupting. Mode $09 is the mouse on
    // (bit 0) with vertical blank interrupts (bit 3).
    EXPECT_EQ(m.bench.bus.GetIRQLevel(), 1);
    m.vbl.DispatchVBLNotification();
    EXPECT_EQ(m.bench.bus.GetIRQLevel(), 0);
    EXPECT_EQ(m.bench.bus.GetInterruptingSlot(), kMouseCardSlot);
    EXPECT_EQ(m.card.GetPendingCauses(), AIIMouseCard::kCauseVBL);

    // SERVEMOUSE finds its slot itself: X and Y hold anything. A and $00 survive.
    m.bench.Poke(0x00, 0x5A);
    const uint16_t serve = m.EntryAddress(kServeMouse);
    ASSERT_TRUE(m.CallAt(serve, 0x77, 0, 0));
    EXPECT_FALSE(m.Carry());
    EXPECT_EQ(m.bench.cpu.mA, 0x77);
    EXPECT_EQ(m.bench.Peek(0x00), 0x5A);
    EXPECT_EQ(m.Status() & 0x0E, 0x08);
    // Acknowledging takes two steps: SERVEMOUSE releases the line and reports the cause in the
    // status hole, and READMOUSE then clears the cause.
    EXPECT_EQ(m.bench.bus.GetIRQLevel(), 1);
    ASSERT_TRUE(m.CallAt(serve, 0, 0, 0));
    EXPECT_FALSE(m.Carry()) << "the cause stays until READMOUSE";
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.Status() & 0x0E, 0);
    ASSERT_TRUE(m.CallAt(serve, 0, 0, 0));
    EXPECT_TRUE(m.Carry()) << "not the mouse's interrupt";
    m.vbl.DispatchVBLNotification();
    ASSERT_TRUE(m.CallAt(serve, 0, 0, 0));
    EXPECT_FALSE(m.Carry());

    // Leaving every interrupt mode leaves the dispatcher.
    ASSERT_TRUE(m.Call(kSetMouse, 0x01));
    m.vbl.DispatchVBLNotification();
    // The SERVEMOUSE call before had released the line, so an idle line here means that the new
    // blank raised nothing.
    EXPECT_EQ(m.bench.bus.GetIRQLevel(), 1);
}

TEST(AIIMouseCard, MoveWhileAnInterruptIsPendingIsNotAMoveCause)
{
    MouseBench m;
    ASSERT_TRUE(m.Call(kInitMouse));
    // Adds the move and button interrupts (bits 1 and 2) to the vertical blank, so that all three
    // causes could arise.
    ASSERT_TRUE(m.Call(kSetMouse, 0x0F));
    m.vbl.DispatchVBLNotification();
    ASSERT_EQ(m.card.GetPendingCauses(), AIIMouseCard::kCauseVBL);
    m.Feed(12, 34);
    m.card.SetButton(0, true);
    m.vbl.DispatchVBLNotification(); // the line is still low: these causes are dropped
    ASSERT_TRUE(m.CallAt(m.EntryAddress(kServeMouse), 0, 0, 0));
    EXPECT_EQ(m.Status() & 0x0E, AIIMouseCard::kCauseVBL);

    ASSERT_TRUE(m.Call(kReadMouse));
    m.Feed(13, 34);
    m.vbl.DispatchVBLNotification();
    // READMOUSE made room for new causes. The button is still held but has not changed since, so
    // it adds none.
    EXPECT_EQ(m.card.GetPendingCauses(), AIIMouseCard::kCauseMove | AIIMouseCard::kCauseVBL);
}

TEST(AIIMouseCard, InterruptChainBlocksTheCard)
{
    MouseBench m;
    ASSERT_TRUE(m.Call(kSetMouse, 0x09));
    m.card.SetInterruptChainFlag(true);
    m.vbl.DispatchVBLNotification();
    EXPECT_EQ(m.bench.bus.GetIRQLevel(), 1);
    // The blocked card does not even note the cause, so this blank leaves nothing pending.
    EXPECT_EQ(m.card.GetPendingCauses(), 0);
}

TEST(AIIMouseCard, HostMouseHearsTheProgram)
{
    MouseBench m;
    RecordingMouse host;
    m.card.SetMouse(&host);
    ASSERT_TRUE(m.Call(kSetMouse, 0x01));
    m.bench.Poke(0x0478, 10);
    m.bench.Poke(0x0578, 0);
    m.bench.Poke(0x04F8, 200);
    m.bench.Poke(0x05F8, 0);
    ASSERT_TRUE(m.Call(kClampMouse, 1));
    // POSMOUSE: the host refuses, then accepts.
    host.acceptPosition = false;
    m.SetHole(0x0478, 50);
    m.SetHole(0x0578, 0);
    // The host is asked for the clamped position, which is why the list below has "position 50
    // 200" and not 250.
    m.SetHole(0x04F8, 250); // clamped to 200
    m.SetHole(0x05F8, 0);
    ASSERT_TRUE(m.Call(kPosMouse));
    ASSERT_TRUE(m.Call(kReadMouse));
    EXPECT_EQ(m.X(), 0) << "refused by the host";
    host.acceptPosition = true;
    // READMOUSE has overwritten the holes, so the low bytes are set again. The high bytes still
    // hold 0.
    m.SetHole(0x0478, 50);
    m.SetHole(0x04F8, 250);
    ASSERT_TRUE(m.Call(kPosMouse));
    EXPECT_EQ(m.X(), 50);
    // No READMOUSE came in between: POSMOUSE itself replaces the 250 in the hole with the clamped
    // value.
    EXPECT_EQ(m.Y(), 200);
    ASSERT_TRUE(m.Call(kHomeMouse));
    ASSERT_TRUE(m.Call(kSetMouse, 0x00));
    // The position appears twice because the refused attempt is recorded as well, and HOMEMOUSE
    // goes to the window's minimum corner, 0 and 10.
    const std::vector<std::string> expected = {
        "absolute",          "bounds 0 0 1023 1023",  "on",          "bounds 0 10 1023 200",
        "position 50 200",   "position 50 200",       "position 0 10", "off",
    };
    EXPECT_EQ(host.calls, expected);

    host.calls.clear();
    m.card.SetMouseMode(1);
    m.card.SetMouseMode(0);
    // Going back to absolute mode sends the window again, with the bounds the program set earlier.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"relative", "absolute", "bounds 0 10 1023 200"}));
}

TEST(AIIMouseCard, StopSwitchesTheMouseOffAndLeavesTheDispatcher)
{
    MouseBench m;
    RecordingMouse host;
    m.card.SetMouse(&host);
    ASSERT_TRUE(m.Call(kSetMouse, 0x09));
    m.card.Stop(false);
    EXPECT_FALSE(m.card.IsMouseOn());
    EXPECT_EQ(host.calls.back(), "off");
    m.vbl.DispatchVBLNotification();
    // Mode $09 had asked for vertical blank interrupts, so the idle line shows that Stop gave them
    // up.
    EXPECT_EQ(m.bench.bus.GetIRQLevel(), 1);
}

namespace {

std::vector<uint8_t> Int32Bytes(int32_t value)
{
    // Lets the stream encode the value, so the patched states below do not assume a byte order.
    AIIStream stream;
    stream.WriteInt32(value);
    return stream.GetContents();
}

void Restore(AIIMouseCard& card, const std::vector<uint8_t>& bytes)
{
    AIIStream in(bytes.data(), int(bytes.size()));
    card.Deserialize(in);
}

} // namespace

TEST(AIIMouseCard, StateRoundTripsWithTheHostMouseInside)
{
    MouseBench m;
    RecordingMouse host;
    m.card.SetMouse(&host);
    ASSERT_TRUE(m.Call(kSetMouse, 0x0B));
    m.Feed(321, 123);
    m.card.SetButton(1, true);
    // Leaves an interrupt pending, so that the saved state has causes to carry over.
    m.vbl.DispatchVBLNotification();
    AIIStream out;
    m.card.Serialize(out);

    MouseBench other;
    RecordingMouse otherHost;
    // Attached before the restore because the saved stream contains the host mouse's marker, which
    // this one has to read.
    other.card.SetMouse(&otherHost);
    Restore(other.card, out.GetContents());
    EXPECT_TRUE(other.card.IsMouseOn());
    EXPECT_EQ(other.card.GetPendingCauses(), AIIMouseCard::kCauseMove | AIIMouseCard::kCauseVBL);
    EXPECT_EQ(otherHost.calls, (std::vector<std::string>{"absolute", "bounds 0 0 1023 1023", "on"}));
    ASSERT_TRUE(other.Call(kReadMouse));
    EXPECT_EQ(other.X(), 321);
    EXPECT_EQ(other.Y(), 123);
    EXPECT_EQ(other.Status() & ~0x20, 0x10) << "button 1 down; the holes held other values";
    // The restored interrupt modes observe the vertical blank again.
    other.vbl.DispatchVBLNotification();
    EXPECT_EQ(other.bench.bus.GetIRQLevel(), 0);
}

TEST(AIIMouseCard, StateReaderTakesVersionOneAndRefusesTheRest)
{
    MouseBench m;
    ASSERT_TRUE(m.Call(kSetMouse, 0x09));
    AIIStream out;
    m.card.Serialize(out);
    const std::vector<uint8_t> good = out.GetContents();
    // The card's own fields after the base card's: version, on, X, Y, two buttons, the
    // text button, the window, three modes, the pending causes, ... (bools take 4 bytes)
    constexpr size_t kOwnBytes = 4 + 4 + 8 + 8 + 4 + 16 + 12 + 4 + 8 + 8;
    ASSERT_GT(good.size(), kOwnBytes);
    // Counted back from the end, so the size of the base card's fields need not be known. A field
    // added to the card's state shifts this and has to be added to the sum above.
    const size_t version = good.size() - kOwnBytes;
    const size_t pending = version + 4 + 4 + 8 + 8 + 4 + 16 + 12;
    // Takes the bytes by value: the good state stays intact and calls can be nested to patch two
    // fields.
    auto patched = [&](size_t at, int32_t value, std::vector<uint8_t> bytes) {
        const std::vector<uint8_t> word = Int32Bytes(value);
        std::copy(word.begin(), word.end(), bytes.begin() + long(at));
        return bytes;
    };

    // Version 1 stored one cause as an index: 3 is the vertical blank.
    MouseBench old;
    Restore(old.card, patched(pending, 3, patched(version, 1, good)));
    EXPECT_EQ(old.card.GetPendingCauses(), AIIMouseCard::kCauseVBL);
    Restore(old.card, patched(pending, 9, patched(version, 1, good)));
    // An index outside the old range restores as no cause, whereas an unknown bit such as $10 in
    // the current version is refused below.
    EXPECT_EQ(old.card.GetPendingCauses(), 0);

    for (const auto& bad : {patched(version, 3, good), patched(version, 0, good), patched(pending, 0x10, good)}) {
        // A new bench for each bad state, so that a restore broken off half way cannot affect the
        // next one.
        MouseBench fresh;
        try {
            Restore(fresh.card, bad);
            ADD_FAILURE() << "accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIComputerPart");
            EXPECT_EQ(e.GetCode(), 1);
        }
    }
}
