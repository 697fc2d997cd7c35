#pragma once

#include <cstdint>
#include <memory>

#include "core/AIIInspectorRegisters.h"
#include "core/AIIRGBValue.h"
#include "core/AIITrailEntry.h"
#include "core/MemoryBankConfiguration.h"
#include "core/VideoSettings.h"

class AIIVideoInfo;

// The machine side of the debugger, handed out by AIIComputer::CreateInspector. The host
// calls it from its main thread; deleting it detaches the host's event handler and ends a
// break. Operations marked "in a break" answer 0 or false while the machine runs.
class AIIInspector {
public:
    virtual ~AIIInspector() = default;

    virtual bool IsInBreak() = 0;
    // Stops the machine (reason 5); the handler hears of it on the calling thread.
    virtual void Break() = 0;
    // Runs on; after Break the instruction at the stop address runs unchecked once.
    virtual void Resume() = 0;

    // Always true.
    virtual bool GetRegisters(AIIInspectorRegisters* out) = 0;
    // S becomes $0100 + the given byte; every flag but bit 5 comes from P.
    virtual void SetRegisters(const AIIInspectorRegisters& registers) = 0;
    // 0 NMOS 6502, 1 65C02.
    virtual int GetProcessorType() = 0;
    // In a break: page $01 as the processor sees it (or of a bank), with the kind of value
    // pushed on each byte.
    virtual bool GetStackPage(uint8_t bytes[256], uint8_t kinds[256]) = 0;
    virtual bool GetBankedStackPage(uint8_t bytes[256], uint8_t kinds[256], int bank) = 0;

    // Reads as the processor would, except that $C000-$C0FF give 0 and $CFFF gives $FF
    // without touching a soft switch or the expansion ROM. Stops at $FFFF; returns the
    // number of bytes read.
    virtual unsigned ReadMemory(uint8_t* buffer, uint16_t address, unsigned count) = 0;
    // Copies memory as a bank selection shows it, without side effects; stops at $FFFF.
    virtual unsigned ReadBankedMemory(uint8_t* buffer, uint16_t address, unsigned count,
                                      const MemoryBankConfiguration& banks) = 0;
    // Writes into the RAM a bank selection shows; bytes aimed at ROM or at an area with
    // nothing behind it are dropped. Stops at $FFFF.
    virtual void WriteBankedMemory(const uint8_t* source, uint16_t address, unsigned count,
                                   const MemoryBankConfiguration& banks) = 0;
    // In a break: the byte at PC.
    virtual uint8_t GetOpcodeAtPC() = 0;
    // The card type in slot 0-7; 0 for an empty or invalid slot.
    virtual int GetSlotCardType(int slot) = 0;
    virtual int GetComputerType() = 0;
    // Kilobytes of main memory and of memory beyond it (auxiliary banks, a language card).
    virtual void GetMemoryBankCounts(int* mainKB, int* extraKB) = 0;
    // The selection the processor sees now.
    virtual void GetCurrentBankSelection(MemoryBankConfiguration* out) = 0;
    virtual void GetVideoState(VideoSettings* out) = 0;
    // In a break: the first address from *address on where the pattern lies in memory as the
    // selection shows it; no wrap past $FFFF.
    virtual bool SearchMemory(const uint8_t* pattern, unsigned length, uint16_t* address,
                              const MemoryBankConfiguration& banks) = 0;

    // In a break: the recorded instructions, 0 the oldest, with the registers after each.
    virtual unsigned GetTrailLength() = 0;
    virtual AIITrailEntry GetTrailEntry(unsigned index) = 0;
    virtual void ClearTrail() = 0;

    // The screen as it would look in the given mode, on a renderer of its own.
    virtual std::unique_ptr<AIIVideoInfo> RenderScreen(const VideoSettings& settings, bool monochrome,
                                                       int characterSetNumber, const uint8_t* image,
                                                       int bytesPerRow, int rows, int format,
                                                       AIIRGBValue monochromeColor) = 0;
};
