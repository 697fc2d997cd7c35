#include "app/printers/QNBSerialPort.h"

#include <cerrno>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "libs/serial/KXSerialPort.h"
#include "libs/serial/KXSerialPortManager.h"
#include "libs/serial/KXSerialReader.h"
#include "platform/LocalizedStrings.h"

namespace {

// TIOCMGET and TIOCMSET fail like this on a device that has no modem lines at all.
bool HasNoModemLines(int error)
{
    return error == cKXSerialNoModemLines || error == EINVAL;
}

} // namespace

void QNBSerialPortReceiver::processSerialInput(const uint8_t* bytes, uint32_t length)
{
    for (uint32_t i = 0; i < length; ++i)
        processReceivedByte(bytes[i]);
}

void QNBSerialPortReceiver::serialErrorOccurred(int32_t error, const std::string& context)
{
    handleSerialError(error, context);
}

QNBSerialPort::QNBSerialPort(const std::string& deviceName, std::weak_ptr<IQNBSerialDocument> document, int slot)
    : QNBSerialImplementer(std::move(document), slot)
{
    if (deviceName.empty())
        return;
    if (KXSerialPortManager::sharedKXSerialPortManager().findPortWithName(deviceName))
        throw KXException("QNBSerialPort", 4, deviceName.c_str());
    std::shared_ptr<KXSerialPort> port = KXSerialPort::portForDeviceWithName(deviceName);
    if (!port)
        throw KXException("QNBSerialPort", 1, deviceName.c_str());
    if (const int error = port->open()) {
        LogErrorMessage("Unable to open serial port device %s; errno = %d", deviceName.c_str(), error);
        throw KXException("QNBSerialPort", 2, deviceName.c_str());
    }
    int error = port->setHardwareFlowControl(false);
    if (!error)
        error = port->setSoftwareFlowControl(false);
    if (error) {
        LogErrorMessage("Unable to initialize serial port device %s; errno = %d", deviceName.c_str(), error);
        port->close();
        throw KXException("QNBSerialPort", 3, deviceName.c_str());
    }
    mPort = std::move(port);
    mDeviceName = deviceName;
}

QNBSerialPort::~QNBSerialPort()
{
    Close();
}

template <typename Operation>
auto QNBSerialPort::OnPort(Operation operation) -> std::optional<decltype(operation(std::declval<KXSerialPort&>()))>
{
    std::shared_lock<std::shared_mutex> lock(mPortMutex);
    if (!mPort)
        return std::nullopt;
    return operation(*mPort);
}

bool QNBSerialPort::IsConnected()
{
    std::shared_lock<std::shared_mutex> lock(mPortMutex);
    return mPort != nullptr;
}

std::shared_ptr<QNBSerialPortReceiver> QNBSerialPort::CurrentReceiver()
{
    std::lock_guard<std::mutex> lock(mReceiverMutex);
    return mReceiver;
}

void QNBSerialPort::ReportDeviceError(const std::string& key, int error)
{
    if (std::shared_ptr<QNBSerialPortReceiver> receiver = CurrentReceiver())
        receiver->tellDocumentAboutError(key, error);
}

void QNBSerialPort::UpdateByteTime()
{
    const uint64_t byteTime = OnPort([](KXSerialPort& port) {
                                  const int32_t parity = port.getParity();
                                  return ComputeByteTime(port.getBaudrate(), port.getNumDatabits(),
                                                         port.getNumStopbits(),
                                                         parity == int32_t(cKXSerialNoParity) ? 0 : 1);
                              }).value_or(0);
    SetByteTime(byteTime);
    if (std::shared_ptr<QNBSerialPortReceiver> receiver = CurrentReceiver())
        receiver->setMinTimeBetweenInputBytes(byteTime);
}

void QNBSerialPort::SetDTRAndRTS(bool dtr, bool rts)
{
    SetLineStates(kDTR, dtr, kRTS, rts);
    const KXSerialLinesOut lines{uint8_t(rts), uint8_t(dtr)};
    const std::optional<int> error = OnPort([&](KXSerialPort& port) { return port.setOutputLineState(&lines); });
    if (error && *error && !HasNoModemLines(*error))
        ReportDeviceError(TEXT_KEY("SetDTR_RTS_Err"), *error);
}

void QNBSerialPort::SetParity(int code)
{
    if (code == 3 || code == 4) {
        ReportErrorOnce(TEXT_KEY("ParityUnsupportedErr"), {code == 3 ? "MARK" : "SPACE"});
        return;
    }
    // The card's codes 0-2 are Portwell's none, even and odd.
    const std::optional<int> error = OnPort([code](KXSerialPort& port) { return port.setParity(uint32_t(code)); });
    if (!error)
        return;
    if (*error)
        ReportDeviceError(TEXT_KEY("SetParityErr"), *error);
    else
        UpdateByteTime();
}

void QNBSerialPort::SetDataAndStopBits(int dataBits, int stopCode)
{
    if (stopCode != 0 && stopCode != 2) {
        ReportErrorOnce(TEXT_KEY("StopBit15UnsupportedErr"));
        return;
    }
    const uint32_t stopBits = stopCode == 2 ? 2 : 1;
    const std::optional<int> error = OnPort([&](KXSerialPort& port) {
        const int result = port.setNumDatabits(uint32_t(dataBits));
        return result ? result : port.setNumStopbits(stopBits);
    });
    if (!error)
        return;
    if (*error)
        ReportDeviceError(TEXT_KEY("SetDataAndStopBitsErr"), *error);
    else
        UpdateByteTime();
}

