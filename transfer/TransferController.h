#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "transfer/DiskferryTexts.h"
#include "transfer/PageCodec.h"
#include "transfer/TransferView.h"
#include "transfer/ViewOnMainThread.h"
#include "transfer/WorkingFolder.h"

class KXSerialPort;
class ReceivedFile;

// The user defaults a Transfer window works with, read when it opens.
struct TransferSettings {
    std::string portName;      // "MacSerialPort"
    uint32_t baudrate = 19200; // "Baudrate"
    bool useCTS = false;       // "UseCTS2"
};

// The engine behind a Transfer window. While the window is open a thread of its own owns
// the serial port, waits until the Apple II is ready and serves the commands the transfer
// program on the Apple II sends: D (list the working folder), R (send it a sector image),
// S (receive a sector image), N (receive a nibble image) and V (receive a half-track
// image). Commands end with 0 (done or cancelled), a negative protocol code or a system
// error number; anything but 0 ends the thread with one alert and closes the window.
class TransferController {
public:
    // Protocol failures, in the order of the alerts they give.
    enum Code : int {
        kAnalysisFailed = -1,
        kDiskferryTooOld = -2,
        kAppleIIProgramTooOld = -3,
        kNonMatchingProtocols = -4,
        kDataComm = -5,
        // The received image could not be written: the alert names its file and the reason.
        kFileWriteFailed = -6,
    };
    static constexpr uint32_t kProtocolNumber = 0x0101;

    TransferController(TransferView& view, IMainThreadExecutor& mainThread, const IDiskferryTexts& texts,
                       TransferSettings settings, WorkingFolder folder);
    // Cancels the thread and waits for it (within a read time-out). Main thread.
    ~TransferController();
    TransferController(const TransferController&) = delete;
    TransferController& operator=(const TransferController&) = delete;

    // Starts the thread and returns once it has tried to open the port.
    void windowDidLoad();
    // Asks the thread to stop; it does not wait.
    void windowWillClose() { cancelProcessingThread(); }
    void cancelProcessingThread();
    bool mustContinueMainLoop();
    // Waits until the thread has ended.
    void join();
    uint32_t currentProtocol();

    // The alert text for a command's code, or nothing for 0.
    static std::optional<std::string> alertTextForCode(int code, const IDiskferryTexts& texts);

private:
    void doProcessing();
    int runCommand(uint8_t command);

    // Log, progress and alerts through the main thread.
    void printLine(const std::string& text);
    void setProgress(double percent);
    void errorAlertOnMainThread(const std::string& text);
    bool sleepUnlessCancelled(std::chrono::milliseconds duration);

    // Byte primitives: 0, an error number, or kCancelled.
    int readOnce(uint8_t& byte, bool& got);
    int waitForNextByteFromPort(uint8_t& byte);
    int waitForStartOfTransferAck();
    int sendBytes(const uint8_t* bytes, size_t length);
    int sendByte(uint8_t byte) { return sendBytes(&byte, 1); }
    int sendLine(const std::string& text, bool truncate, size_t* sent = nullptr);

    // Protocol steps.
    int setupProtocolNoFromPort(int& firstNameByte);
    int getPathFromPort(bool forReceiving, TransferView::Kind kind, int firstNameByte,
                        std::optional<std::string>& path, bool& chosenByUser);
    // The file to receive into, its room taken when the image's length is known (not 0).
    int openFileForReceive(const std::string& path, bool chosenByUser, uint64_t length,
                           std::unique_ptr<ReceivedFile>& file);
    // Ends a command whose file the host would not write: kFileWriteFailed, with the file
    // and the errno kept for the alert.
    int fileWriteFailed(const ReceivedFile& file, int error);
    int send_sector(const uint8_t* bytes, int track, int part, int sector);
    int receivePageIntoBuf(Page& page, bool& crcGood);
    int receive_sector(Page& page, int track, int part, int sector);
    int receiveNibbleTrack(int track, std::vector<uint8_t>& capture);
    int continueWithNextDirScreen(bool& stop);
    void sleepBeforeReRead();

    // The start of S, N and V: protocol number, file name, the file, the log line, status 0
    // and the Apple II's ACK. 0 with no file when the command ends there quietly.
    int startReceiving(TransferView::Kind kind, const char* logKey, uint64_t length,
                       std::unique_ptr<ReceivedFile>& file, std::chrono::steady_clock::time_point& start);
    // The end of S, N and V: the Apple II's final byte, then the file, with the bytes
    // still to write, complete and in its place with its HFS type.
    int finishReceiving(ReceivedFile& file, uint32_t hfsType, uint8_t& finalByte,
                        const std::vector<uint8_t>& lastBytes = {});
    struct AnalysedTrack {
        bool analysed = false;
        int length = 0;
        double accuracy = 0;
        std::vector<uint8_t> bytes;
    };
    // A track's capture, analysed; one that repeats badly is read once more (re-read) and
    // the better of the two analyses kept.
    int receiveAndAnalyseTrack(int track, bool keepNaturalLength, bool logReRead, AnalysedTrack& result);
    // How well the tracks of a nibble or half-track disk repeated.
    struct Reliability {
        double weightedAccuracy = 0;
        double weights = 0;
        void add(double accuracy);
    };
    void logNibbleDiskFinished(const std::string& name, uint8_t finalByte,
                               std::chrono::steady_clock::time_point start, const Reliability& reliability);

    // Commands.
    int send_directory();
    int send_disk();
    int receive_disk();
    int receive_nibbledisk();
    int receive_qnt_disk();

    ViewOnMainThread<TransferView> mView;
    const IDiskferryTexts& mTexts;
    const TransferSettings mSettings;
    const WorkingFolder mFolder;

    std::thread mProcessingThread;
    std::mutex mLock; // mCancelAll, mCurrentProtocol
    std::condition_variable mCancelled;
    bool mCancelAll = false;
    uint32_t mCurrentProtocol = 0;

    std::condition_variable mInitFinishedCond;
    std::mutex mInitFinishedMutex;
    bool mInitFinishedPredicate = false;

    // Owned by the thread.
    KXSerialPort* mPort = nullptr;
    uint8_t mReadBuffer[256] = {};
    size_t mReadPosition = 0;
    size_t mReadCount = 0;
    std::vector<uint8_t> mCapture;
    std::string mFailedFile; // the file of kFileWriteFailed
    int mFileError = 0;
    std::minstd_rand mRandom;
};
