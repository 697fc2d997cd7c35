#pragma once

#include "cards/AIISuperSerialCard.h"

class AIIPrinterSerialImplementer;
class IAIIPrinter;

// A Super Serial Card wired to a printer inside the machine: fixed switches for 9600
// baud, 8 data bits, no parity, one stop bit and no interrupts, and a connection that
// prints every transmitted byte. The printer's handshake holds a byte in the ACIA's
// transmitter while the printer is off line; without a printer the bytes go nowhere.
class AIISerialPrinterCard final : public AIISuperSerialCard {
public:
    AIISerialPrinterCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                         AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image,
                         const AIIPrefs& configuration);
    ~AIISerialPrinterCard() override;

    // The computer's printer attachment (null detaches): the card's connection is its
    // printer's while one is attached.
    void SetPrinter(IAIIPrinter* printer);
    void DetachDevices() override;

    AIIPrinterSerialImplementer& GetImplementer() { return *mImplementer; }

    // The Super Serial Card's state, then version 1.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

protected:
    // The printer's handshake holds the transmitter while the printer is off line, so that
    // a program waits for it as for a real printer, and nothing it prints is lost.
    bool Transmit(IAIISerialPort& port, uint8_t byte) override;

private:
    AIIPrinterSerialImplementer* mImplementer; // one reference, released with the card
};
