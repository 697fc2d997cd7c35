#include "core/AIIPrefs.h"

namespace {

// Card types per slot 0-7 of a new machine: the IIe has its 80-column and language-card
// functions built in, so slots 0 and 3 stay empty.
constexpr std::array<int32_t, AIIPrefs::kSlotCount> kIIeSlots = {0, 14, 8, 0, 15, 7, 1, 17};
constexpr std::array<int32_t, AIIPrefs::kSlotCount> kIISlots = {3, 14, 8, 5, 15, 7, 1, 17};

// The threshold the cassette input starts with and returns to on reset.
constexpr int kDefaultCassetteThreshold = 20;

} // namespace

AIIPrefs::AIIPrefs() = default;

AIIPrefs::AIIPrefs(int computerType)
{
    const bool iie = computerType == 2;
    mRamSize = 48;
    mCanDisplayLowercase = iie;
    mCanTypeLowercase = iie;
    // The shift-key modification wires the shift key to push button 2 on a II or II Plus;
    // the IIe reads its shift key itself.
    mShiftConnectedToPB2 = !iie;
    mSlotContents = iie ? kIIeSlots : kIISlots;
    mVideoSwitchEnabled = !iie;
    mComputerType = computerType;
    mMainProcessorType = iie ? 1 : 0;
    mAuxSlotContents = 6;
    if (iie)
        mPhosphorColor = {0x2B, 0xFD, 0x99, 0xFF};
}

int32_t AIIPrefs::GetSlotContents(int slot) const
{
    return ValidSlot(slot) ? mSlotContents[size_t(slot)] : 0;
}

void AIIPrefs::SetSlotContents(int slot, int32_t cardType)
{
    if (ValidSlot(slot))
        mSlotContents[size_t(slot)] = cardType;
}

AIIDictionary AIIPrefs::GetCardOptions(int slot) const
{
    return ValidSlot(slot) ? mCardOptions[size_t(slot)] : AIIDictionary();
}

void AIIPrefs::SetCardOptions(int slot, const AIIDictionary& options)
{
    if (ValidSlot(slot))
        mCardOptions[size_t(slot)] = options;
}

void AIIPrefs::SetVideoScanFreq(uint32_t hertz)
{
    if (hertz >= 60)
        mVideoScanFreq = 60;
    else if (hertz >= 30)
        mVideoScanFreq = 30;
    else if (hertz >= 20)
        mVideoScanFreq = 20;
    else if (hertz >= 15)
        mVideoScanFreq = 15;
    else
        mVideoScanFreq = 10;
}

void AIIPrefs::SetRamWorksBanks(int32_t banks)
{
    if (banks <= 0)
        mRamWorksBanks = 1;
    else if (banks > 256)
        mRamWorksBanks = 256;
    else
        mRamWorksBanks = banks;
}

void AIIPrefs::SetSpeakerVolume(float volume)
{
    mSpeakerVolume = volume;
    if (volume > 1.0f)
        mSpeakerVolume = 1.0f;
    else if (volume < 0.0f)
        mSpeakerVolume = 0.0f;
}

double AIIPrefs::GetGamePaddleAnalogOffset(int index) const
{
    return index >= 0 && index < kPaddleCount ? mGamePaddleAnalogOffsets[size_t(index)] : 0.0;
}

void AIIPrefs::SetGamePaddleAnalogOffset(int index, double offset)
{
    if (index >= 0 && index < kPaddleCount)
        mGamePaddleAnalogOffsets[size_t(index)] = offset;
}

int AIIPrefs::FindSlotWithCardType(int32_t cardType) const
{
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (mSlotContents[size_t(slot)] == cardType)
            return slot;
    }
    return -1;
}

int AIIPrefs::NumberOfConnectionsForCardType(int32_t cardType)
{
    switch (cardType) {
    case 1:  // Disk II: two drives
    case 10: // ProDOS block device: two volumes
        return 2;
    case 5:  // 80-column card
    case 6:  // RamWorks-type memory
    case 8:  // Z80 card
    case 13: // Super Serial Card
    case 14: // Grappler+ printer card
    case 16: // serial printer card
        return 1;
    default:
        return 0;
    }
}

AIIDictionary AIIPrefs::DefaultSSCOptions()
{
    AIIDictionary options;
    options.SetInt("SSCSwitchesBank1", 112);
    options.SetInt("SSCSwitchesBank2", 11);
    return options;
}

int AIIPrefs::DefaultCassetteInAmpThreshold()
{
    return kDefaultCassetteThreshold;
}
