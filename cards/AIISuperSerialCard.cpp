#include "cards/AIISuperSerialCard.h"

#include "core/AIIBus.h"
#include "core/AIIDictionary.h"
#include "core/AIIPrefs.h"
#include "core/AIIStream.h"
#include "core/IAIIMachine.h"

namespace {

// The bit each switch drives when it is off, in switch order 1-7 (Super Serial Card
// manual: SW1-1..4 baud rate, SW1-5/6 mode at $C081; SW2-1 stop bits, SW2-2 data bits,
// SW2-3/4 parity, SW2-5 line feed at $C082). SW1-7, SW2-6 and SW2-7 are not readable:
// SW2-6 gates the interrupt line instead.
constexpr std::array<uint8_t, 7> kBank1Bits{0x80, 0x40, 0x20, 0x10, 0x02, 0x01, 0x00};
constexpr std::array<uint8_t, 7> kBank2Bits{0x80, 0x20, 0x08, 0x04, 0x02, 0x00, 0x00};

// Parity code of command bits 5-7: bit 5 clear means no parity.
constexpr std::array<int, 8> kParityCodes{0, 2, 0, 1, 0, 3, 0, 4};

constexpr std::chrono::milliseconds kModemPeriod{250};

uint8_t MaskForDataBits(int bits)
{
    return uint8_t(0xFF >> (8 - bits));
}

} // namespace

// The card's 2 KB EPROM fills $C800-$CFFF; its last page is also what the card shows at
// $Cn00 (Super Serial Card manual, firmware listing at $Cn00 = ROM offset $700). A dump of
// the EPROM becomes the slot page followed by the whole EPROM.
std::vector<uint8_t> AIISuperSerialCard::CardImage(std::span<const uint8_t> eprom)
{
    if (eprom.size() != kEPROMSize)
        return std::vector<uint8_t>(eprom.begin(), eprom.end());
    std::vector<uint8_t> image(eprom.end() - 256, eprom.end());
    image.insert(image.end(), eprom.begin(), eprom.end());
    return image;
}

AIISuperSerialCard::AIISuperSerialCard(IAIIMachine* computer, AIIProcessor* processor,
                                       AIIBus* bus, AIIPageDispatcher* dispatcher, int slot,
                                       std::span<const uint8_t> image,
                                       const AIIPrefs& configuration, int32_t cardType)
    : AIIPeripheralCard(computer, processor, bus, dispatcher, slot, CardImage(image), cardType)
{
    const AIIDictionary options = configuration.GetCardOptions(slot);
    const AIIDictionary defaults = AIIPrefs::DefaultSSCOptions();
    const char* keys[2] = {"SSCSwitchesBank1", "SSCSwitchesBank2"};
    for (int bank = 0; bank < 2; ++bank) {
        int bits = 0;
        if (!options.GetInt(keys[bank], bits))
            defaults.GetInt(keys[bank], bits);
        for (int i = 0; i < 7; ++i)
            mSwitches[size_t(bank)][size_t(i)] = (bits >> i) & 1;
    }
}

AIISuperSerialCard::~AIISuperSerialCard()
{
    Shutdown();
}

void AIISuperSerialCard::Shutdown()
{
    mTransmitThread.Stop(false);
    mModemThread.Stop(false);
    ReplacePort(nullptr);
    // A byte the host's reader is handing in still uses this card.
    std::unique_lock<std::mutex> delivery(mDeliveryMutex);
    mDeliveryCondition.wait(delivery, [this] { return mDeliveries == 0; });
}

void AIISuperSerialCard::BeginDelivery()
{
    std::lock_guard<std::mutex> delivery(mDeliveryMutex);
    ++mDeliveries;
}

void AIISuperSerialCard::EndDelivery()
{
    std::lock_guard<std::mutex> delivery(mDeliveryMutex);
    if (--mDeliveries == 0)
        mDeliveryCondition.notify_all();
}

int AIISuperSerialCard::ParityCode(uint8_t command)
{
    return kParityCodes[size_t(command >> 5)];
}

