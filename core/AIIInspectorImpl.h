#pragma once

#include <array>
#include <cstdint>

#include "core/AIIInspector.h"

class AIIComputerImpl;

// The debugger's view of one computer. Register, stack and trail access is meant for a
// stopped machine; banked copies go through a table of 256 page pointers built for one bank
// selection and reused while the selection stays the same, each copy under the machine lock.
class AIIInspectorImpl final : public AIIInspector {
public:
    // The computer has already stored the host's handler; it outlives this object.
    explicit AIIInspectorImpl(AIIComputerImpl* computer);
    ~AIIInspectorImpl() override;
    AIIInspectorImpl(const AIIInspectorImpl&) = delete;
    AIIInspectorImpl& operator=(const AIIInspectorImpl&) = delete;

    bool IsInBreak() override;
    void Break() override;
    void Resume() override;
    bool GetRegisters(AIIInspectorRegisters* out) override;
    void SetRegisters(const AIIInspectorRegisters& registers) override;
    int GetProcessorType() override;
    bool GetStackPage(uint8_t bytes[256], uint8_t kinds[256]) override;
    bool GetBankedStackPage(uint8_t bytes[256], uint8_t kinds[256], int bank) override;
    unsigned ReadMemory(uint8_t* buffer, uint16_t address, unsigned count) override;
    unsigned ReadBankedMemory(uint8_t* buffer, uint16_t address, unsigned count,
                              const MemoryBankConfiguration& banks) override;
    void WriteBankedMemory(const uint8_t* source, uint16_t address, unsigned count,
                           const MemoryBankConfiguration& banks) override;
    uint8_t GetOpcodeAtPC() override;
    int GetSlotCardType(int slot) override;
    int GetComputerType() override;
    void GetMemoryBankCounts(int* mainKB, int* extraKB) override;
    void GetCurrentBankSelection(MemoryBankConfiguration* out) override;
    void GetVideoState(VideoSettings* out) override;
    bool SearchMemory(const uint8_t* pattern, unsigned length, uint16_t* address,
                      const MemoryBankConfiguration& banks) override;
    unsigned GetTrailLength() override;
    AIITrailEntry GetTrailEntry(unsigned index) override;
    void ClearTrail() override;
    std::unique_ptr<AIIVideoInfo> RenderScreen(const VideoSettings& settings, bool monochrome, int characterSetNumber,
                                               const uint8_t* image, int bytesPerRow, int rows, int format,
                                               AIIRGBValue monochromeColor) override;

    // How often the page table was built (tests check that equal selections reuse it).
    int GetPageTableBuildCount() const { return mPageTableBuilds; }

private:
    // Machine lock held. Rebuilds the table unless it was built for an equal selection of
    // the same machine state.
    void SelectBanks(const MemoryBankConfiguration& banks);
    // Machine lock held: one byte as ReadMemory gives it.
    uint8_t PeekByte(uint16_t address);

    AIIComputerImpl* mComputer; // not owned
    bool mPageTableValid = false;
    MemoryBankConfiguration mCachedBanks;
    uint64_t mCachedLayout = 0;
    int mPageTableBuilds = 0;
    std::array<const uint8_t*, 256> mReadPages{};
    // The RAM pages of the selection; null where a write is dropped (ROM, or nothing).
    std::array<uint8_t*, 256> mWritePages{};
};
