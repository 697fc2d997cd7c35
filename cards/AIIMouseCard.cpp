/*
 * Emulates a mouse card whose firmware talks to it through four write-only registers and the
 * screen holes in main memory. The host feeds positions, movements and buttons in under the
 * machine lock; they are only stored until a program's command copies them, shifted by an origin
 * and clamped to a window, into the holes or the text buffer. Mode 1 is relative movement, which
 * the card adds up itself, while mode 0 takes absolute positions from the host. Interrupt causes
 * are latched as input arrives, raised together at the next vertical blank, and held until the
 * serve command releases the line.
 */
#include "cards/AIIMouseCard.h"

#include <array>
#include <cstdio>

#include "cards/AIICardType.h"
#include "cards/IAIIMouse.h"
#include "core/AIIBus.h"
#include "core/AIIRamMemory.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {

// cards/rom/MouseCard.s, assembled (ca65/ld65 with cards/rom/MouseCard.cfg). A test checks
// these bytes against the build's own assembly when ca65 is installed.
constexpr std::array<uint8_t, 256> kMouseFirmware = {
    0x2C, 0x58, 0xFF, 0x70, 0x1B, 0x38, 0x90, 0x18, 0xB8, 0x50, 0x15, 0x01, 0x20, 0xAE, 0xAE, 0xAE,
    0xAE, 0x00, 0x6D, 0x75, 0x8E, 0x9F, 0xA4, 0x86, 0xA9, 0x97, 0xAE, 0xAE, 0xAE, 0xAE, 0xAE, 0xAE,
    0x48, 0x8A, 0x48, 0x98, 0x48, 0x08, 0x78, 0x20, 0x58, 0xFF, 0xBA, 0xBD, 0x00, 0x01, 0x28, 0x50,
    0x1B, 0xC5, 0x39, 0xD0, 0x0A, 0xA6, 0x38, 0xD0, 0x06, 0xA2, 0x05, 0x86, 0x38, 0xD0, 0x0D, 0x0A,
    0x0A, 0x0A, 0x0A, 0xA8, 0x68, 0x68, 0xAA, 0x68, 0x99, 0x80, 0xC0, 0x60, 0x29, 0x0F, 0xAA, 0x0A,
    0x0A, 0x0A, 0x0A, 0xA8, 0x99, 0x81, 0xC0, 0xBD, 0xF8, 0x06, 0xAA, 0x68, 0xA8, 0x68, 0x68, 0xBD,
    0x00, 0x02, 0x60, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x10, 0xB0,
    0x03, 0x99, 0x82, 0xC0, 0x60, 0x48, 0xB8, 0x50, 0x39, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xC9, 0x02, 0xB0, 0x03, 0x99, 0x83, 0xC0, 0x60, 0xA9, 0x04,
    0x99, 0x83, 0xC0, 0x18, 0x60, 0xFF, 0xFF, 0xA9, 0x02, 0xD0, 0xF5, 0xFF, 0xFF, 0xFF, 0xFF, 0xA9,
    0x05, 0xD0, 0xED, 0xFF, 0xA9, 0x06, 0xD0, 0xE8, 0xFF, 0xA9, 0x07, 0xD0, 0xE3, 0xFF, 0xA2, 0x03,
    0x38, 0x60, 0xA5, 0x00, 0x48, 0xA9, 0x60, 0x85, 0x00, 0x08, 0x78, 0x20, 0x00, 0x00, 0xBA, 0xBC,
    0x00, 0x01, 0x28, 0x68, 0x85, 0x00, 0x98, 0x29, 0x0F, 0xAA, 0x0A, 0x0A, 0x0A, 0x0A, 0xA8, 0xA9,
    0x03, 0x99, 0x83, 0xC0, 0x18, 0xBD, 0x78, 0x07, 0x29, 0x0E, 0xD0, 0x01, 0x38, 0x68, 0x60, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xD6, 0xFF, 0xFF, 0xFF, 0x01,
};

