#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "cards/AIIPeripheralCard.h"
#include "cards/AIIZ80Processor.h"
#include "cards/IZ80Bus.h"
#include "core/KXMutex.h"

class AIIPrefs;
class IAIIProcessorHost;

// A Z80 card after the Microsoft SoftCard: a second processor that shares the machine's
// memory and I/O space with the 6502, one of the two running at a time. A write by either
// processor to the card's slot page $Cn00-$CnFF hands the machine to the other one; the
// writing processor stops inside its writing instruction and finishes it when it gets the
// machine back. The Z80 sees the 6502's space through a fixed map of 4 KB blocks, so that
// its $0000 is the 6502's $1000 and the 6502's zero page and stack are at its $F000. The
// card has no firmware, no Z80 ports and no interrupt lines.
class AIIZ80Card final : public AIIPeripheralCard {
public:
    // The 6502 address of each 4 KB block of the Z80's space, as the SoftCard's address
    // translation wires it: $0-$A move up by $1000, $B-$D reach the ROM space at $D000-$FFFF, $E
    // is the I/O page $C000 and $F is the 6502's zero page and stack.
    static constexpr std::array<uint16_t, 16> kBlockMap = {
        0x1000, 0x2000, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000, 0x8000,
        0x9000, 0xA000, 0xB000, 0xD000, 0xE000, 0xF000, 0xC000, 0x0000,
    };
    static constexpr uint16_t MapAddress(uint16_t z80Address)
    {
        return static_cast<uint16_t>(kBlockMap[z80Address >> 12] | (z80Address & 0x0FFF));
    }

    // host: the computer as its processors see it; processor: the 6502, which the card
    // pauses and resumes. The Z80's speed comes from the configuration's Z80 MHz setting.
    AIIZ80Card(IAIIProcessorHost* host, AIIProcessor* processor, AIIBus* bus, AIIPageDispatcher* dispatcher,
               int slot, const AIIPrefs& configuration);
    ~AIIZ80Card() override;

    // Machine lock held. Start begins the Z80 thread paused, so the 6502 runs; Stop joins it.
    void Start() override;
    void Stop(bool lockHeld) override;
    // Any change of the RESET line restarts the Z80 paused with a reset core; the 6502's
    // own RESET input restarts it, so RESET always gives the machine to the 6502. While
    // the line is held low, writes to the slot page hand nothing over.
    void Reset(int level) override;
    void DetachDevices() override {}
    // A freeze wakes a paused Z80 so that it too reaches the freeze gate.
    void Suspend() override;
    void Resume() override;

    // Reads give an idle-bus byte; a write to the slot page hands over (running
    // processor's thread, machine lock held).
    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;

    // The card's base state, int32 1, the Z80-active flag, then the Z80 processor's state
    // with its register block.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // The Z80's bus (Z80 thread, machine lock held): memory through the page map as the
    // 6502 sees it; no ports. Its own object, because its Write has the signature of the
    // card's slot-space Write.
    class Z80Bus final : public IZ80Bus {
    public:
        explicit Z80Bus(AIIZ80Card& card) : mCard(card) {}
        uint8_t In(uint8_t port) override;
        void Out(uint8_t port, uint8_t value) override;
        uint8_t Read(uint16_t address) override;
        void Write(uint16_t address, uint8_t value) override;
        void Log(const std::string& text) override;

    private:
        AIIZ80Card& mCard;
    };

    AIIZ80Processor& GetZ80() { return mZ80; }
    IZ80Bus& GetZ80Bus() { return mZ80Bus; }
    bool IsZ80Active();

private:
    Z80Bus mZ80Bus{*this}; // before the Z80, which keeps a reference to it
    AIIZ80Processor mZ80;
    KXMutex mMutex; // guards mZ80Active and mResetHeld
    bool mZ80Active = false;
    bool mResetHeld = false; // the RESET line is low: the slot page hands nothing over
};