int AIISuperSerialCard::DataBits(uint8_t control)
{
    return 8 - ((control >> 5) & 3);
}

int AIISuperSerialCard::StopCode(uint8_t control, int parity)
{
    if (!(control & 0x80))
        return 0;
    const int bits = DataBits(control);
    if (parity != 0 && bits == 8)
        return 0;
    if (parity == 0 && bits == 5)
        return 1;
    return 2;
}

// Switches

void AIISuperSerialCard::SetSwitch(int bank, int number, bool on)
{
    if (bank < 1 || bank > 2 || number < 1 || number > 7)
        return;
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    mSwitches[size_t(bank - 1)][size_t(number - 1)] = on;
}

bool AIISuperSerialCard::GetSwitch(int bank, int number)
{
    if (bank < 1 || bank > 2 || number < 1 || number > 7)
        return false;
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    return mSwitches[size_t(bank - 1)][size_t(number - 1)];
}

// Register mutex held.
uint8_t AIISuperSerialCard::SwitchesByte(int bank) const
{
    const auto& bits = bank == 1 ? kBank1Bits : kBank2Bits;
    uint8_t value = bank == 1 ? 0x0C : 0x50;
    for (size_t i = 0; i < 7; ++i)
        if (!mSwitches[size_t(bank - 1)][i])
            value |= bits[i];
    if (bank == 2 && !mCTS)
        value |= 0x01;
    return value;
}

// Register mutex held. SW2-6 connects the ACIA's interrupt output to the bus.
bool AIISuperSerialCard::InterruptEnabled(InterruptSource source) const
{
    if (!mSwitches[1][5])
        return false;
    if (source == InterruptSource::Receive)
        return (mCommand & 0x03) == 0x01;
    return (mCommand & 0x0D) == 0x05;
}

// Registers

uint8_t AIISuperSerialCard::GetStatus()
{
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    return mStatus;
}

uint8_t AIISuperSerialCard::GetCommand()
{
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    return mCommand;
}

uint8_t AIISuperSerialCard::GetControl()
{
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    return mControl;
}

void AIISuperSerialCard::Read(uint16_t address, uint8_t& value)
{
    address = ReduceAddress(address);
    switch (address) {
    case 0xC081:
    case 0xC082: {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        value = SwitchesByte(address == 0xC081 ? 1 : 2);
        return;
    }
    case 0xC088: {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        value = 0;
        if ((mStatus & kReceiveFull) && !mQueue.empty()) {
            value = mQueue.front();
            mQueue.pop_front();
        }
        if (mQueue.empty())
            mStatus &= uint8_t(~kReceiveFull);
        mStatus &= uint8_t(~(kParityError | kFramingError | kOverrun));
        return;
    }
    case 0xC089: {
        bool pending;
        {
            std::lock_guard<std::mutex> transmit(mTransmitMutex);
            pending = mTransmitPending;
        }
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        value = uint8_t((mStatus & ~kTransmitEmpty) | (pending ? 0 : kTransmitEmpty));
        if (mStatus & kInterrupt) {
            // Reading the status acknowledges the interrupt (R6551 data sheet).
            mStatus &= uint8_t(~kInterrupt);
            Bus()->SetIRQLine(1);
            Bus()->SetInterruptingSlot(GetSlot(), false);
        }
        return;
    }
    case 0xC08A:
        value = GetCommand();
        return;
    case 0xC08B:
        value = GetControl();
        return;
    default:
        AIIPeripheralCard::Read(address, value);
        return;
    }
}