// The screen holes of slot n are base + n, in main memory (AppleMouse II User's Manual,
// the mouse firmware's screen-hole table). CLAMPMOUSE takes its bounds from slot 0's.
constexpr uint16_t kHoleXLow = 0x0478;
constexpr uint16_t kHoleXHigh = 0x0578;
constexpr uint16_t kHoleYLow = 0x04F8;
constexpr uint16_t kHoleYHigh = 0x05F8;
constexpr uint16_t kHoleTextLength = 0x06F8;
constexpr uint16_t kHoleStatus = 0x0778;
constexpr uint16_t kHoleMode = 0x07F8;
constexpr uint16_t kTextBuffer = 0x0200;
constexpr int kMainBank = 0;

// Init gives both axes the window 0 to 1023.
constexpr int32_t kWindowMax = 1023;

// The values a program writes to $C083. Write compares against kHome as the highest one, and the
// first two also serve as the axis argument of Clamp.
enum Command : uint8_t {
    kClampX = 0,
    kClampY = 1,
    kInit = 2,
    kServe = 3,
    kRead = 4,
    kClear = 5,
    kPos = 6,
    kHome = 7,
};

// Below the minimum gives the minimum, above the maximum the maximum (also for a window
// whose bounds a program gave the wrong way round).
int32_t ClampTo(int32_t value, int32_t minimum, int32_t maximum)
{
    // The minimum is tested first, which settles reversed bounds: with minimum 100 and maximum 50,
    // 70 gives 100 and 120 gives 50. std::clamp is undefined for such bounds.
    if (value < minimum)
        return minimum;
    if (value > maximum)
        return maximum;
    return value;
}

} // namespace

std::span<const uint8_t> AIIMouseCard::Firmware()
{
    return kMouseFirmware;
}

AIIMouseCard::AIIMouseCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                           AIIPageDispatcher* dispatcher, int slot)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, Firmware(), AIICardMouse),
      mRam(computer->GetMemory())
{
}

AIIMouseCard::~AIIMouseCard()
{
    // The computer must not keep a pointer to a deleted card, so this is done even if Stop was
    // never called.
    mComputer->RemoveVBLObserver(this);
}

void AIIMouseCard::Read(uint16_t address, uint8_t& value)
{
    // The comparisons here and in Write use $C080 without adding the slot, so the address has to
    // be reduced first.
    address = ReduceAddress(address);
    // The registers are write-only: a read drives nothing.
    if (address >= 0xC080 && address <= 0xC08F)
        return;
    AIIPeripheralCard::Read(address, value);
}

void AIIMouseCard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    switch (address) {
    case 0xC080:
        // Bit 7 is ignored because Apple II text output sets it: $01 and $81 switch on, $00 and
        // $80 switch off, and other values change nothing.
        if ((value & 0x7F) == 1)
            SwitchOn(true);
        else if ((value & 0x7F) == 0)
            SwitchOn(false);
        break;
    case 0xC081:
        // The value written does not matter; the write itself asks for the text.
        WritePositionText();
        break;
    case 0xC082:
        SetMode(value);
        break;
    case 0xC083:
        // Values above 7 are ignored.
        if (value <= kHome)
            Command(value);
        break;
    default:
        AIIPeripheralCard::Write(address, value);
        break;
    }
}

void AIIMouseCard::Stop(bool)
{
    mComputer->RemoveVBLObserver(this);
    // Cleared along with the removal, so that UpdateVBLObservation registers the card again when
    // an interrupt mode is wanted later.
    mObservingVBL = false;
    AIIMachineLockGuard lock(mComputer);
    SwitchOn(false);
}

void AIIMouseCard::DetachDevices()
{
    AIIMachineLockGuard lock(mComputer);
    // Only the pointer is dropped; the card does not delete the mouse.
    mMouse = nullptr;
}

void AIIMouseCard::SetMouse(IAIIMouse* mouse)
{
    AIIMachineLockGuard lock(mComputer);
    // Null is allowed and leaves the card without a mouse; a new mouse is told the current mode at
    // once.
    mMouse = mouse;
    if (mMouse)
        mMouse->SetRelativeMouseMode(mMode == 1);
}

int AIIMouseCard::GetMouseMode()
{
    AIIMachineLockGuard lock(mComputer);
    return mMode;
}

void AIIMouseCard::SetMouseMode(int mode)
{
    AIIMachineLockGuard lock(mComputer);
    if (mode == mMode)
        return;
    mMode = mode;
    if (mMouse)
        mMouse->SetRelativeMouseMode(mMode == 1);
    // In relative mode ClearMouse zeroes the position itself, so an origin left from absolute mode
    // would shift the reports. Going back to absolute mode, the host needs the window again, since
    // Clamp does not send it while the mode is 1.
    if (mMode == 1) {
        mOriginX = 0;
        mOriginY = 0;
    } else {
        SendBounds();
    }
}

