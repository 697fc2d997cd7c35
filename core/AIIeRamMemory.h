#pragma once

#include <array>
#include <memory>

#include "core/AIIRamMemory.h"

class AIIPageDispatcher;

// The IIe's memory: 64 KB of main memory (bank 0) and up to 256 auxiliary 64 KB banks
// (an extended 80-column card holds one, a RamWorks-type card up to 256, chosen through
// the bank register at $C073), switched by the MMU's soft switches, with the built-in
// 16 KB language card at $D000-$FFFF. Switch names and behaviour follow the Apple IIe
// Technical Reference Manual, "Memory management".
//
// Reads and writes go through bank pointers that the switches keep current; per access
// only the 80STORE test and the language card's write state are evaluated.
class AIIeRamMemory final : public AIIRamMemory {
public:
    static constexpr int kMaxBanks = 257;
    static constexpr int kBankSize = 65536;

    // bankCount: installed 64 KB banks, main included; clamped to 1-257.
    AIIeRamMemory(IAIIMachine* computer, AIIPageDispatcher* dispatcher, int bankCount);

    // Switch-on: connects the language card to $D000-$FFFF, and shows the slot-3 card at
    // $C3 only when no auxiliary memory (which carries the 80-column firmware) is there.
    void Start() override;

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    // On release: zero page, stack and the main banks back to main memory; the language
    // card reads ROM and writes RAM bank 2.
    void Reset(int level) override;

    // Bank: index 0-256, or -1 for the current read (write) bank. Only $0200-$BFFF.
    void ReadBlock(uint16_t address, int count, uint8_t* destination, int bank) override;
    void WriteBlock(uint16_t address, int count, const uint8_t* source, int bank) override;
    uint8_t ReadDirect(uint16_t address) override;
    uint8_t PullStack(uint16_t address) override;
    void WriteDirect(uint16_t address, uint8_t value) override;
    void PushStack(uint16_t address, uint8_t value, uint8_t tag) override;
    uint8_t* GetWritePointer(uint16_t address, bool& isMain) override;
    bool GetStackPage(uint8_t bytes[256], uint8_t tags[256]) override;
    bool GetBankStackPage(uint8_t bytes[256], uint8_t tags[256], int bank) override;
    const uint8_t* GetBankPagePointer(int bank, int page, const uint8_t* fallback) override;
    uint8_t* GetReadPointer(uint16_t address, int bank) override;
    const uint8_t* GetDirectReadPage(int page) override;
    uint8_t* GetDirectWritePage(int page) override;
    uint8_t* GetDirectZeroPage(uint8_t*& stackTags) override;

    // For the inspector's bank selection: the auxiliary bank number when the switch
    // selects auxiliary memory for that area, 0 (main) otherwise.
    int GetZeroPageBankIndex() const { return mALTZP ? mAuxBank : 0; }
    int GetTextPageBankIndex() const;
    int GetHiresPageBankIndex() const;
    int GetMainReadBankIndex() const { return mRAMRD ? mAuxBank : 0; }
    // 2 when bank 2 shows at $D000, else 1.
    int GetLanguageCardBank() const { return mBank2 ? 2 : 1; }
    // A page $D0-$FF of the language card of a bank (lcBank 1 or 2); fallback otherwise.
    const uint8_t* GetLanguageCardPagePointer(int bank, int lcBank, int page, const uint8_t* fallback);

    int GetBankCount() const { return mBankCount; }
    int GetAuxBankNumber() const { return mAuxBank; }
    bool IsRAMRD() const { return mRAMRD; }
    bool IsRAMWRT() const { return mRAMWRT; }
    bool IsALTZP() const { return mALTZP; }
    bool IsBank2() const { return mBank2; }
    bool IsLCReadEnabled() const { return mLCReadEnable; }
    // 0 write-protected, 1 one write-enabling read seen, 2 writing enabled.
    int GetLCWriteState() const { return mLCWriteState; }
    bool Is80Store() const { return m80Store; }
    bool IsPage2() const { return mPage2; }
    bool IsHires() const { return mHires; }

    // The RAM base state (size 0), int32 3, the switches, the installed banks, the bank
    // register, the seven bank pointers as bank indices, the stack tag pages. Versions
    // 1-3 are read.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    // The bank pointers, kept as bank indices (-1: none) from which RefreshPointers
    // derives the raw pointers of the hot path.
    enum Pointer { kZeroPage, kReadBank, kWriteBank, kLCReadD, kLCWriteD, kLCReadE, kLCWriteE, kPointerCount };

    uint8_t* Bank(int index) const
    {
        return (index >= 0 && index < kMaxBanks) ? mBanks[index].get() : nullptr;
    }
    uint8_t* AuxBank() const { return mBanks[mAuxBank].get(); }
    bool IsDisplayAddress(uint16_t address) const
    {
        return (address >= 0x0400 && address < 0x0800) || (mHires && address >= 0x2000 && address < 0x4000);
    }
    uint8_t* TagPage() { return mTagPages.get() + mTagPage * 256; }

    // The bank a page of $0200-$BFFF is read from (written to), 80STORE included.
    uint8_t* MainAreaBank(int page, bool write) const;
    void RefreshPointers();
    // The page dispatcher's direct pages of the area follow a change of banking.
    void DirectPagesChanged(int first, int last);
    void DisplayPagesChanged();
    void ReadSwitch(uint16_t address, uint8_t& value);
    void WriteSwitch(uint16_t address, uint8_t value);
    void SetDisplaySwitch(uint16_t address);
    void ApplyLanguageCardSwitch(uint16_t address, bool readAccess);
    void SelectAuxBank(int number);
    void ConnectLanguageCard();

    AIIPageDispatcher* mDispatcher;
    std::array<std::unique_ptr<uint8_t[]>, kMaxBanks> mBanks;
    int mBankCount = 1;
    int mAuxBank = 1;
    std::unique_ptr<uint8_t[]> mTagPages;
    int mTagPage = 0;
    std::array<int, kPointerCount> mIndex{};

    uint8_t* mZeroPage = nullptr;  // bank base, for $0000-$01FF
    uint8_t* mReadBank = nullptr;  // bank base, for $0200-$BFFF
    uint8_t* mWriteBank = nullptr; // bank base, for $0200-$BFFF
    uint8_t* mLCReadD = nullptr;   // indexed by address - $D000 (bank 1 lies at $C000)
    uint8_t* mLCWriteD = nullptr;
    uint8_t* mLCReadE = nullptr; // indexed by address - $E000
    uint8_t* mLCWriteE = nullptr;

    bool mRAMRD = false;
    bool mRAMWRT = false;
    bool mALTZP = false;
    bool mBank2 = true;
    bool mLCReadEnable = false;
    int mLCWriteState = 2;
    bool m80Store = false;
    bool mPage2 = false;
    bool mHires = false;
};
