#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/AIIInspectorRegisters.h"

class AIIComputer;
class AIIInspector;
class KXKeyedUnarchiver;

// What the inspector of one machine watches for: breakpoints, breaks on BRK and on invalid
// opcodes, memory and register watchpoints, breaks on reads and writes of the soft switches
// $C000-$C0FF, and the instruction trail's length. It decides before every instruction
// whether the machine stops and why, remembers what the last watchpoint and I/O break saw,
// and keeps itself as a keyed archive inside the machine document.
//
// The settings live on the main thread and are read by the processor thread before every
// instruction; every change takes the machine's recursive lock, which the processor thread
// holds while it runs. The checks are called with that lock held.
class QNBInspectorSettings {
public:
    struct RegularBreakpoint {
        bool enabled = false;
        int address = 0;
        std::string comment;
    };
    struct MemoryWatchpoint {
        bool enabled = false;
        int address = 0;
        uint8_t referenceValue = 0;
        std::string comment;
        // Added while no inspector was attached: the reference is taken when one attaches.
        bool referencePending = false;
    };
    struct ProcessorWatchpoint {
        bool enabled = false;
        int item = 0; // kItemA ... kItemC
        uint8_t referenceValue = 0;
        bool referencePending = false;
    };
    struct IOAddressBreak {
        bool fetch = false;
        bool put = false;
    };

    // Register items a processor watchpoint watches. A flag item's value is its masked bit
    // ($80 for N ...), not 0 or 1.
    enum ProcessorItem {
        kItemA,
        kItemX,
        kItemY,
        kItemS,
        kItemP,
        kItemN,
        kItemV,
        kItemB,
        kItemD,
        kItemI,
        kItemZ,
        kItemC,
        kProcessorItemCount
    };

    static constexpr int kIOAddressCount = 256; // $C000-$C0FF
    static constexpr int kDefaultTrailSize = 1000;
    static constexpr int kMaximumTrailSize = 9999999;

    // computer: whose machine lock guards the settings; may be null where no machine runs
    // (the archive read on its own).
    explicit QNBInspectorSettings(AIIComputer* computer);
    // Reads an archive made by Archive. What is unreadable is left at its default: a
    // damaged or foreign archive gives default settings, never an error.
    QNBInspectorSettings(AIIComputer* computer, std::span<const uint8_t> archive);
    QNBInspectorSettings(const QNBInspectorSettings&) = delete;
    QNBInspectorSettings& operator=(const QNBInspectorSettings&) = delete;

    // The attached inspector (or null). Attaching chooses the invalid-opcode set of its
    // processor and gives the watchpoints added without an inspector their reference;
    // detaching keeps the set.
    void SetInspector(AIIInspector* inspector);
    AIIInspector* GetInspector() const { return mInspector; }

    // The keyed archive: keys "QNBInspSettings...", version 1.
    std::vector<uint8_t> Archive() const;

    // Breakpoints. One breakpoint per address: setting an address again changes it.
    void SetBreakpoint(int address, bool enabled, const std::optional<std::string>& comment = std::nullopt);
    void EnableBreakpoint(int address);
    void DisableBreakpoint(int address);
    void RemoveBreakpoint(int address);
    void RemoveAllBreakpoints();
    bool HasBreakpointAt(int address) const; // an enabled one
    const RegularBreakpoint* FindBreakpoint(int address) const;
    const RegularBreakpoint* FindDisabledBreakpoint(int address) const;
    const std::vector<RegularBreakpoint>& GetBreakpoints() const { return mBreakpoints; }

    bool GetBreakOnBRK() const { return mBreakOnBRK; }
    void SetBreakOnBRK(bool on);
    bool GetBreakOnInvalid() const { return mBreakOnInvalid; }
    void SetBreakOnInvalid(bool on);

