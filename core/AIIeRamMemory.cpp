#include "core/AIIeRamMemory.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/AIIBusNoise.h"
#include "core/AIIPageDispatcher.h"
#include "core/AIIStream.h"

namespace {
constexpr int kTagPagesSize = AIIeRamMemory::kMaxBanks * 256;

// The byte offset into a bank, or null for no bank.
uint8_t* At(uint8_t* bank, int offset) { return bank ? bank + offset : nullptr; }
} // namespace

AIIeRamMemory::AIIeRamMemory(IAIIMachine* computer, AIIPageDispatcher* dispatcher, int bankCount)
    : AIIRamMemory(computer, NoBytes{}),
      mDispatcher(dispatcher),
      mBankCount(std::clamp(bankCount, 1, kMaxBanks)),
      mTagPages(std::make_unique<uint8_t[]>(kTagPagesSize))
{
    for (int bank = 0; bank < mBankCount; ++bank) {
        mBanks[bank] = std::make_unique<uint8_t[]>(kBankSize);
        FillPowerUpPattern(mBanks[bank].get(), kBankSize);
    }
    // Power-up: everything main, the language card reading ROM and writing bank 2.
    mIndex = {0, 0, 0, -1, 0, -1, 0};
    RefreshPointers();
}

void AIIeRamMemory::RefreshPointers()
{
    const uint8_t* const zeroPage = mZeroPage;
    const uint8_t* const tags = TagPage();
    const uint8_t* const readBank = mReadBank;
    const uint8_t* const writeBank = mWriteBank;
    const std::array<const uint8_t*, 4> languageCard = {mLCReadD, mLCWriteD, mLCReadE, mLCWriteE};
    mZeroPage = Bank(mIndex[kZeroPage]);
    mReadBank = Bank(mIndex[kReadBank]);
    mWriteBank = Bank(mIndex[kWriteBank]);
    // Bank 1 of $D000-$DFFF is the bank's otherwise unused 4 KB at $C000-$CFFF.
    const int dOffset = mBank2 ? 0xD000 : 0xC000;
    mLCReadD = At(Bank(mIndex[kLCReadD]), dOffset);
    mLCWriteD = At(Bank(mIndex[kLCWriteD]), dOffset);
    mLCReadE = At(Bank(mIndex[kLCReadE]), 0xE000);
    mLCWriteE = At(Bank(mIndex[kLCWriteE]), 0xE000);

    // The zero page's bank and its stack tags go together (ALTZP, the bank register).
    if (mZeroPage != zeroPage || TagPage() != tags)
        DirectPagesChanged(0x00, 0x01);
    if (mReadBank != readBank || mWriteBank != writeBank)
        DirectPagesChanged(0x02, 0xBF);
    if (languageCard != std::array<const uint8_t*, 4>{mLCReadD, mLCWriteD, mLCReadE, mLCWriteE})
        DirectPagesChanged(0xD0, 0xFF);
}

void AIIeRamMemory::DirectPagesChanged(int first, int last)
{
    if (mDispatcher)
        mDispatcher->RefreshDirectPages(first, last);
}

// Under 80STORE, PAGE2 and HIRES choose the bank of the display pages.
void AIIeRamMemory::DisplayPagesChanged()
{
    DirectPagesChanged(0x04, 0x07);
    DirectPagesChanged(0x20, 0x3F);
}

uint8_t* AIIeRamMemory::MainAreaBank(int page, bool write) const
{
    uint8_t* bank = write ? mWriteBank : mReadBank;
    if (m80Store && mPage2 != (write ? mRAMWRT : mRAMRD) && IsDisplayAddress(uint16_t(page << 8)))
        bank = mPage2 ? AuxBank() : mBanks[0].get();
    return bank;
}

const uint8_t* AIIeRamMemory::GetDirectReadPage(int page)
{
    const uint8_t* bytes = nullptr;
    if (page < 0x02)
        bytes = At(mZeroPage, page * 256);
    else if (page < 0xC0)
        bytes = At(MainAreaBank(page, false), page * 256);
    else if (page >= 0xE0)
        bytes = At(mLCReadE, (page - 0xE0) * 256);
    else if (page >= 0xD0)
        bytes = At(mLCReadD, (page - 0xD0) * 256);
    return bytes;
}

