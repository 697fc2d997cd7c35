#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <pthread.h>

#include "libs/serial/PortwellExport.h"

class KXSerialPort;
class KXSerialReceiver;

// The context text of every serialErrorOccurred call.
PORTWELL_EXPORT extern const std::string cKXSerialReadErrorContext;

// Runs one thread that reads an open port and hands every batch of received bytes, and
// every read error, to a receiver. One reader per port. Own it in a std::shared_ptr:
// while running, its thread holds a reference too, so stop it before letting it go.
// Order of use: make it on an open port, runSerialReader, stopSerialReader, close the
// port.
class PORTWELL_EXPORT KXSerialReader : public std::enable_shared_from_this<KXSerialReader> {
public:
    static constexpr int32_t kReadBufferSize = 1024;

    // A stopped reader. A missing port or receiver, or a port that has a reader already,
    // is a programming error. The receiver is held weakly: calls to a receiver that is
    // gone are dropped. maxBytesToReport is clamped to 1-1024.
    KXSerialReader(std::shared_ptr<KXSerialPort> serialPort, std::weak_ptr<KXSerialReceiver> receiver,
                   int32_t maxBytesToReport = kReadBufferSize);
    virtual ~KXSerialReader();
    KXSerialReader(const KXSerialReader&) = delete;
    KXSerialReader& operator=(const KXSerialReader&) = delete;

    // Starts the thread and returns once it reads; 0 when running (also when it ran
    // already), else the errno of what failed (the thread could not be made, the port
    // refused its polling settings) and the reader stays stopped.
    int runSerialReader();
    // Makes the thread end and waits for it; nothing when stopped.
    void stopSerialReader();
    // Called on the reader thread as it ends; for subclasses.
    virtual void threadCleanup() {}

    void setMaxBytesToReport(int32_t count);
    int32_t maxBytesToReport() const { return mMaxBytesToReport.load(); }
    bool running() const { return mRunning.load(); }
    bool mustEndReadLoop() const { return mMustEndReadLoop.load(); }
    const std::shared_ptr<KXSerialPort>& serialPort() const { return mSerialPort; }
    std::weak_ptr<KXSerialReceiver> receiver() const { return mReceiver; }

private:
    friend void* KXSerialReaderThreadEntry(void* argument);

    void readLoop();
    // Reads until `callbackCount` callbacks were made or a stop is requested.
    void doReadLoopWithCallbackCount(uint32_t callbackCount);
    void report(int error);
    // Sleeps the back-off after an error, waking early on a stop request.
    void backOff();

    pthread_t mReadThread{};
    std::condition_variable mInitFinishedCond;
    std::mutex mInitFinishedMutex; // guards the two below
    bool mInitFinishedPredicate = false;
    int mInitError = 0;
    uint8_t mReadBuffer[kReadBufferSize];
    std::atomic<bool> mRunning{false};
    std::atomic<bool> mMustEndReadLoop{false};
    std::atomic<int32_t> mMaxBytesToReport;
    const std::shared_ptr<KXSerialPort> mSerialPort;
    const std::weak_ptr<KXSerialReceiver> mReceiver;
    std::mutex mLock; // serialises run and stop
    bool mCounted = false; // this reader is the port's reader
    int mWakeFd = -1;      // eventfd that cuts the thread's wait short on a stop
};