void AIISuperSerialCard::Write(uint16_t address, uint8_t value)
{
    address = ReduceAddress(address);
    switch (address) {
    case 0xC081:
    case 0xC082:
        return;
    case 0xC088: {
        {
            std::lock_guard<std::mutex> transmit(mTransmitMutex);
            mTransmitByte = value;
            mTransmitPending = true;
            ++mTransmitWrites;
        }
        mTransmitCondition.notify_all();
        return;
    }
    case 0xC089:
        // Programmed reset: the 6551 clears command bits 0-4.
        SetCommand(uint8_t(GetCommand() & 0xE0));
        return;
    case 0xC08A: {
        SetCommand(value);
        // Transmitter control 11 with RTS low: the 6551 sends a break.
        if ((value & 0x0C) == 0x0C) {
            AIISerialPortRef port;
            {
                std::lock_guard<std::mutex> registers(mRegisterMutex);
                port = AIISerialPortRef(mPort);
            }
            if (port)
                port->SendBreak();
        }
        return;
    }
    case 0xC08B:
        SetControl(value);
        return;
    default:
        AIIPeripheralCard::Write(address, value);
        return;
    }
}

void AIISuperSerialCard::SetCommand(uint8_t value)
{
    uint8_t old, control;
    AIISerialPortRef port;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        old = mCommand;
        control = mControl;
        port = AIISerialPortRef(mPort);
    }
    if (port) {
        const bool dtr = value & 0x01, oldDtr = old & 0x01;
        const bool rts = (value & 0x0C) != 0, oldRts = (old & 0x0C) != 0;
        if (dtr != oldDtr || rts != oldRts)
            port->SetDTRAndRTS(dtr, rts);
        const int parity = ParityCode(value), oldParity = ParityCode(old);
        if (parity != oldParity) {
            port->SetParity(parity);
            const int stop = StopCode(control, parity);
            if (stop != StopCode(control, oldParity))
                port->SetDataAndStopBits(DataBits(control), stop);
        }
    }
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    mCommand = value;
}

void AIISuperSerialCard::SetControl(uint8_t value)
{
    uint8_t old, command;
    AIISerialPortRef port;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        old = mControl;
        command = mCommand;
        port = AIISerialPortRef(mPort);
    }
    if (port) {
        const int parity = ParityCode(command);
        const int bits = DataBits(value);
        const int stop = StopCode(value, parity);
        if (bits != DataBits(old) || stop != StopCode(old, parity))
            port->SetDataAndStopBits(bits, stop);
        // Bit 4 selects the internal baud-rate generator; code 0 is the external clock.
        const int code = value & 0x0F;
        const int oldCode = (old & 0x10) ? old & 0x0F : 0;
        if ((value & 0x10) && code != 0 && code != oldCode)
            port->SetBaudRate(code);
    }
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    mControl = value;
    mDataMask = MaskForDataBits(DataBits(value));
}

// Interrupts

// Takes the machine lock, then the register mutex: the status bit and the IRQ line change
// together. The source is checked again, since the program may have changed the command
// since the byte came.
void AIISuperSerialCard::RaiseInterrupt(InterruptSource source)
{
    AIIMachineLockGuard machine(mComputer);
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    if (!InterruptEnabled(source) || IsInterruptChainBlocked())
        return;
    if (Bus()->SetIRQLine(0)) {
        Bus()->SetInterruptingSlot(GetSlot(), true);
        mStatus |= kInterrupt;
    }
}

void AIISuperSerialCard::ReceiveByte(uint8_t byte, bool parityError, bool framingError)
{
    bool raise;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        if (mQueue.size() >= kQueueLimit) {
            mStatus |= kOverrun;
            return;
        }
        mStatus = uint8_t((mStatus & ~(kParityError | kFramingError | kOverrun)) |
                          (parityError ? kParityError : 0) | (framingError ? kFramingError : 0));
        mQueue.push_back(uint8_t(byte & mDataMask));
        mStatus |= kReceiveFull;
        raise = InterruptEnabled(InterruptSource::Receive);
    }
    if (raise)
        RaiseInterrupt(InterruptSource::Receive);
}

// The port

void AIISuperSerialCard::SetSerialPort(IAIISerialPort* port)
{
    AIIMachineLockGuard machine(mComputer);
    ReplacePort(port);
}

IAIISerialPort* AIISuperSerialCard::CopySerialPort()
{
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    if (mPort)
        mPort->AddRef();
    return mPort;
}