    // Watchpoints that take the watched value as it is now as their reference (without an
    // inspector, the value when one attaches); ignored when one for that address (item)
    // exists already.
    void AddMemoryWatchpointAtCurrentValue(int address, bool enabled, const std::string& comment);
    void AddProcessorWatchpointAtCurrentValue(int item, bool enabled);
    // With a given reference, without the duplicate test (the archive reader).
    void AddMemoryWatchpoint(int address, bool enabled, const std::string& comment, uint8_t reference);
    void AddProcessorWatchpoint(int item, bool enabled, uint8_t reference);
    void RemoveAllMemoryWatchpoints();
    void RemoveAllProcessorWatchpoints();
    const std::vector<MemoryWatchpoint>& GetMemoryWatchpoints() const { return mMemoryWatchpoints; }
    const std::vector<ProcessorWatchpoint>& GetProcessorWatchpoints() const { return mProcessorWatchpoints; }

    // Entry index is soft switch $C000 + index.
    void SetIOBreak(int index, bool fetch, bool put);
    const IOAddressBreak& GetIOBreak(int index) const { return mIOBreaks[size_t(index)]; }

    // A size of 0 keeps the size.
    void SetTrail(bool active, int size);
    void SetTrailSize(int size);
    bool GetTrailActive() const { return mTrailActive; }
    int GetTrailSize() const { return mTrailSize; }

    // Machine lock held: the reason to stop before the instruction at pc (1 breakpoint,
    // 2 BRK, 3 invalid opcode, 6 memory watchpoint, 7 processor watchpoint), or 0.
    // Asked before every instruction: what needs no memory or registers is answered here.
    int CheckBreakConditions(uint16_t pc)
    {
        if (mEnabledAddresses[pc])
            return 1;
        if (!mInspector || (!mBreakOnBRK && !mBreakOnInvalid && mMemoryWatchpoints.empty() &&
                            mProcessorWatchpoints.empty()))
            return 0;
        return CheckInstructionConditions(pc);
    }
    // Machine lock held: the first enabled watchpoint whose value differs from its
    // reference becomes the last hit. References are kept until the next break refreshes
    // them, so a change stops the machine once.
    bool CheckMemoryWatchpoints();
    bool CheckProcessorWatchpoints(const AIIInspectorRegisters& registers);
    // Every watchpoint's reference becomes the value it watches now (each break).
    void RefreshWatchpointReferences();

    // The last hits, read on the main thread once the break has been handed over.
    void GetMemoryWatchHit(int* address, uint8_t* oldValue, uint8_t* newValue) const;
    void GetProcessorWatchHit(int* item, uint8_t* oldValue, uint8_t* newValue) const;
    void GetIOBreakHit(uint16_t* address, uint8_t* value) const;
    // Machine lock held (the event handler): an I/O break at address (value for a write).
    void SetIOBreakHit(uint16_t address, uint8_t value);

    static uint8_t GetProcessorItemValue(const AIIInspectorRegisters& registers, int item);

private:
    void ReadArchive(const KXKeyedUnarchiver& archive);
    void SetDefaults();
    // CheckBreakConditions past the breakpoints: BRK, invalid opcodes and watchpoints.
    int CheckInstructionConditions(uint16_t pc);
    
    AIIComputer* mComputer; // not owned
    AIIInspector* mInspector = nullptr; // not owned
    std::bitset<65536> mEnabledAddresses;
    std::vector<RegularBreakpoint> mBreakpoints;
    bool mBreakOnBRK = false;
    bool mBreakOnInvalid = false;
    const std::array<bool, 256>* mInvalidOpcodes;
    std::vector<MemoryWatchpoint> mMemoryWatchpoints;
    std::vector<ProcessorWatchpoint> mProcessorWatchpoints;
    std::array<IOAddressBreak, kIOAddressCount> mIOBreaks{};
    bool mTrailActive = false;
    int mTrailSize = kDefaultTrailSize;
    int mLastMemoryWatchAddress = 0;
    int mLastProcessorWatchItem = 0;
    uint8_t mOldValue = 0;
    uint8_t mNewValue = 0;
    uint16_t mLastIOAddress = 0;
    uint8_t mLastIOValue = 0;
};
