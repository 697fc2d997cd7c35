#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "media/QNBURLDownload.h"

class QLabel;
class QProgressBar;
class QPushButton;

// The sheet that downloads a URL into memory on a machine window, with a progress bar, a
// limit and a Cancel button. The transfer runs on QNBURLDownload's own thread; the sheet
// hears of it on the main thread.
class QNBDownloadSheetController : public QDialog {
    Q_OBJECT
public:
    // Called once, on the main thread, as the sheet ends: the error (none for success; our
    // own codes carry their localized description) and the bytes received, which are the
    // image only without an error. What the caller needs back (the "user info") it captures.
    using FinishedCallback =
        std::function<void(const std::optional<QNBDownloadError>& result, const std::vector<uint8_t>& data)>;

    // Shows the sheet on the window (window-modal; application-modal without one) and
    // starts the download. The window owns the sheet; it closes and deletes itself after
    // the callback, which never runs before this returns. Should the window close first,
    // the callback hears a cancel.
    static QNBDownloadSheetController* doItForWindow(QWidget* window, const std::string& url, uint32_t maxDownload,
                                                     FinishedCallback onFinished);
    ~QNBDownloadSheetController() override;

    QProgressBar* progressBar() const { return mProgressBar; }
    QLabel* status() const { return mStatus; }
    QPushButton* cancelButton() const { return mCancelButton; }

public slots:
    // Stops the transfer; the sheet ends (with error 1) once the download has let go.
    void onCancel();
    // Escape and the window's close button cancel as Cancel does.
    void reject() override;

private slots:
    // Hands what the download thread reported to the methods below, in order.
    void drainMailbox();

private:
    // One report of the download thread.
    struct Report {
        enum Kind { kResponse, kData, kFinish } kind;
        int64_t expectedBytes = -1;
        uint64_t receivedBytes = 0;
        QNBDownloadResult result;
    };

    QNBDownloadSheetController(QWidget* window, std::string url, FinishedCallback onFinished);
    // On the download thread.
    void post(Report report);
    void windowDidLoad();
    void startDownloadURL(uint32_t maxDownload);
    void didReceiveResponse(int64_t expectedBytes);
    void didReceiveData(uint64_t receivedBytes);
    void didFinish(const QNBDownloadResult& result);
    void sheetDidEnd(int returnCode, QNBDownloadResult result);

    QProgressBar* mProgressBar;
    QLabel* mStatus;
    QPushButton* mCancelButton;
    std::string mURL;
    FinishedCallback mOnFinished;
    int64_t mExpectedBytes = -1;
    bool mCancelledByUser = false;
    bool mSheetDidEndCalled = false;
    std::mutex mMailboxMutex;
    std::vector<Report> mMailbox;
    std::unique_ptr<QNBURLDownload> mConnection;
};