// Feed

void AIIMouseCard::SetPosition(int x, int y)
{
    AIIMachineLockGuard lock(mComputer);
    // Absolute positions count only in mode 0 with the mouse on. A repeated position returns
    // early, so it never latches a movement interrupt.
    if (!mOn || mMode != 0 || (x == mX && y == mY))
        return;
    mX = x;
    mY = y;
    if (mInterruptOnMove)
        mMoved = true;
}

void AIIMouseCard::MoveBy(int dx, int dy)
{
    AIIMachineLockGuard lock(mComputer);
    if (!mOn || mMode != 1)
        return;
    // The sum is not clamped here, only when it is reported: 1020 plus 10 is held as 1030 and
    // reported as 1023 if that is the maximum.
    mX += dx;
    mY += dy;
    if (mInterruptOnMove && (dx != 0 || dy != 0))
        mMoved = true;
}

void AIIMouseCard::SetButton(int button, bool down)
{
    AIIMachineLockGuard lock(mComputer);
    // Every button number other than 0 means the second button.
    bool& state = button == 0 ? mButton0 : mButton1;
    if (state == down)
        return;
    state = down;
    // Only a press latches an interrupt; a release just changes the state.
    if (mInterruptOnButton && down)
        mButtonPressed = true;
}

// Interrupts

void AIIMouseCard::OnVBL()
{
    // Called through the observer list, which holds the card only while an interrupt mode is on.
    if (!AnyInterruptMode())
        return;
    int32_t causes = 0;
    if (mMoved)
        causes |= kCauseMove;
    if (mButtonPressed)
        causes |= kCauseButton;
    if (mInterruptOnVBL)
        causes |= kCauseVBL;
    // Cleared whether or not the interrupt can be raised below, so a cause is offered at one
    // vertical blank only.
    mMoved = false;
    mButtonPressed = false;
    // Causes that find the line already held low are dropped: the program learns of
    // them from the position and buttons at its next read.
    if (causes != 0 && !IsInterruptChainBlocked() && Bus()->SetIRQLine(0)) {
        Bus()->SetInterruptingSlot(GetSlot(), true);
        // Kept until Serve, which needs the causes both to report them and to know that this card
        // is the one holding the line.
        mPendingCauses = causes;
    }
}

void AIIMouseCard::UpdateVBLObservation()
{
    // The flag mirrors the registration, so repeated mode changes neither add the card twice nor
    // remove it needlessly.
    const bool wanted = AnyInterruptMode();
    if (wanted && !mObservingVBL)
        mComputer->AddVBLObserver(this);
    else if (!wanted && mObservingVBL)
        mComputer->RemoveVBLObserver(this);
    mObservingVBL = wanted;
}

// Registers and commands

void AIIMouseCard::SwitchOn(bool on)
{
    if (on == mOn)
        return;
    // Recorded even without a mouse, because the position feed and PosMouse test it.
    mOn = on;
    if (!mMouse)
        return;
    // The bounds go first, so that the mouse starts out in the current window.
    if (on)
        SendBounds();
    mMouse->SwitchMouseOn(on);
}

void AIIMouseCard::SendBounds()
{
    if (!mMouse)
        return;
    // The order is both minimums, then both maximums, unlike the saved state, which goes axis by
    // axis.
    const int bounds[4] = {mMinX, mMinY, mMaxX, mMaxY};
    mMouse->SetMouseBounds(bounds);
}

void AIIMouseCard::SetMode(uint8_t mode)
{
    // The whole byte is stored for the program to read back. Bit 0 switches the mouse on, and bits
    // 1 to 3 enable interrupts on movement, button and vertical blank: $05 means on, with button
    // interrupts only.
    SetHole(kHoleMode, GetSlot(), mode);
    SwitchOn((mode & 0x01) != 0);
    mInterruptOnMove = (mode & 0x02) != 0;
    mInterruptOnButton = (mode & 0x04) != 0;
    mInterruptOnVBL = (mode & 0x08) != 0;
    // Must follow the three assignments, since it decides from those flags.
    UpdateVBLObservation();
}

