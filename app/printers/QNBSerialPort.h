#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "app/printers/QNBSerialImplementer.h"
#include "app/printers/QNBSerialReceiver.h"
#include "libs/serial/KXSerialReceiver.h"

class KXSerialPort;
class KXSerialReader;

// Feeds a host port's input, one byte per call, to the card through the pacing of its
// connection; read errors become one report to the document.
class QNBSerialPortReceiver final : public QNBSerialReceiver, public KXSerialReceiver {
public:
    using QNBSerialReceiver::QNBSerialReceiver;

    void processSerialInput(const uint8_t* bytes, uint32_t length) override;
    void serialErrorOccurred(int32_t error, const std::string& context) override;
};

// A Super Serial Card wired to a serial device of the host through Portwell. The device
// is opened exclusively, without flow control, and follows the card's line settings;
// what the device cannot do (mark and space parity, 1.5 stop bits) is shown once and
// leaves the previous setting. A failure of the running device reaches the document
// once, through the receiver, while a card is attached.
//
// A device without modem lines (a pseudo-terminal) ignores the output lines and reads
// every input line as on.
class QNBSerialPort final : public QNBSerialImplementer {
public:
    // An empty name makes a connection without a device. Throws KXException
    // ("QNBSerialPort", code): 1 no serial device has that name, 2 it cannot be opened
    // (busy elsewhere), 3 it refuses the settings, 4 another connection of this program
    // holds it.
    QNBSerialPort(const std::string& deviceName, std::weak_ptr<IQNBSerialDocument> document, int slot);
    ~QNBSerialPort() override;

    void SetDTRAndRTS(bool dtr, bool rts) override;
    void SetParity(int code) override;
    void SetDataAndStopBits(int dataBits, int stopCode) override;
    void SetBaudRate(int code) override;
    // Written whatever the modem lines say; with synchronous sending the call returns
    // once the byte has left the device.
    void SendByte(uint8_t byte) override;
    void SendBreak() override;
    void GetDCDAndDSR(bool* dcd, bool* dsr) override;
    bool GetCTS() override;
    // true discards what the device received before and starts reading (the first time)
    // or resumes handing bytes on; false only stops handing them on.
    void EnableReceive(bool enable) override;
    // Version 2, then the base block; version 1 alone also reads.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    // Stops the reader thread and waits for it (never with the machine lock held), then
    // closes the device, restoring the settings it had, and lets go of it: another
    // connection may take the device at once.
    void Close() override;

    std::optional<std::string> GetDeviceName() override { return mDeviceName; }
    LineStatus GetLineStatus(double windowSeconds) override;
    int GetKind() override { return kHostDevice; }
    bool IsConnected() override;

private:
    // The operation's result on the open port; nothing without one.
    template <typename Operation>
    auto OnPort(Operation operation) -> std::optional<decltype(operation(std::declval<KXSerialPort&>()))>;
    std::shared_ptr<QNBSerialPortReceiver> CurrentReceiver();
    void ReportDeviceError(const std::string& key, int error);
    void UpdateByteTime();

    std::optional<std::string> mDeviceName;
    // Shared by each call on the device, exclusive for closing it: no call runs on a
    // descriptor that is being closed.
    std::shared_mutex mPortMutex;
    std::shared_ptr<KXSerialPort> mPort;
    std::mutex mReceiverMutex; // the two below
    std::shared_ptr<QNBSerialPortReceiver> mReceiver;
    std::shared_ptr<KXSerialReader> mReader;
};
