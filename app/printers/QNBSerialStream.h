#pragma once

#include <memory>
#include <string>

#include "app/printers/QNBSerialImplementer.h"
#include "app/printers/QNBSerialReceiver.h"
#include "app/printers/QNBSerialStreamCommunicator.h"

// A Super Serial Card wired to two named pipes in a folder of the host, so that any
// program can sit at the other end of the cable: it writes into "IN" what the Apple II
// receives and reads from "OUT" what it sends. The lines follow the pipes: CTS while
// "OUT" has a reader, DSR while both pipes are open, DCD never; bytes sent while CTS or
// DSR is off are dropped, and bytes received while the card holds DTR off are read and
// dropped. The pipes always send asynchronously.
class QNBSerialStream final : public QNBSerialImplementer {
public:
    // name: the folder's "file://" URL as configured, which GetDeviceName answers.
    QNBSerialStream(std::string name, std::string pipeFolder, std::weak_ptr<IQNBSerialDocument> document,
                    int slot);
    ~QNBSerialStream() override;

    void SetDTRAndRTS(bool dtr, bool rts) override;
    // Mark and space parity count as one parity bit, like even and odd.
    void SetParity(int code) override;
    // 1.5 stop bits are refused (once, with an alert) and change nothing.
    void SetDataAndStopBits(int dataBits, int stopCode) override;
    void SetBaudRate(int code) override;
    void SendByte(uint8_t byte) override;
    void SendBreak() override {}
    void GetDCDAndDSR(bool* dcd, bool* dsr) override;
    bool GetCTS() override;
    // The first true makes the pipes and starts their thread; false only stops handing
    // bytes to the card. A failure to make the pipes is shown once; the lines then stay
    // off.
    void EnableReceive(bool enable) override;
    // Ends the pipes' thread and waits for it (never call it with the machine lock
    // held: the thread may be waiting for that lock to interrupt the card). The pipes
    // stay in the folder.
    void Close() override;

    std::optional<std::string> GetDeviceName() override { return mName; }
    LineStatus GetLineStatus(double windowSeconds) override;
    int GetKind() override { return kNamedPipes; }
    bool IsConnected() override { return true; }
    void SetSyncSend(bool) override {}
    bool GetSyncSend() override { return false; }

    QNBSerialReceiver& Receiver() { return mReceiver; }
    QNBSerialStreamCommunicator& Communicator() { return mCommunicator; }

private:
    void UpdateByteTime();

    const std::string mName;
    KXMutex mByteTimeMutex;
    QNBSerialReceiver mReceiver;
    QNBSerialStreamCommunicator mCommunicator; // after the receiver, which it uses
};
