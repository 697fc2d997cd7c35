#include "transfer/InstallAppleIIController.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <system_error>

#include <unistd.h>

#include "libs/serial/KXSerialPort.h"
#include "platform/PlatformFiles.h"
#include "transfer/AppleIIPort.h"
#include "transfer/DiskferryTexts.h"

namespace {

constexpr uint8_t kLF = 10;
constexpr uint8_t kReturn = 13;

// The Apple II's input routine needs time after each line (to store it, or to run it as
// a monitor command) before it reads the next key: the line's own time on the wire at ten
// bits a byte, plus this.
constexpr auto kPauseAfterLine = std::chrono::milliseconds(400);

// A program file is the monitor's listing of at most the Apple II's 64 KB: a larger file is
// none of ours.
constexpr size_t kMaxProgramFileBytes = 1024 * 1024;

// The whole file, or nothing when it is not a regular file, is larger than any program file
// or cannot be read. Never waits: a FIFO in the program's place would hold up the window.
std::optional<std::vector<uint8_t>> ReadProgramFile(const std::string& path)
{
    bool longer = false;
    std::optional<std::vector<uint8_t>> bytes = PlatformFiles::ReadFile(path, kMaxProgramFileBytes, longer);
    if (longer)
        return std::nullopt;
    return bytes;
}

// The program file in the first of the folders that has one of that name. A file there that
// cannot be read is not passed over for the next folder's: the user would be typing in a
// program other than the one they put in their folder.
std::optional<std::string> FindProgramFile(const std::vector<std::string>& folders, const std::string& name)
{
    for (const std::string& folder : folders) {
        const std::filesystem::path path = std::filesystem::path(folder) / name;
        std::error_code error;
        if (std::filesystem::exists(path, error))
            return path.string();
    }
    return std::nullopt;
}

} // namespace

InstallAppleIIController::InstallAppleIIController(InstallView& view, IMainThreadExecutor& mainThread,
                                                   const IDiskferryTexts& texts, std::string portName,
                                                   std::vector<std::string> programFolders)
    : mView(view, mainThread), mTexts(texts), mPortName(std::move(portName)),
      mProgramFolders(std::move(programFolders))
{
}

InstallAppleIIController::~InstallAppleIIController()
{
    cancelSendThread();
    join();
    mView.detach();
}

std::optional<std::string> InstallAppleIIController::programFileForTag(int tag)
{
    // Tags 1 and 3 (the Super Serial Card and the IIc's built-in port) take the same program.
    switch (tag) {
    case 1:
    case 3:
        return "adtssc.dmp";
    case 2:
        return "adtcc.dmp";
    default:
        return std::nullopt;
    }
}

void InstallAppleIIController::windowDidLoad()
{
    const std::string title = mTexts.text(TEXT_KEY("InstallButtonText"));
    mView.post([title](InstallView& view) { view.setButtonTitle(title); });
}

void InstallAppleIIController::cancelSendThread()
{
    std::lock_guard lock(mLock);
    mCancelThread = true;
    mCancelled.notify_all();
}

bool InstallAppleIIController::cancelRequested()
{
    std::lock_guard lock(mLock);
    return mCancelThread;
}

bool InstallAppleIIController::running()
{
    std::lock_guard lock(mLock);
    return mRunning;
}

void InstallAppleIIController::join()
{
    if (mSendThread.joinable())
        mSendThread.join();
}

