#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MainThreadExecutor.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/transfer/AppleIIPeer.h"
#include "transfer/DiskferryTexts.h"
#include "transfer/TransferController.h"

namespace quenby::test {

// The Transfer window as the tests see it: what the engine showed, in order.
class RecordingTransferView : public TransferView {
public:
    void appendLogLine(const std::string& line) override { lines.push_back(line); }
    void setProgress(double percent) override { progress.push_back(percent); }
    void showCriticalAlert(const std::string& text) override { alerts.push_back(text); }
    void closeWindow() override { ++closes; }
    std::optional<std::string> chooseFileToReceive(Kind kind) override
    {
        chosenKinds.push_back(kind);
        return fileToChoose;
    }
    std::optional<std::string> chooseFileToSend() override { return fileToChoose; }
    void finishDiskFile(const std::string& path, uint32_t hfsType) override { finished.push_back({path, hfsType}); }

    bool hasLine(const std::string& line) const;

    std::vector<std::string> lines;
    std::vector<double> progress;
    std::vector<std::string> alerts;
    int closes = 0;
    std::optional<std::string> fileToChoose;
    std::vector<Kind> chosenKinds;
    std::vector<std::pair<std::string, uint32_t>> finished;
};

// A Transfer window's engine on the slave of a pseudo-terminal, the scripted Apple II on
// its master, and this thread as the main thread.
class TransferHarness {
public:
    TransferHarness();
    ~TransferHarness();

    const std::filesystem::path& folder() const { return mFolder; }
    PseudoTerminal& pty() { return mPty; }
    TransferController& controller() { return *mController; }
    RecordingTransferView view;

    // Opens the window; the port name defaults to the pseudo-terminal's.
    void open(std::optional<std::string> portName = std::nullopt, uint32_t baudrate = 19200,
              std::string display = "~/D");
    // Runs the script on a thread of its own while this thread serves the main thread;
    // then goes on serving it until `until` holds (or at most a few seconds). A failure in
    // the script (std::runtime_error) fails the test.
    void run(const std::function<void(AppleIIPeer&)>& script, const std::function<bool()>& until = {});
    // Serves the main thread until the condition holds; false on time-out.
    bool serveUntil(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Closes the window and waits for the engine's thread, serving the main thread.
    void close();

private:
    PseudoTerminal mPty;
    ScopedExtraDevices mExtra;
    ManualMainThreadExecutor mMain;
    StringTableTexts mTexts;
    std::filesystem::path mFolder;
    std::unique_ptr<TransferController> mController;
};

} // namespace quenby::test