void AIIMouseCard::Command(uint8_t command)
{
    switch (command) {
    case kClampX:
    case kClampY:
        Clamp(command);
        break;
    case kInit:
        Init();
        break;
    case kServe:
        Serve();
        break;
    case kRead:
        ReadMouse();
        break;
    case kClear:
        ClearMouse();
        break;
    case kPos:
        PosMouse();
        break;
    case kHome:
        HomeMouse();
        break;
    default:
        break;
    }
}

void AIIMouseCard::Clamp(int axis)
{
    // For either axis the minimum comes from the X holes and the maximum from the Y holes, always
    // those of slot 0. With $FF at $04F8 and $01 at $05F8 the maximum is 511.
    const int32_t minimum = HoleWord(kHoleXLow, kHoleXHigh, 0);
    const int32_t maximum = HoleWord(kHoleYLow, kHoleYHigh, 0);
    if (axis == kClampX) {
        mMinX = minimum;
        mMaxX = maximum;
    } else {
        mMinY = minimum;
        mMaxY = maximum;
    }
    if (mMode == 0)
        SendBounds();
}

void AIIMouseCard::Init()
{
    mOriginX = 0;
    mOriginY = 0;
    mButton0 = false;
    mButton1 = false;
    mReadButton0 = false;
    mReadButton1 = false;
    mMinX = 0;
    mMaxX = kWindowMax;
    mMinY = 0;
    mMaxY = kWindowMax;
    mX = 0;
    mY = 0;
    // The order matters: ReadMouse overwrites the status hole with the zeroed state, SetMode then
    // turns the mouse and its interrupts off, and Serve last adds any pending causes to the status
    // and releases the line. Serving first would lose those causes to the overwrite.
    ReadMouse();
    SetMode(0);
    Serve();
}

void AIIMouseCard::Serve()
{
    // With nothing pending this card is not holding IRQ, and releasing the line could cancel
    // another card's interrupt.
    if (mPendingCauses == 0)
        return;
    const int slot = GetSlot();
    // ORed in, so the button and movement bits of the last read survive; the next ReadMouse
    // rewrites the byte without the causes.
    SetHole(kHoleStatus, slot, uint8_t(Hole(kHoleStatus, slot) | mPendingCauses));
    Bus()->SetIRQLine(1);
    Bus()->SetInterruptingSlot(slot, false);
    mPendingCauses = 0;
}

void AIIMouseCard::ReadMouse()
{
    // Moved means that the holes differed from the new position, independently of the latch used
    // for interrupts.
    const bool moved = WriteReportedPosition();
    uint8_t status = 0;
    // The upper bit of each pair is the button now, the lower one its state at the previous read.
    // Button 0 held across two reads gives $C0, or $E0 if the position changed as well.
    if (mButton0)
        status |= 0x80;
    if (mReadButton0)
        status |= 0x40;
    if (moved)
        status |= 0x20;
    if (mButton1)
        status |= 0x10;
    if (mReadButton1)
        status |= 0x01;
    SetHole(kHoleStatus, GetSlot(), status);
    // Updated only after the status is built, otherwise the previous-state bits would repeat the
    // current ones.
    mReadButton0 = mButton0;
    mReadButton1 = mButton1;
}

void AIIMouseCard::ClearMouse()
{
    // A relative position belongs to the card and can be zeroed. An absolute one keeps coming from
    // the host, so the origin moves instead: cleared at 300, a later 310 is reported as 10,
    // provided the window allows it.
    if (mMode == 1) {
        mX = 0;
        mY = 0;
    } else {
        mOriginX = mX;
        mOriginY = mY;
    }
    WriteReportedPosition();
    mReadButton0 = mButton0;
    mReadButton1 = mButton1;
}

void AIIMouseCard::PosMouse()
{
    if (!mOn)
        return;
    const int slot = GetSlot();
    // The target comes from the holes of the card's own slot, while Clamp reads those of slot 0.
    const int32_t x = ClampTo(HoleWord(kHoleXLow, kHoleXHigh, slot), mMinX, mMaxX);
    const int32_t y = ClampTo(HoleWord(kHoleYLow, kHoleYHigh, slot), mMinY, mMaxY);
    mOriginX = 0;
    mOriginY = 0;
    if (x == mX && y == mY)
        return;
    // The host pointer has to follow only in absolute mode. If the mouse refuses the move, the old
    // position and the holes stay as they are.
    if (mMouse == nullptr || mMode == 1 || mMouse->SetMousePosition(x, y)) {
        mX = x;
        mY = y;
        WriteReportedPosition();
    }
}