uint8_t* AIIeRamMemory::GetDirectWritePage(int page)
{
    uint8_t* bytes = nullptr;
    if (page < 0x02)
        bytes = At(mZeroPage, page * 256);
    else if (page < 0xC0)
        bytes = At(MainAreaBank(page, true), page * 256);
    else if (page >= 0xD0 && mLCWriteState == 2)
        bytes = page >= 0xE0 ? At(mLCWriteE, (page - 0xE0) * 256) : At(mLCWriteD, (page - 0xD0) * 256);
    return bytes;
}

uint8_t* AIIeRamMemory::GetDirectZeroPage(uint8_t*& stackTags)
{
    stackTags = TagPage();
    return mZeroPage;
}

void AIIeRamMemory::ConnectLanguageCard()
{
    mDispatcher->GetRAMCardSubDispatcher().Connect(this, mLCReadEnable, mLCWriteState == 2);
}

void AIIeRamMemory::Start()
{
    ConnectLanguageCard();
    mDispatcher->SetSlotC3ROM(mBankCount == 1);
}

void AIIeRamMemory::Reset(int level)
{
    if (level == 0)
        return;
    mIndex[kZeroPage] = mIndex[kReadBank] = mIndex[kWriteBank] = 0;
    mTagPage = 0;
    RefreshPointers();
    ApplyLanguageCardSwitch(0xC081, true);
    ApplyLanguageCardSwitch(0xC081, true);
    mDispatcher->SetSlotC3ROM(mBankCount == 1);
}

void AIIeRamMemory::Read(uint16_t address, uint8_t& value)
{
    if (address < 0x0200) {
        value = mZeroPage ? mZeroPage[address] : RandomBusNoise();
        return;
    }
    if (address < 0xC000) {
        const uint8_t* bank = mReadBank;
        // With 80STORE, PAGE2 picks main or auxiliary memory for the display pages.
        if (m80Store && mPage2 != mRAMRD && IsDisplayAddress(address))
            bank = mPage2 ? AuxBank() : mBanks[0].get();
        value = bank ? bank[address] : RandomBusNoise();
        return;
    }
    if (address >= 0xE000) {
        value = mLCReadE ? mLCReadE[address - 0xE000] : RandomBusNoise();
        return;
    }
    if (address >= 0xD000) {
        value = mLCReadD ? mLCReadD[address - 0xD000] : RandomBusNoise();
        return;
    }
    ReadSwitch(address, value);
}

void AIIeRamMemory::Write(uint16_t address, uint8_t value)
{
    if (address < 0x0200) {
        if (mZeroPage)
            mZeroPage[address] = value;
        return;
    }
    if (address < 0xC000) {
        uint8_t* bank = mWriteBank;
        if (m80Store && mPage2 != mRAMWRT && IsDisplayAddress(address))
            bank = mPage2 ? AuxBank() : mBanks[0].get();
        if (bank)
            bank[address] = value;
        return;
    }
    if (address >= 0xD000) {
        if (mLCWriteState != 2)
            return;
        if (address >= 0xE000) {
            if (mLCWriteE)
                mLCWriteE[address - 0xE000] = value;
        } else if (mLCWriteD) {
            mLCWriteD[address - 0xD000] = value;
        }
        return;
    }
    WriteSwitch(address, value);
}

void AIIeRamMemory::ReadSwitch(uint16_t address, uint8_t& value)
{
    auto report = [&value](bool flag) { value = uint8_t((value & 0x7F) | (flag ? 0x80 : 0x00)); };
    switch (address) {
    case 0xC011: report(mBank2); return;
    case 0xC012: report(mLCReadEnable); return;
    case 0xC013: report(mRAMRD); return;
    case 0xC014: report(mRAMWRT); return;
    case 0xC016: report(mALTZP); return;
    case 0xC018: report(m80Store); return;
    case 0xC054: case 0xC055: case 0xC056: case 0xC057: SetDisplaySwitch(address); return;
    case 0xC073: value = uint8_t(mAuxBank - 1); return;
    default:
        if (address >= 0xC080 && address <= 0xC08F)
            ApplyLanguageCardSwitch(address, true);
        return;
    }
}

