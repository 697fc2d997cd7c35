#include "app/printers/QNBSerialImplementer.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <thread>

#include <QVariant>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"

QNBSerialImplementer::QNBSerialImplementer(std::weak_ptr<IQNBSerialDocument> document, int slot)
    : mDocument(std::move(document)), mSlot(slot)
{
}

QNBSerialImplementer::~QNBSerialImplementer() = default;

void QNBSerialImplementer::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
}

void QNBSerialImplementer::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        throw KXException("AIIStream", 6);
}

uint64_t QNBSerialImplementer::Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

uint64_t QNBSerialImplementer::ComputeByteTime(int baud, int dataBits, int stopBits, int parityBits)
{
    if (baud <= 0 || dataBits == -1 || stopBits == -1 || parityBits == -1)
        return 0;
    const double bits = double(dataBits) + double(stopBits) + double(parityBits) + 1.0;
    return uint64_t(bits / double(baud) * 1e9 + 0.5);
}

// Forcing

bool QNBSerialImplementer::SetForceDSR(bool force)
{
    const bool stored = force && IsConnected();
    mForceDSR.store(stored);
    return stored;
}

bool QNBSerialImplementer::SetForceDCD(bool force)
{
    const bool stored = force && IsConnected();
    mForceDCD.store(stored);
    return stored;
}

bool QNBSerialImplementer::SetForceCTS(bool force)
{
    const bool stored = force && IsConnected();
    mForceCTS.store(stored);
    return stored;
}

// Line status

void QNBSerialImplementer::ResetLineStatus()
{
    KXMutexLocker lock(mStateMutex);
    mLineStatus.fill(false);
}

void QNBSerialImplementer::SetLineState(Line line, bool value)
{
    KXMutexLocker lock(mStateMutex);
    mLineStatus[size_t(line)] = value;
}

void QNBSerialImplementer::SetLineStates(Line line1, bool value1, Line line2, bool value2)
{
    KXMutexLocker lock(mStateMutex);
    mLineStatus[size_t(line1)] = value1;
    mLineStatus[size_t(line2)] = value2;
}

QNBSerialImplementer::LineStatus QNBSerialImplementer::BaseLineStatus(uint64_t lastReceived, double windowSeconds)
{
    LineStatus status{};
    uint64_t lastSent;
    {
        KXMutexLocker lock(mStateMutex);
        for (Line line : {kDSR, kCTS, kDCD, kDTR, kRTS})
            status[size_t(line)] = mLineStatus[size_t(line)];
        lastSent = mLastSendTime;
    }
    const uint64_t now = Now();
    const uint64_t window = uint64_t(std::llround(std::max(windowSeconds, 0.0) * 1e9));
    status[kReceiveActivity] = lastReceived != 0 && lastReceived + window >= now;
    status[kSendActivity] = lastSent != 0 && lastSent + window >= now;
    return status;
}

// Pacing

void QNBSerialImplementer::SetByteTime(uint64_t nanoseconds)
{
    KXMutexLocker lock(mStateMutex);
    mByteTime = nanoseconds;
}

uint64_t QNBSerialImplementer::GetByteTime()
{
    KXMutexLocker lock(mStateMutex);
    return mByteTime;
}

uint64_t QNBSerialImplementer::GetLastSendTime()
{
    KXMutexLocker lock(mStateMutex);
    return mLastSendTime;
}

uint64_t QNBSerialImplementer::GetNextSendTime()
{
    KXMutexLocker lock(mStateMutex);
    return mLastSendTime + mByteTime;
}

bool QNBSerialImplementer::PaceAndSend(const std::function<bool()>& send)
{
    const uint64_t now = Now();
    const uint64_t next = GetNextSendTime();
    uint64_t sendTime = now;
    if (now < next) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(next - now));
        sendTime = next;
    }
    {
        KXMutexLocker lock(mStateMutex);
        mLastSendTime = sendTime;
    }
    return send();
}

// Alerts

void QNBSerialImplementer::ReportErrorOnce(const std::string& key, std::initializer_list<TextArgument> arguments)
{
    {
        std::lock_guard<std::mutex> lock(mReportedMutex);
        if (std::find(mReportedKeys.begin(), mReportedKeys.end(), key) != mReportedKeys.end())
            return;
        mReportedKeys.push_back(key);
    }
    std::string text = arguments.size() == 0 ? LocalizedText(key) : FormatText(LocalizedFormat(key), arguments);
    text += LocalizedText("WontRepeatInVMText");
    // Always handed over, also from the main thread: the card attaches its connection
    // with the machine lock held, and a modal alert there would stop the machine.
    MainThreadExecutors::Current().Post([text, machine = mDocument] {
        const std::shared_ptr<IQNBSerialDocument> document = machine.lock();
        RunCriticalAlert(document ? document->alertWindow() : nullptr, std::nullopt, "%@", std::nullopt, std::nullopt,
                         text);
    });
}

// The replacement notification

void PostSerialPortReplaced(const void* document, int slot, QNBSerialImplementer* connection)
{
    QVariantMap info;
    info.insert(kQNBSerialPortReplacedSlotKey, slot);
    info.insert(kQNBSerialPortReplacedObjectKey,
                QVariant::fromValue(static_cast<void*>(static_cast<IAIIDevice*>(connection))));
    NotificationCenter::Default().Post(kQNBSerialPortReplacedNotification, document, info);
}

QNBSerialPortReplacement SerialPortReplacement(const Notification& notification)
{
    QNBSerialPortReplacement replacement;
    const QVariant slot = notification.userInfo.value(kQNBSerialPortReplacedSlotKey);
    if (slot.isValid())
        replacement.slot = slot.toInt();
    auto* device = static_cast<IAIIDevice*>(notification.userInfo.value(kQNBSerialPortReplacedObjectKey).value<void*>());
    replacement.connection = dynamic_cast<QNBSerialImplementer*>(device);
    return replacement;
}
