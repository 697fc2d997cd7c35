#include "core/AIIInspectorImpl.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "cards/AIIPeripheralCard.h"
#include "core/AII6502Processor.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIRamMemory.h"
#include "core/AIIRomMemory.h"
#include "core/AIIVideoGenerator.h"
#include "core/AIIVideoInfo.h"
#include "core/AIIVideoScanlineSettings.h"
#include "core/AIIeRamMemory.h"

namespace {

// What every page without a source shows. Writes never reach it: a write there is
// dropped, so one shared page serves every empty area of every selection.
constexpr uint8_t kNoSourcePage[256] = {};

// The rate the debugger's own renderer is built with; it renders on request only.
constexpr int kRenderFrameRate = 20;

// A count cut so that the copy ends at $FFFF at the latest.
unsigned CutAtEndOfMemory(uint16_t address, unsigned count)
{
    return std::min<unsigned>(count, 0x10000u - address);
}

} // namespace

AIIInspectorImpl::AIIInspectorImpl(AIIComputerImpl* computer) : mComputer(computer) {}

AIIInspectorImpl::~AIIInspectorImpl()
{
    mComputer->DetachInspector();
}

bool AIIInspectorImpl::IsInBreak()
{
    return mComputer->IsInBreak();
}

void AIIInspectorImpl::Break()
{
    mComputer->RequestBreak();
}

void AIIInspectorImpl::Resume()
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    mPageTableValid = false;
    mComputer->ResumeFromInspector();
}

// ---- registers and stack ------------------------------------------------------------

bool AIIInspectorImpl::GetRegisters(AIIInspectorRegisters* out)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    const AII6502Processor::Core& core = mComputer->GetProcessor()->GetCore();
    out->a = core.mA;
    out->x = core.mX;
    out->y = core.mY;
    out->s = static_cast<uint8_t>(core.mS & 0xFF);
    out->p = core.GetP();
    out->pc = core.mPC;
    out->cycleCount = core.GetCycleCount();
    return true;
}

void AIIInspectorImpl::SetRegisters(const AIIInspectorRegisters& registers)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    AII6502Processor::Core& core = mComputer->GetProcessor()->GetCore();
    core.mA = registers.a;
    core.mX = registers.x;
    core.mY = registers.y;
    core.mS = static_cast<uint16_t>(0x0100 + registers.s);
    core.SetP(registers.p);
    core.mPC = registers.pc;
}

int AIIInspectorImpl::GetProcessorType()
{
    return mComputer->GetProcessor()->GetCore().GetKind();
}

bool AIIInspectorImpl::GetStackPage(uint8_t bytes[256], uint8_t kinds[256])
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    return mComputer->IsInBreak() && mComputer->GetMemory()->GetStackPage(bytes, kinds);
}

bool AIIInspectorImpl::GetBankedStackPage(uint8_t bytes[256], uint8_t kinds[256], int bank)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    return mComputer->IsInBreak() && mComputer->GetMemory()->GetBankStackPage(bytes, kinds, bank);
}

// ---- memory as the processor sees it ------------------------------------------------

uint8_t AIIInspectorImpl::PeekByte(uint16_t address)
{
    // Soft switches act on any access and $CFFF releases the expansion ROM: the debugger's
    // look must not change the machine it shows.
    if ((address & 0xFF00) == 0xC000)
        return 0;
    if (address == 0xCFFF)
        return 0xFF;
    // An address nothing drives shows what the bus last held, as the processor sees it.
    uint8_t value = static_cast<uint8_t>(mComputer->GetBus().GetLastDataByte());
    mComputer->GetPageDispatcher().Read(address, value);
    return value;
}

unsigned AIIInspectorImpl::ReadMemory(uint8_t* buffer, uint16_t address, unsigned count)
{
    count = CutAtEndOfMemory(address, count);
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    for (unsigned i = 0; i < count; ++i)
        buffer[i] = PeekByte(static_cast<uint16_t>(address + i));
    return count;
}

uint8_t AIIInspectorImpl::GetOpcodeAtPC()
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    if (!mComputer->IsInBreak())
        return 0;
    return PeekByte(mComputer->GetProcessor()->GetCore().mPC);
}

// ---- banked memory -------------------------------------------------------------------

