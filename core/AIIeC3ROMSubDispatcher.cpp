#include "core/AIIeC3ROMSubDispatcher.h"

#include "core/AIIBusNoise.h"
#include "core/AIIPageDispatcher.h"

void AIIeC3ROMSubDispatcher::Start()
{
    mRom = mDispatcher->GetPart(AIIPartROM);
}

AIIAddressbusObserver* AIIeC3ROMSubDispatcher::Rom()
{
    // A machine that was never switched on (a restored state being inspected) still
    // shows its ROM here.
    if (mRom == nullptr)
        mRom = mDispatcher->GetPart(AIIPartROM);
    return mRom;
}

void AIIeC3ROMSubDispatcher::Read(uint16_t address, uint8_t& value)
{
    AIIAddressbusObserver* rom = Rom();
    if (rom == nullptr) {
        value = RandomBusNoise();
        return;
    }
    rom->Read(address, value);
    if (mDispatcher->GetExpansionROMOwner() != rom)
        mDispatcher->SetExpansionROMOwner(rom);
}

void AIIeC3ROMSubDispatcher::Write(uint16_t address, uint8_t value)
{
    AIIAddressbusObserver* rom = Rom();
    if (rom == nullptr)
        return;
    rom->Write(address, value);
    if (mDispatcher->GetExpansionROMOwner() != rom)
        mDispatcher->SetExpansionROMOwner(rom);
}