void InstallAppleIIController::onInstall(int tag)
{
    if (running()) {
        cancelSendThread();
        return;
    }
    join(); // the previous send has ended

    const std::optional<std::string> name = programFileForTag(tag);
    if (!name)
        return;
    const std::optional<std::string> path = FindProgramFile(mProgramFolders, *name);
    std::optional<std::vector<uint8_t>> data = path ? ReadProgramFile(*path) : std::nullopt;
    if (!data) {
        const std::string usersFolder = mProgramFolders.empty() ? std::string() : mProgramFolders.front();
        const std::string text = mTexts.format(TEXT_KEY("MissingProgramFileErr"), {*name, usersFolder});
        mView.post([text](InstallView& view) { view.showCriticalAlert(text); });
        return;
    }
    mAppleIIData = std::move(*data);
    {
        std::lock_guard lock(mLock);
        mCancelThread = false;
    }
    {
        std::lock_guard lock(mInitFinishedMutex);
        mInitFinishedPredicate = false;
    }
    try {
        mSendThread = std::thread([this] { sendStuff(); });
    } catch (const std::system_error&) {
        mAppleIIData.clear();
        return;
    }
    std::unique_lock lock(mInitFinishedMutex);
    mInitFinishedCond.wait(lock, [this] { return mInitFinishedPredicate; });
}

bool InstallAppleIIController::waitUntil(std::chrono::steady_clock::time_point moment)
{
    std::unique_lock lock(mLock);
    return !mCancelled.wait_until(lock, moment, [this] { return mCancelThread; });
}

void InstallAppleIIController::sendStuff()
{
    {
        std::lock_guard lock(mLock);
        mRunning = true;
    }
    std::shared_ptr<KXSerialPort> port;
    const int openError = OpenAppleIIPort(mPortName, kInstallBaudrate, port);
    {
        std::lock_guard lock(mInitFinishedMutex);
        mInitFinishedPredicate = true;
    }
    mInitFinishedCond.notify_all();
    if (openError) {
        mAppleIIData.clear();
        const std::string text = mTexts.format(TEXT_KEY("OpenSerialPortErr"), {openError, ErrorText(openError)});
        mView.post([text](InstallView& view) { view.showCriticalAlert(text); });
        std::lock_guard lock(mLock);
        mRunning = false;
        return;
    }

    mView.post([title = mTexts.text(TEXT_KEY("CancelButtonText"))](InstallView& view) {
        view.setButtonTitle(title);
        view.setPopUpEnabled(false);
        view.setProgress(0);
    });

    const size_t total = mAppleIIData.size();
    bool complete = true;
    size_t lineCount = 0;
    auto lineStart = std::chrono::steady_clock::now();
    for (size_t j = 0; j < total; ++j) {
        // The Apple II ends a typed line with a return alone. A line feed after a return is
        // the second half of a CR LF line end and is dropped; any other line feed ends its
        // line itself (a file written with LF line ends) and goes out as the return.
        uint8_t byte = mAppleIIData[j];
        if (byte == kLF) {
            if (j > 0 && mAppleIIData[j - 1] == kReturn)
                continue;
            byte = kReturn;
        }
        if (lineCount == 0)
            lineStart = std::chrono::steady_clock::now();
        if (int error = WriteAll(*port, &byte, 1)) {
            const std::string text = mTexts.format(TEXT_KEY("WriteSerialPortErr"), {error, ErrorText(error)});
            mView.post([text](InstallView& view) { view.showCriticalAlert(text); });
            complete = false;
            break;
        }
        ++lineCount;
        if (byte == kReturn) {
            const auto lineTime = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(double(lineCount) * 10.0 / kInstallBaudrate));
            if (waitUntil(lineStart + lineTime))
                waitUntil(std::chrono::steady_clock::now() + kPauseAfterLine);
            lineCount = 0;
        }
        const double percent = double(j) / double(total) * 100;
        mView.post([percent](InstallView& view) { view.setProgress(percent); });
        if (cancelRequested()) {
            complete = false;
            break;
        }
    }
    if (complete)
        mView.post([](InstallView& view) { view.setProgress(100); });
    else
        mView.post([](InstallView& view) { view.setProgressStopped(); });

    mView.post([title = mTexts.text(TEXT_KEY("InstallButtonText"))](InstallView& view) {
        view.setButtonTitle(title);
        view.setPopUpEnabled(true);
    });
    mAppleIIData.clear();
    port->close();
    std::lock_guard lock(mLock);
    mRunning = false;
}
