#pragma once

#include <cstdint>
#include <mutex>
#include <utility>

#include "core/IAIIDevice.h"
#include "core/Refcountable.h"

class AIIStream;
class AIISuperSerialCard;

// A host serial connection as the Super Serial Card drives it (a host serial port, a pair
// of named pipes, nothing, or the serial printer card's own printer). Created with one
// reference; the card that uses it holds another.
//
// Line and format settings come on the processor thread with the machine lock held,
// SendByte on the card's transmit thread and the modem-line queries on its modem-status
// thread, both without the machine lock. Received bytes go in through DeliverReceivedByte
// on the host's own thread.
class IAIISerialPort : public IAIIDevice, public Refcountable {
public:
    IAIISerialPort() = default;
    ~IAIISerialPort() override = default;

    virtual void SetDTRAndRTS(bool dtr, bool rts) = 0;
    // 0 none, 1 even, 2 odd, 3 mark, 4 space.
    virtual void SetParity(int code) = 0;
    // dataBits 5-8; stopCode 0 one stop bit, 1 one and a half, 2 two.
    virtual void SetDataAndStopBits(int dataBits, int stopCode) = 0;
    // The 6551's baud-rate code 1-15 (BaudRateForCode gives the rate).
    virtual void SetBaudRate(int code) = 0;
    virtual void SendByte(uint8_t byte) = 0;
    virtual void SendBreak() = 0;
    // The two modem input lines, true = active.
    virtual void GetDCDAndDSR(bool* dcd, bool* dsr) = 0;
    virtual bool GetCTS() = 0;
    // A card starts (true) or stops (false) using the port.
    virtual void EnableReceive(bool enable) = 0;
    // The port's own state inside its card's state.
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
    // Ends the connection; the host calls it, the machine never does.
    virtual void Close() = 0;

    // Stores the card, then EnableReceive (true).
    void AttachCard(AIISuperSerialCard* card);
    // EnableReceive (false), then forgets the card. A byte being delivered meanwhile still
    // reaches it; the card waits for such deliveries before it goes away.
    void DetachCard();
    // The host's reader hands over one received byte; without a card it is dropped.
    void DeliverReceivedByte(uint8_t byte, bool parityError, bool framingError);

    // 1-15: 50, 75, 110, 135, 150, 300, 600, 1200, 1800, 2400, 3600, 4800, 7200, 9600,
    // 19200 baud (the 6551's internal clock, R6551 data sheet); 0 for anything else.
    static int BaudRateForCode(int code);

private:
    std::mutex mCardMutex;
    AIISuperSerialCard* mCard = nullptr; // not owned
};

// One reference to a port, released when it goes.
class AIISerialPortRef {
public:
    AIISerialPortRef() = default;
    // Adds a reference to port (which may be null).
    explicit AIISerialPortRef(IAIISerialPort* port) : mPort(port)
    {
        if (mPort)
            mPort->AddRef();
    }
    ~AIISerialPortRef() { Reset(); }
    AIISerialPortRef(AIISerialPortRef&& other) noexcept : mPort(std::exchange(other.mPort, nullptr)) {}
    AIISerialPortRef& operator=(AIISerialPortRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            mPort = std::exchange(other.mPort, nullptr);
        }
        return *this;
    }
    AIISerialPortRef(const AIISerialPortRef&) = delete;
    AIISerialPortRef& operator=(const AIISerialPortRef&) = delete;

    void Reset()
    {
        if (mPort)
            std::exchange(mPort, nullptr)->Release();
    }
    IAIISerialPort* get() const { return mPort; }
    IAIISerialPort* operator->() const { return mPort; }
    explicit operator bool() const { return mPort != nullptr; }

private:
    IAIISerialPort* mPort = nullptr;
};
