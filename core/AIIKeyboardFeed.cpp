#include "core/AIIKeyboardFeed.h"

#include <array>
#include <string>
#include <utility>

#include "core/AIIBus.h"
#include "core/AIIComputerPart.h"
#include "core/AIIGameInput.h"
#include "core/AIIKeyboard.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {

// The keys of the Apple II keyboard (Apple II Reference Manual, 6-7), each with its
// codes plain, with CTRL, with SHIFT and with both. RESET and REPT send nothing.
constexpr std::array<std::array<uint8_t, 4>, AIIKeyboardFeedImpl::kKeyCount> kKeyTable = {{
    {0xB1, 0xB1, 0xA1, 0xA1}, {0xB2, 0xB2, 0xA2, 0xA2}, {0xB3, 0xB3, 0xA3, 0xA3}, // 1 2 3
    {0xB4, 0xB4, 0xA4, 0xA4}, {0xB5, 0xB5, 0xA5, 0xA5}, {0xB6, 0xB6, 0xA6, 0xA6}, // 4 5 6
    {0xB7, 0xB7, 0xA7, 0xA7}, {0xB8, 0xB8, 0xA8, 0xA8}, {0xB9, 0xB9, 0xA9, 0xA9}, // 7 8 9
    {0xB0, 0xB0, 0xB0, 0xB0}, {0xBA, 0xBA, 0xAA, 0xAA}, {0xAD, 0xAD, 0xBD, 0xBD}, // 0 : -
    {0x00, 0x00, 0x00, 0x00}, {0x9B, 0x9B, 0x9B, 0x9B}, {0xD1, 0x91, 0xD1, 0x91}, // RESET ESC Q
    {0xD7, 0x97, 0xD7, 0x97}, {0xC5, 0x85, 0xC5, 0x85}, {0xD2, 0x92, 0xD2, 0x92}, // W E R
    {0xD4, 0x94, 0xD4, 0x94}, {0xD9, 0x99, 0xD9, 0x99}, {0xD5, 0x95, 0xD5, 0x95}, // T Y U
    {0xC9, 0x89, 0xC9, 0x89}, {0xCF, 0x8F, 0xCF, 0x8F}, {0xD0, 0x90, 0xC0, 0x80}, // I O P
    {0x00, 0x00, 0x00, 0x00}, {0x8D, 0x8D, 0x8D, 0x8D}, {0xC1, 0x81, 0xC1, 0x81}, // REPT RETURN A
    {0xD3, 0x93, 0xD3, 0x93}, {0xC4, 0x84, 0xC4, 0x84}, {0xC6, 0x86, 0xC6, 0x86}, // S D F
    {0xC7, 0x87, 0xC7, 0x87}, {0xC8, 0x88, 0xC8, 0x88}, {0xCA, 0x8A, 0xCA, 0x8A}, // G H J
    {0xCB, 0x8B, 0xCB, 0x8B}, {0xCC, 0x8C, 0xCC, 0x8C}, {0xBB, 0xBB, 0xAB, 0xAB}, // K L ;
    {0x88, 0x88, 0x88, 0x88}, {0x95, 0x95, 0x95, 0x95}, {0xDA, 0x9A, 0xDA, 0x9A}, // <- -> Z
    {0xD8, 0x98, 0xD8, 0x98}, {0xC3, 0x83, 0xC3, 0x83}, {0xD6, 0x96, 0xD6, 0x96}, // X C V
    {0xC2, 0x82, 0xC2, 0x82}, {0xCE, 0x8E, 0xDE, 0x9E}, {0xCD, 0x8D, 0xDD, 0x9D}, // B N M
    {0xAC, 0xAC, 0xBC, 0xBC}, {0xAE, 0xAE, 0xBE, 0xBE}, {0xAF, 0xAF, 0xBF, 0xBF}, // , . /
    {0x8B, 0x8B, 0x8B, 0x8B}, {0x8A, 0x8A, 0x8A, 0x8A},                           // up down
}};

// The arrow codes pass as they are; other codes above 127 are not keys.
bool IsArrowCode(uint16_t code)
{
    return code == 136 || code == 138 || code == 139 || code == 149;
}

} // namespace

AIIKeyboardFeedImpl::AIIKeyboardFeedImpl(IAIIMachine* computer, AIIKeyboard* keyboard, AIIBus* bus,
                                         bool canEnterLowercase, bool shiftKeyMod, AIIGameInput* gameInput)
    : mComputer(computer), mKeyboard(keyboard), mBus(bus), mCanEnterLowercase(canEnterLowercase),
      mShiftKeyMod(shiftKeyMod), mGameInput(gameInput)
{
}