void AIIeRamMemory::SetDisplaySwitch(uint16_t address)
{
    // The MMU keeps its own copies of PAGE2 and HIRES: with 80STORE they choose the
    // bank of the display pages. Any access flips them, read or write.
    if (address <= 0xC055)
        mPage2 = address == 0xC055;
    else
        mHires = address == 0xC057;
    if (m80Store)
        DisplayPagesChanged();
}

void AIIeRamMemory::WriteSwitch(uint16_t address, uint8_t value)
{
    const bool on = address & 1;
    switch (address) {
    case 0xC000: case 0xC001:
        m80Store = on;
        DisplayPagesChanged();
        // The video generator shows page 2 differently under 80STORE.
        if (AIIAddressbusObserver* video = mDispatcher->GetPart(AIIPartVideoGenerator))
            video->Write(address, value);
        return;
    case 0xC002: case 0xC003:
        mRAMRD = on;
        mIndex[kReadBank] = on ? mAuxBank : 0;
        break;
    case 0xC004: case 0xC005:
        mRAMWRT = on;
        mIndex[kWriteBank] = on ? mAuxBank : 0;
        break;
    case 0xC008: case 0xC009: {
        mALTZP = on;
        const int bank = on ? mAuxBank : 0;
        mIndex[kZeroPage] = bank;
        mTagPage = bank;
        // The language card moves with the zero page; read enable, write state and the
        // $D000 bank stay.
        for (Pointer p : {kLCReadD, kLCReadE, kLCWriteD, kLCWriteE})
            if (mIndex[p] >= 0)
                mIndex[p] = bank;
        break;
    }
    case 0xC054: case 0xC055: case 0xC056: case 0xC057:
        SetDisplaySwitch(address);
        return;
    case 0xC073:
        SelectAuxBank(value + 1);
        return;
    default:
        if (address >= 0xC080 && address <= 0xC08F)
            ApplyLanguageCardSwitch(address, false);
        return;
    }
    RefreshPointers();
}

void AIIeRamMemory::SelectAuxBank(int number)
{
    mAuxBank = number;
    if (mALTZP) {
        mIndex[kZeroPage] = number;
        mTagPage = number;
        // Without ALTZP the language card stays in main memory.
        if (mLCReadEnable)
            mIndex[kLCReadD] = mIndex[kLCReadE] = number;
        if (mLCWriteState == 2)
            mIndex[kLCWriteD] = mIndex[kLCWriteE] = number;
    }
    if (mRAMRD)
        mIndex[kReadBank] = number;
    if (mRAMWRT)
        mIndex[kWriteBank] = number;
    RefreshPointers();
    // 80STORE's display pages may show the auxiliary bank too.
    DisplayPagesChanged();
}

void AIIeRamMemory::ApplyLanguageCardSwitch(uint16_t address, bool readAccess)
{
    // Address bit 3 selects the $D000 bank (0: bank 2); bits 0-1: 0 read RAM, 1 write
    // request, 2 neither, 3 read RAM and write request (Apple IIe Technical Reference
    // Manual, "Bank-switched memory"). Writing is enabled by two successive odd read
    // accesses: an odd read sets the pre-write flip-flop, a second one while it is set
    // enables writing; an even access clears both, a write access only the pre-write one.
    const int low = address & 3;
    const bool readRAM = low == 0 || low == 3;
    const bool writeRequest = low == 1 || low == 3;
    mBank2 = (address & 8) == 0;
    mLCReadEnable = readRAM;
    const int bank = mIndex[kZeroPage] >= 0 ? mIndex[kZeroPage] : 0;
    mIndex[kLCReadD] = mIndex[kLCReadE] = readRAM ? bank : -1;
    if (!writeRequest)
        mLCWriteState = 0;
    else if (readAccess)
        mLCWriteState = std::min(mLCWriteState + 1, 2);
    else if (mLCWriteState == 1)
        mLCWriteState = 0;
    mIndex[kLCWriteD] = mIndex[kLCWriteE] = mLCWriteState == 2 ? bank : -1;
    RefreshPointers();
    ConnectLanguageCard();
}

int AIIeRamMemory::GetTextPageBankIndex() const
{
    if (m80Store)
        return mPage2 ? mAuxBank : 0;
    return mRAMRD ? mAuxBank : 0;
}

