#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class QNBSerialStream;

// The I/O of a named-pipe connection: the FIFOs "IN" (what the Apple II receives) and
// "OUT" (what it sends) in the pipe folder, served by one thread of their own.
//
// The thread opens "IN" for reading and then "OUT" for writing, each open waiting for
// the program at the other end, so a peer must open "IN" first (or open "OUT" without
// waiting). Connected, it waits in poll() for input, for bytes to send and for the stop
// request. When the peer closes "IN" the thread closes it too and waits for a writer
// again. A stop wakes the thread wherever it waits: an eventfd for poll(), and for a
// waiting open a brief open of the other end of that FIFO (through the descriptor kept
// since it was made, so a FIFO replaced in the folder meanwhile still gets woken).
//
// The card's threads read the simulated lines and queue bytes; only the I/O thread
// touches the pipes.
class QNBSerialStreamCommunicator {
public:
    QNBSerialStreamCommunicator(std::string pipeFolder, QNBSerialStream* owner);
    ~QNBSerialStreamCommunicator();
    QNBSerialStreamCommunicator(const QNBSerialStreamCommunicator&) = delete;
    QNBSerialStreamCommunicator& operator=(const QNBSerialStreamCommunicator&) = delete;

    // Why the pipes could not be made: a message key of the string table, the path it
    // names and the error number.
    struct StartError {
        std::string key;
        std::string path;
        int error = 0;
    };
    // Makes both FIFOs afresh (a FIFO already there is replaced; anything else is left
    // alone and refused) and starts the thread. Only the first call does anything.
    std::optional<StartError> startCommunicationsThread();
    // Ends the thread and waits for it; final for this communicator.
    void stopCommunicationsThread();

    // Paced to the owner's byte time, then queued for the thread.
    bool sendByte(uint8_t byte);

    // The simulated input lines: CTS while "OUT" is open and the thread serves the
    // pipes, DSR while both are open, DCD never.
    bool CTS() const { return mOutputOpen.load() && mReadyForIO.load(); }
    bool DSR() const { return mInputOpen.load() && mOutputOpen.load(); }
    bool DCD() const { return false; }
    bool readyForIO() const { return mReadyForIO.load(); }

    // Bytes received while DTR is off are read and dropped.
    std::atomic<bool> DTR{false};
    std::atomic<uint32_t> baudrate{0};
    std::atomic<uint32_t> numDatabits{0};
    std::atomic<uint32_t> numStopbits{0};
    std::atomic<uint32_t> numParitybits{0};

    std::string inputPipePath() const { return mPipeFolder + "/IN"; }
    std::string outputPipePath() const { return mPipeFolder + "/OUT"; }

private:
    enum Pipe { kInput = 0, kOutput = 1 };

    std::optional<StartError> MakeFifo(Pipe pipe);
    int OpenFifo(Pipe pipe, int flags);
    void Wake();
    void Poke();
    void RunIOThread();
    void ReadInput(int& input);
    void WritePending(int output);
    void CloseAll();

    const std::string mPipeFolder; // without a trailing slash
    QNBSerialStream* const mOwner; // owns the communicator

    int mFolderFd = -1;
    int mFifoFd[2] = {-1, -1}; // O_PATH descriptors of the FIFOs made at start
    int mWakeFd = -1;

    std::thread mThread;
    bool mStarted = false; // start and stop run on the document's thread
    std::atomic<bool> mMustStop{false};
    std::mutex mExitMutex;
    std::condition_variable mExited;
    bool mThreadDone = false;

    std::atomic<bool> mReadyForIO{false};
    std::atomic<bool> mInputOpen{false};
    std::atomic<bool> mOutputOpen{false};

    std::mutex mSendMutex;
    std::deque<uint8_t> mPending;
};