void AIIMouseCard::HomeMouse()
{
    // Home is the corner of the two minimums. Unlike PosMouse this leaves the holes alone; the
    // next read fills them.
    mOriginX = 0;
    mOriginY = 0;
    if (mMinX == mX && mMinY == mY)
        return;
    mX = mMinX;
    mY = mMinY;
    if (mMouse)
        mMouse->SetMousePosition(mMinX, mMinY);
}

// The text a program reads after IN#n: "X,Y,B" and a return, every character with bit 7
// set, at $0200. B = 1 held down, 2 pressed since the last text, 3 released since, 4 up;
// negative while a key waits, so that a program can poll mouse and keyboard with one
// INPUT (AppleMouse II User's Manual, reading the mouse from BASIC).
void AIIMouseCard::WritePositionText()
{
    // Held now and at the last text gives 1+0+0 = 1, newly pressed 1+0+1 = 2, newly released 1+2+0
    // = 3, and up both times 1+2+1 = 4.
    int code = 1 + (mButton0 ? 0 : 2) + (mButton0AtText ? 0 : 1);
    // Bit 7 of the keyboard latch is set while a key waits to be read.
    if (mComputer->PeekKeyboardLatch() & 0x80)
        code = -code;
    char text[48];
    // Two 32-bit numbers of up to 11 characters, the code, the commas and the return stay well
    // below 48, so the text is never cut short and length stays within the arrays.
    const int length = std::snprintf(text, sizeof text, "%d,%d,%d\r", int(ReportedX()), int(ReportedY()), code);
    uint8_t bytes[sizeof text];
    for (int i = 0; i < length; ++i)
        bytes[i] = uint8_t(text[i]) | 0x80;
    if (mRam)
        mRam->WriteBlock(kTextBuffer, length, bytes, kMainBank);
    // The return is not counted: "512,300,-2" and its return are 11 characters, and 10 is stored.
    SetHole(kHoleTextLength, GetSlot(), uint8_t(length - 1));
    // Kept apart from the state ReadMouse remembers, so text and firmware reads do not disturb
    // each other's press detection.
    mButton0AtText = mButton0 ? 1 : 0;
}

int32_t AIIMouseCard::ReportedX() const
{
    // The origin is taken off before clamping, so the window limits what the program sees: 300
    // with origin 250 is 50, but 100 if the minimum is 100.
    return ClampTo(mX - mOriginX, mMinX, mMaxX);
}

int32_t AIIMouseCard::ReportedY() const
{
    return ClampTo(mY - mOriginY, mMinY, mMaxY);
}

bool AIIMouseCard::WriteReportedPosition()
{
    const int slot = GetSlot();
    // Negative values become two's complement: -5 is $FFFB, stored as $FB low and $FF high, and
    // HoleWord turns it back into -5.
    const uint16_t x = uint16_t(ReportedX());
    const uint16_t y = uint16_t(ReportedY());
    // Compared before the holes are overwritten. A program that changed them itself also sees a
    // movement.
    const bool changed = Hole(kHoleXLow, slot) != uint8_t(x) || Hole(kHoleXHigh, slot) != uint8_t(x >> 8) ||
                         Hole(kHoleYLow, slot) != uint8_t(y) || Hole(kHoleYHigh, slot) != uint8_t(y >> 8);
    SetHole(kHoleXLow, slot, uint8_t(x));
    SetHole(kHoleXHigh, slot, uint8_t(x >> 8));
    SetHole(kHoleYLow, slot, uint8_t(y));
    SetHole(kHoleYHigh, slot, uint8_t(y >> 8));
    return changed;
}

uint8_t AIIMouseCard::Hole(uint16_t base, int slot)
{
    uint8_t value = 0;
    // For slot 4 the X low hole is $0478 + 4 = $047C. Without memory the result is 0.
    if (mRam)
        mRam->ReadBlock(uint16_t(base + slot), 1, &value, kMainBank);
    return value;
}

