/*
 * Compares two bank configurations by the fields that matter for the selected language card
 * location.
 */
#include "core/MemoryBankConfiguration.h"

bool operator==(const MemoryBankConfiguration& a, const MemoryBankConfiguration& b)
{
    if (a.mZPBank != b.mZPBank || a.mVideoTextBank != b.mVideoTextBank || a.mVideoHiResBank != b.mVideoHiResBank ||
        a.mMainMemoryBank != b.mMainMemoryBank || a.mSlotSpace != b.mSlotSpace || a.mC3SlotSpace != b.mC3SlotSpace ||
        a.mExpansionROMSlot != b.mExpansionROMSlot || a.mLanguageCardLocation != b.mLanguageCardLocation ||
        a.mLanguageCardBank2 != b.mLanguageCardBank2)
        return false;
    // Both locations are equal by now, so testing one is enough. Outside a slot, differing slot or
    // 16K bank numbers do not make the configurations unequal.
    if (a.mLanguageCardLocation != MemoryBankConfiguration::kLanguageCardSlot)
        return true;
    return a.mLCSlotNo == b.mLCSlotNo && a.mLC16KBankNo == b.mLC16KBankNo;
}
