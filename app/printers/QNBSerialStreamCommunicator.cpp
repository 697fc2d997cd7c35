#include "app/printers/QNBSerialStreamCommunicator.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/printers/QNBSerialPipeFolder.h"
#include "app/printers/QNBSerialReceiver.h"
#include "app/printers/QNBSerialStream.h"
#include "core/KXException.h"
#include "core/KXLogFile.h"
#include "core/KXThread.h"
#include "platform/LocalizedStrings.h"

namespace {

// Bytes the card sent that the peer has not read yet, beyond the FIFO's own buffer. A
// peer that stops reading loses what comes after; waiting instead would hold the card's
// transmit thread, and the machine could not be stopped.
constexpr size_t kMaxPending = 4096;
// How often a stop repeats its wake-up until the thread has ended: the thread may be
// just about to enter an open when the first one comes.
constexpr auto kPokeInterval = std::chrono::milliseconds(5);

constexpr const char* kPipeNames[2] = {"IN", "OUT"};

// Writes to a FIFO whose reader has gone then fail with EPIPE instead of ending the
// program.
void IgnoreBrokenPipeSignal()
{
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void SetNonBlocking(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

QNBSerialStreamCommunicator::QNBSerialStreamCommunicator(std::string pipeFolder, QNBSerialStream* owner)
    : mPipeFolder(QNBSerialPipeFolder::WithoutTrailingSlashes(std::move(pipeFolder))), mOwner(owner)
{
}

QNBSerialStreamCommunicator::~QNBSerialStreamCommunicator()
{
    stopCommunicationsThread();
    CloseAll();
}

void QNBSerialStreamCommunicator::CloseAll()
{
    for (int* fd : {&mFolderFd, &mFifoFd[kInput], &mFifoFd[kOutput], &mWakeFd}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

std::optional<QNBSerialStreamCommunicator::StartError> QNBSerialStreamCommunicator::startCommunicationsThread()
{
    if (mStarted)
        return std::nullopt;
    mStarted = true;
    mFolderFd = QNBSerialPipeFolder::Open(mPipeFolder);
    if (mFolderFd < 0)
        return StartError{TEXT_KEY("SerialPipeFolderErr"), mPipeFolder, errno};
    for (Pipe pipe : {kInput, kOutput})
        if (std::optional<StartError> error = MakeFifo(pipe))
            return error;
    mWakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (mWakeFd < 0)
        return StartError{TEXT_KEY("SerialPipeCreateErr"), mPipeFolder, errno};
    IgnoreBrokenPipeSignal();
    try {
        mThread = KXMakeThread([this] { RunIOThread(); });
    } catch (const KXException& error) {
        return StartError{TEXT_KEY("SerialPipeCreateErr"), mPipeFolder, error.GetCode()};
    }
    return std::nullopt;
}

// A FIFO left by an earlier run (ours or another machine's) is replaced, so that no
// stale reader or writer stays attached; any other entry belongs to someone else.
std::optional<QNBSerialStreamCommunicator::StartError> QNBSerialStreamCommunicator::MakeFifo(Pipe pipe)
{
    const char* name = kPipeNames[pipe];
    const std::string path = mPipeFolder + "/" + name;
    struct stat status {};
    if (fstatat(mFolderFd, name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISFIFO(status.st_mode))
            return StartError{TEXT_KEY("SerialPipeNotFIFOErr"), path, EEXIST};
        if (unlinkat(mFolderFd, name, 0) != 0)
            return StartError{TEXT_KEY("SerialPipeCreateErr"), path, errno};
    } else if (errno != ENOENT) {
        return StartError{TEXT_KEY("SerialPipeCreateErr"), path, errno};
    }
    if (mkfifoat(mFolderFd, name, 0600) != 0) {
        const int error = errno;
        LogErrorMessage(pipe == kInput ? "Error:unable to create serial stream input pipe"
                                       : "Error:unable to create serial stream output pipe");
        return StartError{TEXT_KEY("SerialPipeCreateErr"), path, error};
    }
    const int fd = openat(mFolderFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return StartError{TEXT_KEY("SerialPipeCreateErr"), path, errno};
    if (fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) {
        close(fd);
        return StartError{TEXT_KEY("SerialPipeNotFIFOErr"), path, EEXIST};
    }
    mFifoFd[pipe] = fd;
    return std::nullopt;
}

// Opens the FIFO made at start even if the folder's entry was replaced since; by name
// only where /proc is missing.
int QNBSerialStreamCommunicator::OpenFifo(Pipe pipe, int flags)
{
    char reopen[48];
    std::snprintf(reopen, sizeof reopen, "/proc/self/fd/%d", mFifoFd[pipe]);
    int fd = open(reopen, flags | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT)
        fd = openat(mFolderFd, kPipeNames[pipe], flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
    return fd;
}

void QNBSerialStreamCommunicator::Wake()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(mWakeFd, &one, sizeof one);
}

// Ends a wait in open(): opening the other end of a FIFO completes it.
void QNBSerialStreamCommunicator::Poke()
{
    if (const int writer = OpenFifo(kInput, O_WRONLY | O_NONBLOCK); writer >= 0)
        close(writer);
    if (const int reader = OpenFifo(kOutput, O_RDONLY | O_NONBLOCK); reader >= 0)
        close(reader);
}

void QNBSerialStreamCommunicator::stopCommunicationsThread()
{
    if (!mThread.joinable())
        return;
    mMustStop.store(true);
    mOwner->Receiver().cancel();
    Wake();
    {
        std::unique_lock<std::mutex> lock(mExitMutex);
        while (!mExited.wait_for(lock, kPokeInterval, [this] { return mThreadDone; })) {
            lock.unlock();
            Poke();
            lock.lock();
        }
    }
    mThread.join();
}

bool QNBSerialStreamCommunicator::sendByte(uint8_t byte)
{
    return mOwner->PaceAndSend([this, byte] {
        if (mMustStop.load())
            return true;
        {
            std::lock_guard<std::mutex> lock(mSendMutex);
            if (mPending.size() >= kMaxPending)
                return true;
            mPending.push_back(byte);
        }
        Wake();
        return true;
    });
}

void QNBSerialStreamCommunicator::RunIOThread()
{
    pthread_setname_np(pthread_self(), "Serial stream");
    int input = -1;
    int output = -1;
    while (!mMustStop.load()) {
        if (input < 0) {
            input = OpenFifo(kInput, O_RDONLY);
            if (input < 0) {
                if (errno == EINTR)
                    continue;
                LogErrorMessage("Error:unable to open serial stream pipes");
                break;
            }
            SetNonBlocking(input);
            mInputOpen.store(true);
        }
        if (output < 0 && !mMustStop.load()) {
            output = OpenFifo(kOutput, O_WRONLY);
            if (output < 0) {
                if (errno == EINTR)
                    continue;
                LogErrorMessage("Error:unable to open serial stream pipes");
                break;
            }
            SetNonBlocking(output);
            mOutputOpen.store(true);
        }
        if (mMustStop.load())
            break;
        mReadyForIO.store(true);

        bool sending;
        {
            std::lock_guard<std::mutex> lock(mSendMutex);
            sending = !mPending.empty();
        }
        pollfd fds[3] = {{mWakeFd, POLLIN, 0}, {input, POLLIN, 0}, {sending ? output : -1, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            LogErrorMessage("Error:serial stream poll failed");
            break;
        }
        if (fds[0].revents) {
            uint64_t count;
            [[maybe_unused]] ssize_t got = read(mWakeFd, &count, sizeof count);
        }
        if (mMustStop.load())
            break;
        if (fds[1].revents)
            ReadInput(input);
        if (fds[2].revents)
            WritePending(output);
    }
    mReadyForIO.store(false);
    mInputOpen.store(false);
    mOutputOpen.store(false);
    if (input >= 0)
        close(input);
    if (output >= 0)
        close(output);
    {
        std::lock_guard<std::mutex> lock(mExitMutex);
        mThreadDone = true;
    }
    mExited.notify_all();
}

// End of file means the peer closed "IN": the next pass waits in open() for a new
// writer rather than polling a hung-up pipe.
void QNBSerialStreamCommunicator::ReadInput(int& input)
{
    uint8_t buffer[256];
    // One byte at a time while paced: the rest waits in the FIFO, which holds the peer
    // back, and the thread stays free to send between bytes.
    const size_t wanted = mOwner->GetByteTime() != 0 ? 1 : sizeof buffer;
    const ssize_t count = read(input, buffer, wanted);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (count <= 0) {
        close(input);
        input = -1;
        mInputOpen.store(false);
        return;
    }
    for (ssize_t i = 0; i < count; ++i) {
        if (mMustStop.load())
            return;
        if (DTR.load())
            mOwner->Receiver().processReceivedByte(buffer[i]);
    }
}

void QNBSerialStreamCommunicator::WritePending(int output)
{
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> lock(mSendMutex);
        bytes.assign(mPending.begin(), mPending.end());
    }
    if (bytes.empty())
        return;
    const ssize_t written = write(output, bytes.data(), bytes.size());
    if (written >= 0) {
        std::lock_guard<std::mutex> lock(mSendMutex);
        mPending.erase(mPending.begin(), mPending.begin() + written);
        return;
    }
    if (errno == EAGAIN || errno == EINTR)
        return;
    const int error = errno;
    {
        std::lock_guard<std::mutex> lock(mSendMutex);
        mPending.clear();
    }
    mOwner->Receiver().tellDocumentAboutError(TEXT_KEY("SerialPipeWriteErr"), error);
}