void AIIInspectorImpl::SelectBanks(const MemoryBankConfiguration& banks)
{
    const uint64_t layout = mComputer->GetMemoryLayoutGeneration();
    if (mPageTableValid && layout == mCachedLayout && banks == mCachedBanks)
        return;
    ++mPageTableBuilds;
    const uint8_t* const none = kNoSourcePage;
    // The parts hand their RAM out read-only for the read path; the same bytes are the
    // ones a banked write changes, and only pages known to be RAM get a write pointer.
    const auto writable = [none](const uint8_t* page) { return page == none ? nullptr : const_cast<uint8_t*>(page); };

    AIIRamMemory* ram = mComputer->GetMemory();
    for (int page = 0x00; page < 0xC0; ++page) {
        uint32_t bank = banks.mMainMemoryBank;
        if (page < 0x02)
            bank = banks.mZPBank;
        else if (page >= 0x04 && page < 0x08)
            bank = banks.mVideoTextBank;
        else if (page >= 0x20 && page < 0x40)
            bank = banks.mVideoHiResBank;
        // A bank number beyond int range names no bank (it becomes negative).
        mReadPages[page] = ram->GetBankPagePointer(static_cast<int>(bank), page, none);
        mWritePages[page] = writable(mReadPages[page]);
    }

    // From here on only ROM, or nothing: no write pointers.
    AIIPageDispatcher& pages = mComputer->GetPageDispatcher();
    const auto* rom = dynamic_cast<const AIIRomMemory*>(pages.GetPart(AIIPartROM));
    const auto romPage = [rom, none](int page) { return rom ? rom->GetPage(page, none) : none; };
    mReadPages[0xC0] = none;
    for (int page = 0xC1; page < 0xC8; ++page) {
        const bool slotROM = page == 0xC3 ? banks.mC3SlotSpace : banks.mSlotSpace;
        if (slotROM) {
            const AIIPeripheralCard* card = mComputer->GetSlotCard(page - 0xC0);
            mReadPages[page] = card ? card->GetSlotROM(none) : none;
        } else {
            mReadPages[page] = romPage(page);
        }
    }
    const int owner = banks.mExpansionROMSlot;
    const AIIPeripheralCard* ownerCard = owner >= 1 && owner <= 7 ? mComputer->GetSlotCard(owner) : nullptr;
    for (int page = 0xC8; page < 0xD0; ++page) {
        if (owner == -1)
            mReadPages[page] = romPage(page);
        else
            mReadPages[page] = ownerCard ? ownerCard->GetExpansionROMPage(page, none) : none;
    }
    for (int page = 0xC0; page < 0xD0; ++page)
        mWritePages[page] = nullptr;

    const AIIRAMCardSubDispatcher& languageCard = pages.GetRAMCardSubDispatcher();
    for (int page = 0xD0; page <= 0xFF; ++page) {
        bool isRAM = false;
        mReadPages[page] = languageCard.GetSelectedPage(banks, page, none, isRAM);
        mWritePages[page] = isRAM ? writable(mReadPages[page]) : nullptr;
    }

    mCachedBanks = banks;
    mCachedLayout = layout;
    mPageTableValid = true;
}

unsigned AIIInspectorImpl::ReadBankedMemory(uint8_t* buffer, uint16_t address, unsigned count,
                                            const MemoryBankConfiguration& banks)
{
    count = CutAtEndOfMemory(address, count);
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    SelectBanks(banks);
    for (unsigned done = 0; done < count;) {
        const unsigned at = address + done;
        const unsigned offset = at & 0xFF;
        const unsigned length = std::min(256 - offset, count - done);
        std::memcpy(buffer + done, mReadPages[at >> 8] + offset, length);
        done += length;
    }
    return count;
}

void AIIInspectorImpl::WriteBankedMemory(const uint8_t* source, uint16_t address, unsigned count,
                                         const MemoryBankConfiguration& banks)
{
    count = CutAtEndOfMemory(address, count);
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    SelectBanks(banks);
    for (unsigned done = 0; done < count;) {
        const unsigned at = address + done;
        const unsigned offset = at & 0xFF;
        const unsigned length = std::min(256 - offset, count - done);
        if (uint8_t* page = mWritePages[at >> 8])
            std::memcpy(page + offset, source + done, length);
        done += length;
    }
}

bool AIIInspectorImpl::SearchMemory(const uint8_t* pattern, unsigned length, uint16_t* address,
                                    const MemoryBankConfiguration& banks)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    if (!mComputer->IsInBreak() || length == 0 || *address + length > 0x10000u)
        return false;
    SelectBanks(banks);
    const auto byteAt = [this](unsigned at) { return mReadPages[at >> 8][at & 0xFF]; };
    // The window never wraps: a pattern split across $FFFF and $0000 is no match.
    for (unsigned start = *address; start + length <= 0x10000u; ++start) {
        unsigned i = 0;
        while (i < length && byteAt(start + i) == pattern[i])
            ++i;
        if (i == length) {
            *address = static_cast<uint16_t>(start);
            return true;
        }
    }
    return false;
}

int AIIInspectorImpl::GetSlotCardType(int slot)
{
    return mComputer->GetSlotCardType(slot);
}