int AIIeRamMemory::GetHiresPageBankIndex() const
{
    if (m80Store && mHires)
        return mPage2 ? mAuxBank : 0;
    return mRAMRD ? mAuxBank : 0;
}

const uint8_t* AIIeRamMemory::GetLanguageCardPagePointer(int bank, int lcBank, int page, const uint8_t* fallback)
{
    const uint8_t* bytes = Bank(bank);
    if (bytes == nullptr || (lcBank != 1 && lcBank != 2) || page < 0xD0 || page > 0xFF)
        return fallback;
    const int offset = page * 256 - ((lcBank == 1 && page < 0xE0) ? 0x1000 : 0);
    return bytes + offset;
}

void AIIeRamMemory::ReadBlock(uint16_t address, int count, uint8_t* destination, int bank)
{
    const uint8_t* bytes = Bank(bank < 0 ? mIndex[kReadBank] : bank);
    if (bytes == nullptr)
        return;
    const int first = std::max<int>(address, 0x0200);
    const int end = std::min<int>(address + std::max(count, 0), 0xC000);
    if (end > first)
        std::memcpy(destination + (first - address), bytes + first, end - first);
}

void AIIeRamMemory::WriteBlock(uint16_t address, int count, const uint8_t* source, int bank)
{
    uint8_t* bytes = Bank(bank < 0 ? mIndex[kWriteBank] : bank);
    if (bytes == nullptr)
        return;
    const int first = std::max<int>(address, 0x0200);
    const int end = std::min<int>(address + std::max(count, 0), 0xC000);
    if (end > first)
        std::memcpy(bytes + first, source + (first - address), end - first);
}

uint8_t AIIeRamMemory::ReadDirect(uint16_t address)
{
    return mZeroPage ? mZeroPage[address & 0x1FF] : RandomBusNoise();
}

uint8_t AIIeRamMemory::PullStack(uint16_t address)
{
    TagPage()[address & 0xFF] = 0;
    return mZeroPage ? mZeroPage[0x100 | (address & 0xFF)] : RandomBusNoise();
}

void AIIeRamMemory::WriteDirect(uint16_t address, uint8_t value)
{
    if (mZeroPage)
        mZeroPage[address & 0x1FF] = value;
}

void AIIeRamMemory::PushStack(uint16_t address, uint8_t value, uint8_t tag)
{
    if (mZeroPage)
        mZeroPage[0x100 | (address & 0xFF)] = value;
    TagPage()[address & 0xFF] = tag;
}

uint8_t* AIIeRamMemory::GetWritePointer(uint16_t address, bool& isMain)
{
    uint8_t* bank = nullptr;
    uint8_t* byte = nullptr;
    if (address < 0x0200) {
        bank = mZeroPage;
    } else if (address < 0xC000) {
        bank = mWriteBank;
        if (m80Store && mPage2 != mRAMWRT && IsDisplayAddress(address))
            bank = mPage2 ? AuxBank() : mBanks[0].get();
    } else if (address >= 0xD000 && mLCWriteState == 2) {
        const bool d = address < 0xE000;
        bank = Bank(mIndex[d ? kLCWriteD : kLCWriteE]);
        byte = d ? (mLCWriteD ? mLCWriteD + (address - 0xD000) : nullptr)
                 : (mLCWriteE ? mLCWriteE + (address - 0xE000) : nullptr);
    }
    isMain = bank != nullptr && bank == mBanks[0].get();
    if (byte == nullptr && bank != nullptr && address < 0xC000)
        byte = bank + address;
    return byte;
}

bool AIIeRamMemory::GetStackPage(uint8_t bytes[256], uint8_t tags[256])
{
    if (mZeroPage == nullptr)
        return false;
    std::memcpy(bytes, mZeroPage + 0x100, 256);
    std::memcpy(tags, TagPage(), 256);
    return true;
}

bool AIIeRamMemory::GetBankStackPage(uint8_t bytes[256], uint8_t tags[256], int bank)
{
    const uint8_t* memory = Bank(bank);
    if (memory == nullptr)
        return false;
    std::memcpy(bytes, memory + 0x100, 256);
    std::memcpy(tags, mTagPages.get() + bank * 256, 256);
    return true;
}

