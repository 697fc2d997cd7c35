#include "libs/serial/KXSerialReader.h"

#include <algorithm>
#include <cassert>
#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "libs/serial/KXSerialPort.h"
#include "libs/serial/KXSerialReceiver.h"

const std::string cKXSerialReadErrorContext = "serialRead:length: returned errno";

namespace {

// Bytes are handed on as soon as poll sees them; this only bounds how long a stop
// request could wait should the wake-up descriptor be missing.
constexpr int kPollMilliseconds = 100;
// Between passes that failed: a lasting error (an unplugged device) is reported about
// ten times a second instead of in a tight loop.
constexpr int kErrorBackOffMilliseconds = 100;
// The most callbacks one doReadLoopWithCallbackCount pass makes before it returns.
constexpr uint32_t kCallbacksPerBatch = 1000;

int32_t ClampedReportSize(int32_t count)
{
    return std::clamp<int32_t>(count, 1, KXSerialReader::kReadBufferSize);
}

} // namespace

void* KXSerialReaderThreadEntry(void* argument);

KXSerialReader::KXSerialReader(std::shared_ptr<KXSerialPort> serialPort,
                               std::weak_ptr<KXSerialReceiver> receiver, int32_t maxBytesToReport)
    : mMaxBytesToReport(ClampedReportSize(maxBytesToReport)),
      mSerialPort(std::move(serialPort)),
      mReceiver(std::move(receiver))
{
    assert(mSerialPort && "aSerialPort");
    assert(!mReceiver.expired() && "aReceiver");
    if (mSerialPort) {
        assert(mSerialPort->getReaderCount() == 0 && "[aSerialPort getReaderCount] == 0");
        // Without assertions a second reader is made inert rather than let two threads
        // split one port's input between them.
        if (mSerialPort->getReaderCount() == 0) {
            mSerialPort->incrementReaderCount();
            mCounted = true;
        }
    }
    mWakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

KXSerialReader::~KXSerialReader()
{
    if (mCounted)
        mSerialPort->decrementReaderCount();
    if (mWakeFd >= 0)
        ::close(mWakeFd);
}

void KXSerialReader::setMaxBytesToReport(int32_t count)
{
    mMaxBytesToReport.store(ClampedReportSize(count));
}

int KXSerialReader::runSerialReader()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (mRunning.load())
        return 0;
    if (!mCounted)
        return EBUSY;
    std::shared_ptr<KXSerialReader> self = weak_from_this().lock();
    assert(self && "a KXSerialReader must be owned by a std::shared_ptr");
    if (!self)
        return EINVAL;
    mMustEndReadLoop.store(false);
    {
        std::lock_guard<std::mutex> init(mInitFinishedMutex);
        mInitFinishedPredicate = false;
        mInitError = 0;
    }
    // The thread's own reference, given up by the thread as it ends.
    auto* reference = new std::shared_ptr<KXSerialReader>(std::move(self));
    if (const int error = ::pthread_create(&mReadThread, nullptr, KXSerialReaderThreadEntry, reference)) {
        delete reference;
        return error;
    }
    int initError = 0;
    {
        std::unique_lock<std::mutex> init(mInitFinishedMutex);
        mInitFinishedCond.wait(init, [this] { return mInitFinishedPredicate; });
        mInitFinishedPredicate = false;
        initError = mInitError;
    }
    if (initError) {
        // The thread has ended, or is about to, without reading.
        ::pthread_join(mReadThread, nullptr);
        return initError;
    }
    mRunning.store(true);
    return 0;
}

void KXSerialReader::stopSerialReader()
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mRunning.load())
        return;
    mMustEndReadLoop.store(true);
    if (mWakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = ::write(mWakeFd, &one, sizeof one);
    }
    ::pthread_join(mReadThread, nullptr);
    if (mWakeFd >= 0) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t got = ::read(mWakeFd, &count, sizeof count);
    }
    mRunning.store(false);
}

void* KXSerialReaderThreadEntry(void* argument)
{
    auto* reference = static_cast<std::shared_ptr<KXSerialReader>*>(argument);
    struct Cleanup {
        std::shared_ptr<KXSerialReader>* reference;
        ~Cleanup()
        {
            (*reference)->threadCleanup();
            delete reference;
        }
    } cleanup{reference};
    (*reference)->readLoop();
    return nullptr;
}

void KXSerialReader::readLoop()
{
    // The thread ends only through mMustEndReadLoop, never by cancellation.
    int previous = 0;
    ::pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous);
    // Reads return at once with what poll said is there; the setting stays on the port
    // after the reader stops.
    const int error = mSerialPort->setMinBytesToRead(0, 1);
    {
        std::lock_guard<std::mutex> init(mInitFinishedMutex);
        mInitError = error;
        mInitFinishedPredicate = true;
    }
    mInitFinishedCond.notify_one();
    if (error)
        return;
    while (!mMustEndReadLoop.load())
        doReadLoopWithCallbackCount(kCallbacksPerBatch);
}

void KXSerialReader::report(int error)
{
    if (std::shared_ptr<KXSerialReceiver> receiver = mReceiver.lock())
        receiver->serialErrorOccurred(error, cKXSerialReadErrorContext);
}

void KXSerialReader::backOff()
{
    pollfd wake{mWakeFd, POLLIN, 0};
    ::poll(&wake, 1, kErrorBackOffMilliseconds);
}

void KXSerialReader::doReadLoopWithCallbackCount(uint32_t callbackCount)
{
    if (callbackCount == 0)
        return;
    uint32_t callbacks = 0;
    while (!mMustEndReadLoop.load()) {
        pollfd fds[2] = {{mSerialPort->mFileDesc, POLLIN, 0}, {mWakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kPollMilliseconds);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ++callbacks;
            report(error);
            backOff();
        } else if (ready > 0 && fds[0].revents != 0) {
            int error = 0;
            uint64_t count = 0;
            if (fds[0].revents & POLLNVAL) {
                error = EBADF;
            } else if (fds[0].revents & POLLIN) {
                // After a hang-up the device still reads what it had received, then
                // reads empty, which serialRead turns into EIO.
                count = static_cast<uint64_t>(mMaxBytesToReport.load());
                error = mSerialPort->serialRead(mReadBuffer, &count);
                if (!error && count == 0)
                    error = EIO;
                if (error == EINTR || error == EAGAIN)
                    continue;
            } else {
                error = EIO; // POLLHUP or POLLERR without data
            }
            ++callbacks;
            if (error) {
                report(error);
                backOff();
            } else if (std::shared_ptr<KXSerialReceiver> receiver = mReceiver.lock()) {
                receiver->processSerialInput(mReadBuffer, static_cast<uint32_t>(count));
            }
        }
        if (callbacks >= callbackCount)
            return;
    }
}