void AIISuperSerialCard::ReplacePort(IAIISerialPort* port)
{
    IAIISerialPort* old;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        if (port == mPort)
            return;
        old = mPort;
        if (port)
            port->AddRef();
        mPort = port;
    }
    if (old) {
        old->DetachCard();
        old->Release();
    }
    if (!port)
        return;
    port->AttachCard(this);
    ApplyLineSettings(port);
    ReadModemLines(port);
}

// The registers' line settings as a whole, for a port that did not see them change.
void AIISuperSerialCard::ApplyLineSettings(IAIISerialPort* port)
{
    uint8_t command, control;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        command = mCommand;
        control = mControl;
        mDataMask = MaskForDataBits(DataBits(control));
    }
    if ((control & 0x10) && (control & 0x0F) != 0)
        port->SetBaudRate(control & 0x0F);
    const int parity = ParityCode(command);
    port->SetParity(parity);
    port->SetDataAndStopBits(DataBits(control), StopCode(control, parity));
    port->SetDTRAndRTS(command & 0x01, (command & 0x0C) != 0);
}

void AIISuperSerialCard::ReadModemLines(IAIISerialPort* port)
{
    bool dcd = false, dsr = false, cts = false;
    if (port) {
        port->GetDCDAndDSR(&dcd, &dsr);
        cts = port->GetCTS();
    }
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    mStatus = uint8_t((mStatus & ~(kDCDInactive | kDSRInactive)) | (dcd ? 0 : kDCDInactive) |
                      (dsr ? 0 : kDSRInactive));
    mCTS = cts;
}

// Life cycle

void AIISuperSerialCard::Start()
{
    {
        AIIMachineLockGuard machine(mComputer);
        uint8_t command, control;
        {
            std::lock_guard<std::mutex> registers(mRegisterMutex);
            const auto& sw1 = mSwitches[0];
            const auto& sw2 = mSwitches[1];
            // Parity only with SW1-5 on (the manual's communications formats) and SW2-4
            // off; SW2-3 chooses odd over even.
            int parityBits = 0;
            if (sw1[4] && !sw2[3])
                parityBits = sw2[2] ? 1 : 3;
            command = uint8_t((mCommand & 0x1F) | (parityBits << 5));
            const int baud = (sw1[0] ? 0 : 8) | (sw1[1] ? 0 : 4) | (sw1[2] ? 0 : 2) | (sw1[3] ? 0 : 1);
            const bool sevenBits = sw1[4] && !sw2[1];
            control = uint8_t(baud | 0x10 | (sevenBits ? 0x20 : 0) | (sw2[0] ? 0 : 0x80));
        }
        SetCommand(command);
        SetControl(control);
    }
    if (!mTransmitThread.IsRunning()) {
        {
            std::lock_guard<std::mutex> transmit(mTransmitMutex);
            mTransmitPending = false;
        }
        {
            std::lock_guard<std::mutex> registers(mRegisterMutex);
            mStatus |= kTransmitEmpty;
        }
        mTransmitThread.Start([this] { TransmitPass(); });
    }
    if (!mModemThread.IsRunning()) {
        {
            std::lock_guard<std::mutex> modem(mModemMutex);
            mModemDeadlineValid = false;
        }
        mModemThread.Start([this] { ModemPass(); });
    }
}

void AIISuperSerialCard::Stop(bool machineLockHeld)
{
    mTransmitThread.Stop(machineLockHeld);
    mModemThread.Stop(machineLockHeld);
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        mStatus = 0;
    }
    SetCommand(0);
    SetControl(0);
    std::lock_guard<std::mutex> registers(mRegisterMutex);
    mQueue.clear();
}

void AIISuperSerialCard::Reset(int level)
{
    if (level == 0)
        Stop(true);
    else
        Start();
}

void AIISuperSerialCard::Suspend()
{
    mTransmitThread.Suspend();
    mModemThread.Suspend();
}

void AIISuperSerialCard::Resume()
{
    mTransmitThread.Resume();
    mModemThread.Resume();
}

