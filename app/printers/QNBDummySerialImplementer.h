#pragma once

#include "app/printers/QNBSerialImplementer.h"

// The connection of a Super Serial Card with nothing attached: sent bytes are lost, the
// modem lines read off, and nothing can be forced.
class QNBDummySerialImplementer final : public QNBSerialImplementer {
public:
    QNBDummySerialImplementer(std::weak_ptr<IQNBSerialDocument> document, int slot);

    void SetDTRAndRTS(bool, bool) override {}
    void SetParity(int) override {}
    void SetDataAndStopBits(int, int) override {}
    void SetBaudRate(int) override {}
    void SendByte(uint8_t) override {}
    void SendBreak() override {}
    void GetDCDAndDSR(bool* dcd, bool* dsr) override;
    bool GetCTS() override { return false; }
    void EnableReceive(bool) override {}
    // The base block (version 1), then version 1 of its own. A legacy connection, one
    // whose entry lacks "QNBConfSavedAsModernSerialPort" (a document from before that
    // marker), reads the older record instead: a lone 1. It still writes the current
    // record, since the configuration is saved with the marker beside it.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    void Close() override {}

    std::optional<std::string> GetDeviceName() override { return std::nullopt; }
    LineStatus GetLineStatus(double) override { return {}; }
    int GetKind() override { return kNothingAttached; }
    bool IsConnected() override { return false; }

    void SetLegacyState(bool legacy) { mLegacyState = legacy; }
    bool GetLegacyState() const { return mLegacyState; }

private:
    bool mLegacyState = false;
};
