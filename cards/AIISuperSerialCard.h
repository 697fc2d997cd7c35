#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <vector>

#include "cards/AIICardThread.h"
#include "cards/AIICardType.h"
#include "cards/AIIPeripheralCard.h"
#include "cards/IAIISerialPort.h"

class AIIPrefs;

// The Super Serial Card: a 6551 ACIA (data, status, command and control at $C088-$C08B)
// and two banks of seven DIP switches read at $C081 and $C082. Bytes go out through the
// host connection on a transmit thread; a modem-status thread polls the connection's
// modem lines every 0.25 s; received bytes arrive on the host's thread and wait in a
// queue of at most 1024.
//
// Locks: the machine lock before the register mutex, which guards the registers, CTS,
// the switches, the queue and the port pointer; the transmit mutex is never held with the
// register mutex. The port is called without any of the card's locks, holding a
// reference of its own, so a port detached meanwhile lives on for the call.
class AIISuperSerialCard : public AIIPeripheralCard {
public:
    // Status register bits (R6551 data sheet).
    enum : uint8_t {
        kParityError = 0x01,
        kFramingError = 0x02,
        kOverrun = 0x04,
        kReceiveFull = 0x08,
        kTransmitEmpty = 0x10,
        kDCDInactive = 0x20,
        kDSRInactive = 0x40,
        kInterrupt = 0x80,
    };
    static constexpr size_t kQueueLimit = 1024;
    static constexpr size_t kEPROMSize = 2048;

    // The image the card base takes for a dump of the card's EPROM: its last page as the
    // slot ROM, then the whole EPROM as the expansion ROM. Other sizes are kept as they are.
    static std::vector<uint8_t> CardImage(std::span<const uint8_t> eprom);

    // image: the card's 2048-byte firmware (its EPROM). The switches come from the slot's options
    // "SSCSwitchesBank1" and "SSCSwitchesBank2" (bit i = switch i + 1 on).
    AIISuperSerialCard(IAIIMachine* computer, AIIProcessor* processor, AIIBus* bus,
                       AIIPageDispatcher* dispatcher, int slot, std::span<const uint8_t> image,
                       const AIIPrefs& configuration, int32_t cardType = AIICardSuperSerial);
    ~AIISuperSerialCard() override;

    // The computer's serial attachment (null detaches). The new port gets the card's line
    // settings at once and its modem lines are read.
    void SetSerialPort(IAIISerialPort* port);
    // The attached port with a reference added for the caller, or null.
    IAIISerialPort* CopySerialPort();
    void DetachDevices() override { SetSerialPort(nullptr); }

    // The host's thread: queue the byte (masked to the data bits), raise the receive
    // interrupt when enabled.
    void ReceiveByte(uint8_t byte, bool parityError, bool framingError);

    // bank 1-2, number 1-7; other values are ignored (GetSwitch answers false).
    void SetSwitch(int bank, int number, bool on);
    bool GetSwitch(int bank, int number);

    void Read(uint16_t address, uint8_t& value) override;
    void Write(uint16_t address, uint8_t value) override;
    // RESET asserted stops the card, released starts it again.
    void Reset(int level) override;
    void Start() override;
    void Stop(bool machineLockHeld) override;
    void Suspend() override;
    void Resume() override;

    // Version 2: CTS, status, command, control, then the port's own state when one is
    // attached. Version 1 holds nothing after the version.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    uint8_t GetStatus();
    uint8_t GetCommand();
    uint8_t GetControl();

    // 6551 command bits 5-7 to the port's parity code.
    static int ParityCode(uint8_t command);
    // 6551 control bits 5-6: 8, 7, 6 or 5 data bits.
    static int DataBits(uint8_t control);
    // Control bit 7 asks for two stop bits; the 6551 sends one with parity and 8 data
    // bits, and one and a half with 5 data bits and no parity.
    static int StopCode(uint8_t control, int parity);

protected:
    // The most derived destructor calls it before its own fields go.
    void Shutdown();
    // The transmit thread, without the card's locks: hands the byte to the port. False:
    // the line's handshake holds the byte back; it stays in the transmitter, which reads
    // busy, and goes again at the next look at the line.
    virtual bool Transmit(IAIISerialPort& port, uint8_t byte);
    // Machine lock held (or the card not running).
    void SetCommand(uint8_t value);
    void SetControl(uint8_t value);

private:
    friend class IAIISerialPort;
    void BeginDelivery();
    void EndDelivery();

    enum class InterruptSource { Receive, Transmit };
    // Register mutex held.
    bool InterruptEnabled(InterruptSource source) const;
    void RaiseInterrupt(InterruptSource source);
    void ReplacePort(IAIISerialPort* port);
    void ApplyLineSettings(IAIISerialPort* port);
    void ReadModemLines(IAIISerialPort* port);
    uint8_t SwitchesByte(int bank) const;
    void TransmitPass();
    void ModemPass();

    std::mutex mRegisterMutex;
    bool mCTS = false;
    uint8_t mStatus = 0;
    uint8_t mCommand = 0;
    uint8_t mControl = 0;
    std::array<std::array<bool, 7>, 2> mSwitches{};
    IAIISerialPort* mPort = nullptr; // one reference held
    std::deque<uint8_t> mQueue;
    uint8_t mDataMask = 0xFF;

    std::mutex mDeliveryMutex;
    std::condition_variable mDeliveryCondition;
    int mDeliveries = 0;

    std::mutex mTransmitMutex;
    std::condition_variable mTransmitCondition;
    uint8_t mTransmitByte = 0;     // transmit mutex, like the two below
    bool mTransmitPending = false;
    uint64_t mTransmitWrites = 0;  // tells a byte written during a send from the one sent

    std::mutex mModemMutex;
    std::condition_variable mModemCondition;
    bool mModemDeadlineValid = false; // modem mutex
    std::chrono::steady_clock::time_point mModemDeadline;

    AIICardThread mTransmitThread{mComputer, mTransmitMutex, mTransmitCondition};
    AIICardThread mModemThread{mComputer, mModemMutex, mModemCondition};
};
