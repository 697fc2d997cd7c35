#pragma once

#include <memory>

#include <QWidget>

#include "transfer/DiskferryTexts.h"
#include "transfer/TransferController.h"

class QPlainTextEdit;
class QProgressBar;

// The Transfer window: the log and the progress of what the Apple II asks for. Its
// engine's thread owns the serial port from windowDidLoad until the window closes.
class TransferWindow : public QWidget, public TransferView {
public:
    TransferWindow(IMainThreadExecutor& mainThread, TransferSettings settings, WorkingFolder folder);
    ~TransferWindow() override;

    void windowDidLoad();
    TransferController& controller() { return *mController; }
    QPlainTextEdit* mResults() const { return mLog; }
    QProgressBar* mProgressIndicator() const { return mProgress; }

    // TransferView
    void appendLogLine(const std::string& line) override;
    void setProgress(double percent) override;
    void showCriticalAlert(const std::string& text) override;
    void closeWindow() override;
    std::optional<std::string> chooseFileToReceive(Kind kind) override;
    std::optional<std::string> chooseFileToSend() override;
    void finishDiskFile(const std::string& path, uint32_t hfsType) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPlainTextEdit* mLog;
    QProgressBar* mProgress;
    const std::string mFolder;
    StringTableTexts mTexts;
    std::unique_ptr<TransferController> mController;
};