void AIISuperSerialCard::TransmitPass()
{
    std::unique_lock<std::mutex> transmit(mTransmitMutex);
    mTransmitCondition.wait(transmit, [this] {
        return mTransmitPending || mTransmitThread.StopRequested() || mTransmitThread.WakeRequested();
    });
    if (mTransmitThread.TakeWake() || mTransmitThread.StopRequested())
        return;
    const uint8_t byte = mTransmitByte;
    const uint64_t write = mTransmitWrites;
    transmit.unlock();

    uint8_t mask;
    AIISerialPortRef port;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        mask = mDataMask;
        port = AIISerialPortRef(mPort);
    }
    const bool sent = !port || Transmit(*port.get(), uint8_t(byte & mask));
    port.Reset();

    transmit.lock();
    if (!sent) {
        // Held back: the byte stays pending until the line lets it go. A stop or a freeze
        // ends the wait at once.
        mTransmitCondition.wait_for(transmit, kModemPeriod, [this] {
            return mTransmitThread.StopRequested() || mTransmitThread.WakeRequested();
        });
        return;
    }
    // A byte written while this one was going out is sent next, not lost.
    if (mTransmitWrites == write)
        mTransmitPending = false;
    transmit.unlock();

    bool raise;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        raise = InterruptEnabled(InterruptSource::Transmit);
    }
    if (raise)
        RaiseInterrupt(InterruptSource::Transmit);
}

bool AIISuperSerialCard::Transmit(IAIISerialPort& port, uint8_t byte)
{
    port.SendByte(byte);
    return true;
}

void AIISuperSerialCard::ModemPass()
{
    using std::chrono::steady_clock;
    {
        std::unique_lock<std::mutex> modem(mModemMutex);
        if (!mModemDeadlineValid) {
            mModemDeadline = steady_clock::now() + kModemPeriod;
            mModemDeadlineValid = true;
        }
        if (mModemCondition.wait_until(modem, mModemDeadline, [this] {
                return mModemThread.StopRequested() || mModemThread.WakeRequested();
            })) {
            mModemThread.TakeWake();
            return;
        }
        mModemDeadline += kModemPeriod;
        const auto now = steady_clock::now();
        if (mModemDeadline < now)
            mModemDeadline = now + kModemPeriod;
    }
    AIISerialPortRef port;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        port = AIISerialPortRef(mPort);
    }
    ReadModemLines(port.get());
}

// State

void AIISuperSerialCard::Serialize(AIIStream& stream)
{
    AIIPeripheralCard::Serialize(stream);
    bool cts;
    uint8_t status, command, control;
    AIISerialPortRef port;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        cts = mCTS;
        status = mStatus;
        command = mCommand;
        control = mControl;
        port = AIISerialPortRef(mPort);
    }
    stream.WriteInt32(2);
    stream.WriteBool(cts);
    stream.WriteInt32(status);
    stream.WriteInt32(command);
    stream.WriteInt32(control);
    if (port)
        port->Serialize(stream);
}

void AIISuperSerialCard::Deserialize(AIIStream& stream)
{
    AIIPeripheralCard::Deserialize(stream);
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != 2)
        ThrowStateError();
    if (version == 1)
        return;
    const bool cts = stream.ReadBool();
    const uint8_t status = uint8_t(stream.ReadInt32() & 0xFF);
    const uint8_t command = uint8_t(stream.ReadInt32() & 0xFF);
    const uint8_t control = uint8_t(stream.ReadInt32() & 0xFF);
    AIISerialPortRef port;
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        port = AIISerialPortRef(mPort);
    }
    if (port)
        port->Deserialize(stream);
    {
        std::lock_guard<std::mutex> registers(mRegisterMutex);
        mCTS = cts;
        mStatus = status;
        mCommand = command;
        mControl = control;
        mDataMask = MaskForDataBits(DataBits(control));
    }
    // The restored program will not set its line up again: the connection follows the
    // restored registers.
    if (port)
        ApplyLineSettings(port.get());
}