const uint8_t* AIIeRamMemory::GetBankPagePointer(int bank, int page, const uint8_t* fallback)
{
    const uint8_t* memory = Bank(bank);
    if (memory == nullptr || page < 0 || page > 0xFF)
        return fallback;
    return memory + page * 256;
}

uint8_t* AIIeRamMemory::GetReadPointer(uint16_t address, int bank)
{
    uint8_t* memory = bank >= 0 ? Bank(bank) : (address < 0x0200 ? mZeroPage : mReadBank);
    return memory ? memory + address : nullptr;
}

void AIIeRamMemory::Serialize(AIIStream& stream)
{
    AIIRamMemory::Serialize(stream);
    stream.WriteInt32(3);
    stream.WriteBool(mRAMRD);
    stream.WriteBool(mRAMWRT);
    stream.WriteBool(mALTZP);
    stream.WriteBool(mBank2);
    stream.WriteBool(mLCReadEnable);
    stream.WriteInt32(mLCWriteState);
    stream.WriteBool(m80Store);
    stream.WriteBool(mPage2);
    stream.WriteBool(mHires);
    stream.WriteInt32(mBankCount);
    for (int bank = 0; bank < mBankCount; ++bank)
        stream.WriteBytes(mBanks[bank].get(), kBankSize);
    stream.WriteInt32(mAuxBank);
    for (int index : mIndex)
        stream.WriteInt32(index);
    stream.WriteBytes(mTagPages.get(), kTagPagesSize);
    stream.WriteInt32(mTagPage);
}

void AIIeRamMemory::Deserialize(AIIStream& stream)
{
    AIIRamMemory::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version < 1 || version > 3)
        ThrowStateError();
    const bool ramrd = stream.ReadBool();
    const bool ramwrt = stream.ReadBool();
    const bool altzp = stream.ReadBool();
    const bool bank2 = stream.ReadBool();
    const bool lcReadEnable = stream.ReadBool();
    const int32_t lcWriteState = stream.ReadInt32();
    const bool store80 = stream.ReadBool();
    const bool page2 = stream.ReadBool();
    const bool hires = stream.ReadBool();
    const int32_t bankCount = stream.ReadInt32();
    if (lcWriteState < 0 || lcWriteState > 2 || bankCount < 1 || bankCount > kMaxBanks)
        ThrowStateError();
    stream.CheckAvailable(bankCount, kBankSize);
    std::vector<std::unique_ptr<uint8_t[]>> banks(bankCount);
    for (auto& bank : banks) {
        bank = std::make_unique<uint8_t[]>(kBankSize);
        stream.ReadBytes(bank.get(), kBankSize);
    }
    const int32_t auxBank = stream.ReadInt32();
    if (auxBank < 1 || auxBank > kMaxBanks - 1)
        ThrowStateError();
    std::array<int, kPointerCount> indices;
    for (int& index : indices) {
        const int32_t stored = stream.ReadInt32();
        index = (stored >= 0 && stored < bankCount) ? stored : -1;
    }
    auto tagPages = std::make_unique<uint8_t[]>(kTagPagesSize);
    int32_t tagPage = indices[kZeroPage] >= 0 ? indices[kZeroPage] : 0;
    if (version >= 2) {
        stream.ReadBytes(tagPages.get(), version == 2 ? 256 * 256 : kTagPagesSize);
        tagPage = stream.ReadInt32();
        if (tagPage < 0 || tagPage >= kMaxBanks)
            ThrowStateError();
    }

    mRAMRD = ramrd;
    mRAMWRT = ramwrt;
    mALTZP = altzp;
    mBank2 = bank2;
    mLCReadEnable = lcReadEnable;
    mLCWriteState = lcWriteState;
    m80Store = store80;
    mPage2 = page2;
    mHires = hires;
    mBankCount = bankCount;
    for (int bank = 0; bank < kMaxBanks; ++bank)
        mBanks[bank] = bank < bankCount ? std::move(banks[bank]) : nullptr;
    mAuxBank = auxBank;
    mIndex = indices;
    mTagPages = std::move(tagPages);
    mTagPage = tagPage;
    RefreshPointers();
    ConnectLanguageCard();
    DirectPagesChanged(0x00, 0xFF);
}
