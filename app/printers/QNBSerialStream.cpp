#include "app/printers/QNBSerialStream.h"

#include <cstring>

#include "platform/LocalizedStrings.h"

QNBSerialStream::QNBSerialStream(std::string name, std::string pipeFolder, std::weak_ptr<IQNBSerialDocument> document,
                                 int slot)
    : QNBSerialImplementer(std::move(document), slot),
      mName(std::move(name)),
      mReceiver(this),
      mCommunicator(std::move(pipeFolder), this)
{
}

QNBSerialStream::~QNBSerialStream()
{
    Close();
}

void QNBSerialStream::UpdateByteTime()
{
    KXMutexLocker lock(mByteTimeMutex);
    const uint64_t byteTime = ComputeByteTime(int(mCommunicator.baudrate.load()), int(mCommunicator.numDatabits.load()),
                                              int(mCommunicator.numStopbits.load()),
                                              int(mCommunicator.numParitybits.load()));
    SetByteTime(byteTime);
    mReceiver.setMinTimeBetweenInputBytes(byteTime);
}

void QNBSerialStream::SetDTRAndRTS(bool dtr, bool rts)
{
    mCommunicator.DTR.store(dtr);
    SetLineStates(kDTR, dtr, kRTS, rts);
}

void QNBSerialStream::SetParity(int code)
{
    mCommunicator.numParitybits.store(code != 0 ? 1 : 0);
    UpdateByteTime();
}

void QNBSerialStream::SetDataAndStopBits(int dataBits, int stopCode)
{
    if (stopCode != 0 && stopCode != 2) {
        ReportErrorOnce(TEXT_KEY("StopBit15UnsupportedErr"));
        return;
    }
    mCommunicator.numDatabits.store(uint32_t(dataBits));
    mCommunicator.numStopbits.store(stopCode == 2 ? 2 : 1);
    UpdateByteTime();
}

void QNBSerialStream::SetBaudRate(int code)
{
    if (code == 0)
        return;
    mCommunicator.baudrate.store(uint32_t(BaudRateForCode(code)));
    UpdateByteTime();
}

void QNBSerialStream::SendByte(uint8_t byte)
{
    bool dcd = false, dsr = false;
    GetDCDAndDSR(&dcd, &dsr);
    const bool cts = GetCTS();
    if (dsr && cts)
        mCommunicator.sendByte(byte);
}

void QNBSerialStream::GetDCDAndDSR(bool* dcd, bool* dsr)
{
    *dcd = GetForceDCD() || mCommunicator.DCD();
    *dsr = GetForceDSR() || mCommunicator.DSR();
    SetLineStates(kDCD, *dcd, kDSR, *dsr);
}

bool QNBSerialStream::GetCTS()
{
    const bool cts = GetForceCTS() || mCommunicator.CTS();
    SetLineState(kCTS, cts);
    return cts;
}

void QNBSerialStream::EnableReceive(bool enable)
{
    mReceiver.setReceiving(enable);
    if (!enable)
        return;
    if (std::optional<QNBSerialStreamCommunicator::StartError> error = mCommunicator.startCommunicationsThread()) {
        char buffer[256];
        ReportErrorOnce(error->key, {error->path, error->error, strerror_r(error->error, buffer, sizeof buffer)});
    }
}

void QNBSerialStream::Close()
{
    mCommunicator.stopCommunicationsThread();
}

QNBSerialImplementer::LineStatus QNBSerialStream::GetLineStatus(double windowSeconds)
{
    return BaseLineStatus(mReceiver.prevFwdTime(), windowSeconds);
}
