#include "app/printers/QNBSerialReceiver.h"

#include <chrono>
#include <cstring>

#include "app/printers/QNBSerialImplementer.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"

QNBSerialReceiver::QNBSerialReceiver(QNBSerialImplementer* connection) : mConnection(connection) {}

QNBSerialReceiver::~QNBSerialReceiver() = default;

void QNBSerialReceiver::processReceivedByte(uint8_t byte)
{
    uint64_t handOver = QNBSerialImplementer::Now();
    {
        std::unique_lock<std::mutex> lock(mStateMutex);
        if (!mReceiving || mCancelled)
            return;
        const uint64_t next = mPrevFwdTime + mMinTimeBetweenInputBytes;
        if (mMinTimeBetweenInputBytes != 0 && handOver < next) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(next - handOver);
            if (mWake.wait_until(lock, deadline, [this] { return mCancelled; }))
                return;
            handOver = next;
        }
        if (!mReceiving)
            return;
        mPrevFwdTime = handOver;
    }
    mConnection->DeliverReceivedByte(byte, false, false);
}

void QNBSerialReceiver::handleSerialError(int error, const std::string&)
{
    tellDocumentAboutError(TEXT_KEY("SerialReadErr"), error);
}

void QNBSerialReceiver::tellDocumentAboutError(const std::string& key, int error)
{
    char buffer[256];
    const char* description = strerror_r(error, buffer, sizeof buffer);
    const std::string name = mConnection->GetDeviceName().value_or(std::string());
    tellDocumentAboutError(Format(LocalizedFormat(key), name, error, description));
}

void QNBSerialReceiver::tellDocumentAboutError(const std::string& text)
{
    if (!receiving())
        return;
    std::lock_guard<std::mutex> lock(mReportMutex);
    if (mDidReportErrorToDocument)
        return;
    mDidReportErrorToDocument = true;
    MainThreadExecutors::Current().Post([document = mConnection->GetDocument(), text, slot = mConnection->GetSlot()] {
        if (std::shared_ptr<IQNBSerialDocument> owner = document.lock())
            owner->onSerialError(text, slot);
    });
}

uint64_t QNBSerialReceiver::prevFwdTime()
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mPrevFwdTime;
}

uint64_t QNBSerialReceiver::minTimeBetweenInputBytes()
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mMinTimeBetweenInputBytes;
}

void QNBSerialReceiver::setMinTimeBetweenInputBytes(uint64_t nanoseconds)
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    mMinTimeBetweenInputBytes = nanoseconds;
}

void QNBSerialReceiver::setReceiving(bool on)
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    mReceiving = on;
}

bool QNBSerialReceiver::receiving()
{
    std::lock_guard<std::mutex> lock(mStateMutex);
    return mReceiving && !mCancelled;
}

void QNBSerialReceiver::cancel()
{
    {
        std::lock_guard<std::mutex> lock(mStateMutex);
        mCancelled = true;
    }
    mWake.notify_all();
}
