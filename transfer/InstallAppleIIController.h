#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "transfer/DiskferryTexts.h"
#include "transfer/InstallView.h"
#include "transfer/ViewOnMainThread.h"

// Types the Apple II transfer program into a real Apple II: the program's text file goes
// out over the serial line at 300 baud as if typed, a carriage return ending each line
// and a pause after it while the Apple II takes the line in. A line may end in CR LF or
// in LF alone: either way the Apple II gets one carriage return.
class InstallAppleIIController {
public:
    static constexpr uint32_t kInstallBaudrate = 300;

    // `portName` is "MacSerialPort" when the window opened. `programFolders` are searched in
    // order for the program files; the first is the user's own, the one the alert for a
    // missing file tells them to put it in.
    InstallAppleIIController(InstallView& view, IMainThreadExecutor& mainThread, const IDiskferryTexts& texts,
                             std::string portName, std::vector<std::string> programFolders);
    // Cancels a running send and waits for it (one byte or pause at most). Main thread.
    ~InstallAppleIIController();
    InstallAppleIIController(const InstallAppleIIController&) = delete;
    InstallAppleIIController& operator=(const InstallAppleIIController&) = delete;

    // The program file of a pop-up item's tag, or nothing for an unknown tag.
    static std::optional<std::string> programFileForTag(int tag);

    void windowDidLoad();
    // The button: cancels a running send, or reads the tag's file and starts sending it,
    // returning once the thread has tried to open the port.
    void onInstall(int tag);
    void windowWillClose() { cancelSendThread(); }
    void cancelSendThread();
    bool running();
    // Waits until the thread has ended.
    void join();

private:
    void sendStuff();
    bool cancelRequested();
    // Waits until the moment; false when cancelled first.
    bool waitUntil(std::chrono::steady_clock::time_point moment);

    ViewOnMainThread<InstallView> mView;
    const IDiskferryTexts& mTexts;
    const std::string mPortName;
    const std::vector<std::string> mProgramFolders;

    std::thread mSendThread;
    std::vector<uint8_t> mAppleIIData; // the file while sending

    std::condition_variable mInitFinishedCond;
    std::mutex mInitFinishedMutex;
    bool mInitFinishedPredicate = false;

    std::mutex mLock; // mRunning, mCancelThread
    std::condition_variable mCancelled;
    bool mRunning = false;
    bool mCancelThread = false;
};