int AIIInspectorImpl::GetComputerType()
{
    return mComputer->GetComputerType();
}

void AIIInspectorImpl::GetMemoryBankCounts(int* mainKB, int* extraKB)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    if (const auto* iie = dynamic_cast<const AIIeRamMemory*>(mComputer->GetMemory())) {
        *mainKB = 64;
        *extraKB = 64 * (iie->GetBankCount() - 1);
        return;
    }
    // The II's extra memory is a language card in slot 0 (card type 3).
    *mainKB = mComputer->GetMemory()->GetSize() / 1024;
    *extraKB = mComputer->GetSlotCardType(0) == 3 ? 16 : 0;
}

void AIIInspectorImpl::GetCurrentBankSelection(MemoryBankConfiguration* out)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    AIIPageDispatcher& pages = mComputer->GetPageDispatcher();
    const AIIAddressbusObserver* owner = pages.GetExpansionROMOwner();
    const int ownerSlot = owner && owner->IsPeripheralCard() ? owner->GetPartType() : 0;
    MemoryBankConfiguration banks;
    if (const auto* iie = dynamic_cast<const AIIeRamMemory*>(mComputer->GetMemory())) {
        banks.mZPBank = static_cast<uint32_t>(iie->GetZeroPageBankIndex());
        banks.mVideoTextBank = static_cast<uint32_t>(iie->GetTextPageBankIndex());
        banks.mVideoHiResBank = static_cast<uint32_t>(iie->GetHiresPageBankIndex());
        banks.mMainMemoryBank = static_cast<uint32_t>(iie->GetMainReadBankIndex());
        const bool internalROM = pages.IsInternalCXROM();
        banks.mSlotSpace = !internalROM;
        banks.mC3SlotSpace = !internalROM && pages.IsSlotC3ROM();
        if (internalROM || (owner && owner == pages.GetPart(AIIPartROM)))
            banks.mExpansionROMSlot = -1;
        else
            banks.mExpansionROMSlot = ownerSlot;
    } else {
        banks.mSlotSpace = true;
        banks.mC3SlotSpace = true;
        banks.mExpansionROMSlot = ownerSlot;
    }
    pages.GetRAMCardSubDispatcher().DescribeReadSource(banks);
    *out = banks;
}

// ---- video -----------------------------------------------------------------------------

void AIIInspectorImpl::GetVideoState(VideoSettings* out)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    AIIVideoGenerator* video = mComputer->GetVideoGenerator();
    bool doubleResolution = false;
    bool columns80 = false;
    out->mode = video->GetScreenMode(&doubleResolution, &columns80);
    out->columns80 = columns80;
    const uint8_t mode = video->GetModeByte();
    out->page = (mode & AIIVideoScanlineSettings::kPage2) ? 2 : 1;
    out->annunciator3 = mode & AIIVideoScanlineSettings::kAnnunciator3;
    out->alternateCharSet = mode & AIIVideoScanlineSettings::kAlternateCharSet;
}

std::unique_ptr<AIIVideoInfo> AIIInspectorImpl::RenderScreen(const VideoSettings& settings, bool monochrome,
                                                             int characterSetNumber, const uint8_t* image,
                                                             int bytesPerRow, int rows, int format,
                                                             AIIRGBValue monochromeColor)
{
    // A renderer of its own, so that the machine's frames and settings stay untouched; it
    // takes the machine lock only while it copies the video memory.
    AIIVideoGenerator renderer(mComputer, nullptr, mComputer->GetMemory(), kRenderFrameRate, false,
                               mComputer->GetHiresColorMode(), false, false);
    return renderer.RenderScreen(settings.mode, static_cast<int>(settings.page), settings.annunciator3,
                                 settings.columns80, settings.alternateCharSet, monochrome, characterSetNumber, image,
                                 bytesPerRow, rows, format, monochromeColor);
}

// ---- trail -------------------------------------------------------------------------------

unsigned AIIInspectorImpl::GetTrailLength()
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    if (!mComputer->IsInBreak())
        return 0;
    return static_cast<unsigned>(mComputer->GetProcessor()->GetCore().GetTrail().size());
}

AIITrailEntry AIIInspectorImpl::GetTrailEntry(unsigned index)
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    const auto& trail = mComputer->GetProcessor()->GetCore().GetTrail();
    // An index past the end gives an empty entry rather than reading beyond the trail.
    return index < trail.size() ? trail[index] : AIITrailEntry{};
}

void AIIInspectorImpl::ClearTrail()
{
    std::lock_guard<AIIMachineLock> lock(mComputer->GetMachineLock());
    mComputer->GetProcessor()->GetCore().ClearTrail();
}
