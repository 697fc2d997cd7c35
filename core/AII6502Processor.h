#pragma once

#include <string>

#include "core/AII6502Core.h"
#include "core/AII6502MachineMemory.h"
#include "core/AIIProcessor.h"
#include "core/IAIIProcessorLines.h"

// The machine's main processor: an NMOS 6502 (kind 0) or a 65C02 (kind 1) at the
// configured speed, on its own thread, taking the bus lines from the page dispatcher.
class AII6502Processor final : public AIIProcessor, public IAIIProcessorLines {
public:
    using Core = AII6502Core<AII6502MachineMemory>;

    // Speed: mhz x 1,023,000 Hz.
    AII6502Processor(int32_t kind, IAIIProcessorHost* computer, AIIProcessorClock& clock, AIIPageDispatcher& pages,
                     AIIBus& bus, AIIRamMemory& ram, int mhz);
    ~AII6502Processor() override;

    // The registers, flags, kind and trail, as the inspector reads and writes them.
    Core& GetCore() { return mCore; }

    // Bus lines, from the page dispatcher (machine lock held).
    bool SetIRQLevel(int level) override { return mCore.SetIRQLevel(level); }
    void SetNMILevel(int level) override { mCore.SetNMILevel(level); }
    void SetResetLevel(int level) override { AIIProcessor::SetResetLevel(level); }

    int GetCardSlot() const override { return -1; }
    void ExecuteUntil(uint64_t end) override { mCore.ExecuteUntil(end); }
    // Registers 0 (I clear too), S = $01FF, PC from the RESET vector; the clock restarts
    // and this processor runs the machine.
    void ResetAndRun() override;
    void Reset();

    std::string TraceLine() override { return mCore.TraceLine(); }
    std::string AddressNote() override { return Core::AddressNote(); }

    // The processor part's state, then the registers.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

private:
    AII6502MachineMemory mMemory;
    Core mCore;
};