uint8_t AIIKeyboardFeedImpl::TranslateKey(int keyIndex, bool shift, bool control)
{
    if (keyIndex < 0 || keyIndex >= kKeyCount)
        return 0;
    return kKeyTable[static_cast<size_t>(keyIndex)][(shift ? 2 : 0) + (control ? 1 : 0)];
}

void AIIKeyboardFeedImpl::EnterKey(int keyIndex, bool shift, bool control, bool repeat)
{
    if (mComputer->IsFrozen() || keyIndex < 0 || keyIndex >= kKeyCount || keyIndex == kReptKey)
        return;
    if (keyIndex == kResetKey) {
        if (control) {
            mBus->SetResetLine(0);
            mBus->SetResetLine(1);
        }
        return;
    }
    TypeKey(TranslateKey(keyIndex, shift, control), repeat);
}

bool AIIKeyboardFeedImpl::EnterCharacter(uint16_t character, bool repeat)
{
    if (mComputer->IsFrozen())
        return false;
    if (character >= 'a' && character <= 'z' && !mCanEnterLowercase)
        character = static_cast<uint16_t>(character - 'a' + 'A');
    if (character < 128)
        return TypeKey(static_cast<uint8_t>(character | 0x80), repeat);
    if (IsArrowCode(character))
        return TypeKey(static_cast<uint8_t>(character), repeat);
    return false;
}

bool AIIKeyboardFeedImpl::TypeKey(uint8_t code, bool repeat)
{
    if (mKeyboard->SetKeyLatch(code, repeat))
        return true;
    mTypeAheadOverflow = true;
    return false;
}

bool AIIKeyboardFeedImpl::TakeTypeAheadOverflow()
{
    return std::exchange(mTypeAheadOverflow, false);
}

void AIIKeyboardFeedImpl::PressReset(int, bool pressed)
{
    if (!mComputer->IsFrozen() && pressed)
        mBus->SetResetLine(0);
}

void AIIKeyboardFeedImpl::ReleaseReset()
{
    if (!mComputer->IsFrozen())
        mBus->SetResetLine(1);
}

void AIIKeyboardFeedImpl::PasteText(const uint16_t* text, long length)
{
    if (mComputer->IsFrozen() || length <= 0 || !text)
        return;
    std::string bytes;
    bytes.reserve(static_cast<size_t>(length));
    for (long i = 0; i < length; ++i) {
        uint16_t unit = text[i];
        switch (unit) {
        case 0x21E9: bytes += static_cast<char>(kPasteOpenAppleDown); break;
        case 0x21E7: bytes += static_cast<char>(kPasteOpenAppleUp); break;
        case 0x2B07: bytes += static_cast<char>(kPasteClosedAppleDown); break;
        case 0x2B06: bytes += static_cast<char>(kPasteClosedAppleUp); break;
        default:
            if (unit < 128)
                bytes += static_cast<char>(unit | 0x80);
            else if (IsArrowCode(unit))
                bytes += static_cast<char>(unit);
            break;
        }
    }
    if (!bytes.empty())
        mKeyboard->AppendPasteText(bytes);
}

bool AIIKeyboardFeedImpl::IsPasting()
{
    AIIMachineLockGuard lock(mComputer);
    return mKeyboard->IsPasting();
}

void AIIKeyboardFeedImpl::EndPaste() { mKeyboard->EndPaste(); }

void AIIKeyboardFeedImpl::ShiftKeyDown()
{
    // The shift-key modification wires SHIFT to push button 2, which reads 0 while held.
    if (mShiftKeyMod)
        mGameInput->SetButton(2, false);
}

void AIIKeyboardFeedImpl::ShiftKeyUp()
{
    if (mShiftKeyMod)
        mGameInput->SetButton(2, true);
}

void AIIKeyboardFeedImpl::SetShiftKeyModEnabled(bool on)
{
    ShiftKeyUp();
    mShiftKeyMod = on;
}

void AIIKeyboardFeedImpl::SetAnyKeyDown(bool down)
{
    mKeyboard->SetAnyKeyDown(down);
}

void AIIKeyboardFeedImpl::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
}

void AIIKeyboardFeedImpl::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        AIIComputerPart::ThrowStateError();
}