void QNBSerialPort::SetBaudRate(int code)
{
    if (code == 0)
        return;
    const uint32_t rate = uint32_t(BaudRateForCode(code));
    const std::optional<int> error = OnPort([rate](KXSerialPort& port) { return port.setBaudrate(rate); });
    if (!error)
        return;
    if (*error)
        ReportDeviceError(TEXT_KEY("SetBaudrateErr"), *error);
    else
        UpdateByteTime();
}

void QNBSerialPort::SendByte(uint8_t byte)
{
    PaceAndSend([this, byte] {
        const std::optional<int> error = OnPort([this, byte](KXSerialPort& port) {
            uint64_t count = 1;
            int result = port.serialWrite(&byte, &count);
            if (!result && GetSyncSend())
                result = port.serialDrain();
            return result;
        });
        if (error && *error)
            ReportDeviceError(TEXT_KEY("QNBSerialPort send byte error"), *error);
        return error && !*error;
    });
}

void QNBSerialPort::SendBreak()
{
    const std::optional<int> error = OnPort([](KXSerialPort& port) { return port.serialSendBreak(); });
    if (error && *error)
        ReportDeviceError(TEXT_KEY("SendBreakErr"), *error);
}

void QNBSerialPort::GetDCDAndDSR(bool* dcd, bool* dsr)
{
    *dcd = false;
    *dsr = false;
    if (!IsConnected()) {
        SetLineStates(kDCD, false, kDSR, false);
        return;
    }
    if (GetForceDCD() && GetForceDSR()) {
        *dcd = *dsr = true;
    } else {
        KXSerialLinesIn lines{};
        const int error = OnPort([&](KXSerialPort& port) { return port.getInputLineState(&lines); }).value_or(ENODEV);
        if (error && HasNoModemLines(error)) {
            lines.DCD = lines.DSR = 1;
        } else if (error) {
            ReportDeviceError(TEXT_KEY("GetInputLinesErr"), error);
            lines = {};
        }
        *dcd = GetForceDCD() || lines.DCD;
        *dsr = GetForceDSR() || lines.DSR;
    }
    SetLineStates(kDCD, *dcd, kDSR, *dsr);
}

bool QNBSerialPort::GetCTS()
{
    bool cts = false;
    if (IsConnected()) {
        KXSerialLinesIn lines{};
        const int error = OnPort([&](KXSerialPort& port) { return port.getInputLineState(&lines); }).value_or(ENODEV);
        if (error && HasNoModemLines(error)) {
            lines.CTS = 1;
        } else if (error) {
            ReportDeviceError(TEXT_KEY("GetInputLinesErr"), error);
            lines = {};
        }
        cts = GetForceCTS() || lines.CTS;
    }
    SetLineState(kCTS, cts);
    return cts;
}

void QNBSerialPort::EnableReceive(bool enable)
{
    std::lock_guard<std::mutex> lock(mReceiverMutex);
    if (!enable) {
        if (mReceiver)
            mReceiver->setReceiving(false);
        ResetLineStatus();
        return;
    }
    std::shared_lock<std::shared_mutex> port(mPortMutex);
    if (!mPort)
        return;
    if (!mReceiver) {
        mReceiver = std::make_shared<QNBSerialPortReceiver>(this);
        mReceiver->setMinTimeBetweenInputBytes(GetByteTime());
    }
    mPort->serialFlushInput();
    mReceiver->setReceiving(true);
    if (mReader)
        return;
    // One byte per call, so that each byte is paced by itself.
    mReader = std::make_shared<KXSerialReader>(mPort, mReceiver, 1);
    if (const int error = mReader->runSerialReader()) {
        mReader.reset();
        mReceiver->tellDocumentAboutError(TEXT_KEY("SerialReadErr"), error);
    }
}

void QNBSerialPort::Serialize(AIIStream& stream)
{
    stream.WriteInt32(2);
    QNBSerialImplementer::Serialize(stream);
}

void QNBSerialPort::Deserialize(AIIStream& stream)
{
    const int32_t version = stream.ReadInt32();
    if (version >= 3)
        throw KXException("AIIStream", 6);
    if (version == 2)
        QNBSerialImplementer::Deserialize(stream);
}

void QNBSerialPort::Close()
{
    std::shared_ptr<KXSerialReader> reader;
    {
        std::lock_guard<std::mutex> lock(mReceiverMutex);
        reader = std::move(mReader);
        if (mReceiver)
            mReceiver->cancel();
    }
    if (reader)
        reader->stopSerialReader();
    reader.reset();
    // A write blocked on a full output buffer (a far end that reads nothing) would keep
    // the exclusive lock waiting; discarding the output lets it return.
    OnPort([](KXSerialPort& port) { return port.serialFlushOutput(); });
    std::unique_lock<std::shared_mutex> lock(mPortMutex);
    if (!mPort)
        return;
    mPort->close();
    KXSerialPortManager::sharedKXSerialPortManager().deregisterPort(mPort.get());
    mPort.reset();
}

QNBSerialImplementer::LineStatus QNBSerialPort::GetLineStatus(double windowSeconds)
{
    const std::shared_ptr<QNBSerialPortReceiver> receiver = CurrentReceiver();
    return BaseLineStatus(receiver ? receiver->prevFwdTime() : 0, windowSeconds);
}