void AIIMouseCard::SetHole(uint16_t base, int slot, uint8_t value)
{
    if (mRam)
        mRam->WriteBlock(uint16_t(base + slot), 1, &value, kMainBank);
}

// A signed 16-bit value from a low and a high hole.
int32_t AIIMouseCard::HoleWord(uint16_t lowBase, uint16_t highBase, int slot)
{
    // The cast to int16_t extends the sign, so window bounds and positions may be negative.
    return int16_t(uint16_t(Hole(highBase, slot) << 8 | Hole(lowBase, slot)));
}

// State

void AIIMouseCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    // Version 2 stores the pending causes as a bit set. The fields that follow must keep the order
    // in which Deserialize reads them.
    stream.WriteInt32(2);
    if (mMouse)
        mMouse->Serialize(stream);
    stream.WriteBool(mOn);
    stream.WriteInt32(mX);
    stream.WriteInt32(mY);
    stream.WriteBool(mButton0);
    stream.WriteBool(mButton1);
    stream.WriteInt32(mButton0AtText);
    stream.WriteInt32(mMinX);
    stream.WriteInt32(mMaxX);
    stream.WriteInt32(mMinY);
    stream.WriteInt32(mMaxY);
    stream.WriteBool(mInterruptOnMove);
    stream.WriteBool(mInterruptOnButton);
    stream.WriteBool(mInterruptOnVBL);
    stream.WriteInt32(mPendingCauses);
    stream.WriteBool(mReadButton0);
    stream.WriteBool(mReadButton1);
    stream.WriteInt32(mOriginX);
    stream.WriteInt32(mOriginY);
}

void AIIMouseCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    if (mMouse)
        mMouse->Deserialize(stream);
    // The card's own fields are read into locals first, so a state rejected below leaves them
    // unchanged, although the base class and the mouse have already been loaded.
    const bool on = stream.ReadBool();
    const int32_t x = stream.ReadInt32();
    const int32_t y = stream.ReadInt32();
    const bool button0 = stream.ReadBool();
    const bool button1 = stream.ReadBool();
    const int32_t button0AtText = stream.ReadInt32();
    const int32_t minX = stream.ReadInt32();
    const int32_t maxX = stream.ReadInt32();
    const int32_t minY = stream.ReadInt32();
    const int32_t maxY = stream.ReadInt32();
    const bool onMove = stream.ReadBool();
    const bool onButton = stream.ReadBool();
    const bool onVBL = stream.ReadBool();
    int32_t pending = stream.ReadInt32();
    if (version == 1) {
        // Version 1 kept one cause, as an index.
        constexpr int32_t kCauses[] = {0, kCauseMove, kCauseButton, kCauseVBL};
        // Index 2, for example, becomes kCauseButton; an index outside 1 to 3 counts as nothing
        // pending.
        pending = pending >= 1 && pending <= 3 ? kCauses[pending] : 0;
    } else if ((pending & ~(kCauseMove | kCauseButton | kCauseVBL)) != 0) {
        // Unknown bits would end up in the program's status hole through Serve.
        ThrowStateError();
    }
    const bool readButton0 = stream.ReadBool();
    const bool readButton1 = stream.ReadBool();
    const int32_t originX = stream.ReadInt32();
    const int32_t originY = stream.ReadInt32();

    mOn = on;
    mX = x;
    mY = y;
    mButton0 = button0;
    mButton1 = button1;
    mButton0AtText = button0AtText != 0 ? 1 : 0;
    mMinX = minX;
    mMaxX = maxX;
    mMinY = minY;
    mMaxY = maxY;
    mInterruptOnMove = onMove;
    mInterruptOnButton = onButton;
    mInterruptOnVBL = onVBL;
    mPendingCauses = pending;
    mReadButton0 = readButton0;
    mReadButton1 = readButton1;
    mOriginX = originX;
    mOriginY = originY;
    // These latches are not saved; clearing them keeps input from before the load from raising an
    // interrupt after it.
    mMoved = false;
    mButtonPressed = false;
    if (mMouse) {
        if (mOn)
            SendBounds();
        // Called directly because mOn already holds the new value, and SwitchOn would return
        // without telling the mouse.
        mMouse->SwitchMouseOn(mOn);
    }
    // The registration is not part of the saved state, so it is worked out again from the restored
    // flags.
    UpdateVBLObservation();
}
