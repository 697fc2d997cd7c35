#pragma once

#include <mutex>
#include <vector>

#include "cards/IAIISerialPort.h"

class IAIIPrinter;

// The serial printer card's connection: every transmitted byte goes to a printer, shaped
// as the line's format would deliver it, once the printer takes data (a printer that its
// own select code deselected still does). Its modem lines say whether a printer is there
// and takes data. The printer is called with the connection's mutex held, so once
// SetPrinter returns no call into the old printer is in progress. What the printer answers
// goes to the card as received bytes after that mutex is released.
class AIIPrinterSerialImplementer final : public IAIISerialPort {
public:
    AIIPrinterSerialImplementer() = default;

    // Null detaches.
    void SetPrinter(IAIIPrinter* printer);
    IAIIPrinter* GetPrinter();

    void SetDTRAndRTS(bool, bool) override {}
    void SetParity(int code) override;
    void SetDataAndStopBits(int dataBits, int stopCode) override;
    void SetBaudRate(int) override {}
    // 5 and 6 bits keep the low bits; 7 bits set bit 7 with mark parity and clear it
    // otherwise; 8 bits pass; any other width prints 0. The printer's answer, if any,
    // follows as received bytes.
    void SendByte(uint8_t byte) override;
    // SendByte as the printer's handshake lets it: false, and nothing printed, while the
    // printer takes no data or when it refuses the byte, which then stays with the card.
    // Without a printer the byte goes nowhere (true).
    bool SendByteWhenReady(uint8_t byte);
    void SendBreak() override {}
    void GetDCDAndDSR(bool* dcd, bool* dsr) override;
    bool GetCTS() override;
    void EnableReceive(bool) override {}
    // Version 1, parity code, data bits, then the printer's own state when one is attached.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    void Close() override {}

    int GetParity();
    int GetDataBits();

private:
    // The mutex held: prints the byte (false: the printer refused it) and takes the
    // printer's answer.
    bool PrintLocked(uint8_t byte, std::vector<uint8_t>& reply);
    void DeliverReply(const std::vector<uint8_t>& reply);

    std::mutex mMutex;
    IAIIPrinter* mPrinter = nullptr; // not owned
    int32_t mParity = 0;
    int32_t mDataBits = 8;
};
