#include "app/media/QNBDownloadSheetController.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <climits>
#include <utility>

#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"

namespace {

constexpr int kSheetWidth = 420;

// Our own errors speak the user's language; the transfer's own (domain "curl") keep
// libcurl's text. The descriptions end without a full stop: callers put them into
// sentences of their own ("%@.").
QNBDownloadError Localized(QNBDownloadError error, const std::string& url)
{
    if (error.domain != QNBDownloadError::kDomain)
        return error;
    switch (error.code) {
    case QNBDownloadError::kCancelledByUser:
        error.description = LocalizedText("DownloadCancelledByUser");
        break;
    case QNBDownloadError::kCannotHandle:
        error.description = Format(LocalizedFormat("DownloadCannotHandleErr"), url);
        break;
    case QNBDownloadError::kTooBig:
        error.description = LocalizedText("DownloadTooBigErr");
        break;
    }
    return error;
}

QNBDownloadError CancelledByUser() { return {QNBDownloadError::kDomain, QNBDownloadError::kCancelledByUser, {}}; }

} // namespace

QNBDownloadSheetController* QNBDownloadSheetController::doItForWindow(QWidget* window, const std::string& url,
                                                                      uint32_t maxDownload,
                                                                      FinishedCallback onFinished)
{
    auto* sheet = new QNBDownloadSheetController(window, url, std::move(onFinished));
    sheet->open();
    sheet->startDownloadURL(maxDownload);
    return sheet;
}

QNBDownloadSheetController::QNBDownloadSheetController(QWidget* window, std::string url, FinishedCallback onFinished)
    : QDialog(window),
      mProgressBar(new QProgressBar(this)),
      mStatus(new QLabel(this)),
      mCancelButton(nullptr),
      mURL(std::move(url)),
      mOnFinished(std::move(onFinished))
{
    setObjectName("DownloadSheet");
    setWindowTitle(QStringLiteral("Quenby"));
    mStatus->setTextFormat(Qt::PlainText);
    mStatus->setWordWrap(true);
    mProgressBar->setTextVisible(false);

    auto* buttons = new QDialogButtonBox(this);
    mCancelButton = buttons->addButton(QString::fromStdString(LocalizedText("CancelButtonText")),
                                       QDialogButtonBox::RejectRole);
    connect(mCancelButton, &QPushButton::clicked, this, &QNBDownloadSheetController::onCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(mStatus);
    layout->addWidget(mProgressBar);
    layout->addWidget(buttons);
    setFixedWidth(kSheetWidth);

    windowDidLoad();
}

QNBDownloadSheetController::~QNBDownloadSheetController()
{
    // Joins the transfer; what it still posts to us is dropped with this object.
    mConnection.reset();
    if (!mSheetDidEndCalled) {
        mSheetDidEndCalled = true;
        if (auto onFinished = std::exchange(mOnFinished, nullptr))
            onFinished(Localized(CancelledByUser(), mURL), {});
    }
}

void QNBDownloadSheetController::windowDidLoad()
{
    mExpectedBytes = -1;
    mSheetDidEndCalled = false;
    std::string host = QUrl(QString::fromStdString(mURL)).host().toStdString();
    mStatus->setText(QString::fromStdString(Format(LocalizedFormat("DownloadPreparing"), ShownName(host))));
    // No range: Qt's busy indicator, until the server tells the length.
    mProgressBar->setRange(0, 0);
}

void QNBDownloadSheetController::startDownloadURL(uint32_t maxDownload)
{
    QNBURLDownload::Options options;
    options.maxBytes = maxDownload;
    QNBURLDownload::Callbacks callbacks;
    callbacks.didReceiveResponse = [this](int64_t expected) { post({Report::kResponse, expected, 0, {}}); };
    callbacks.didReceiveData = [this](uint64_t received) { post({Report::kData, -1, received, {}}); };
    callbacks.didFinish = [this](const QNBDownloadResult& result) { post({Report::kFinish, -1, 0, result}); };
    // A URL that is not http or https ends through didFinish as well (error 2), so the
    // caller is never called back before doItForWindow has returned.
    mConnection = std::make_unique<QNBURLDownload>(mURL, options, std::move(callbacks));
}

void QNBDownloadSheetController::post(Report report)
{
    {
        std::lock_guard lock(mMailboxMutex);
        mMailbox.push_back(std::move(report));
    }
    // The reports travel in our own locked mailbox; Qt's queue only wakes the main thread.
    // A wake-up still queued when the sheet goes is dropped with it.
    QMetaObject::invokeMethod(this, "drainMailbox", Qt::QueuedConnection);
}

void QNBDownloadSheetController::drainMailbox()
{
    std::vector<Report> reports;
    {
        std::lock_guard lock(mMailboxMutex);
        reports.swap(mMailbox);
    }
    QPointer<QNBDownloadSheetController> self(this);
    for (Report& report : reports) {
        switch (report.kind) {
        case Report::kResponse:
            didReceiveResponse(report.expectedBytes);
            break;
        case Report::kData:
            didReceiveData(report.receivedBytes);
            break;
        case Report::kFinish:
            didFinish(report.result);
            break;
        }
        // The owner's callback may have closed the window, and this sheet with it.
        if (!self)
            return;
    }
}

void QNBDownloadSheetController::didReceiveResponse(int64_t expectedBytes)
{
    mExpectedBytes = expectedBytes;
    if (expectedBytes != -1) {
        mProgressBar->setRange(0, int(std::min<int64_t>(expectedBytes, INT_MAX)));
        mProgressBar->setValue(0);
    }
    mStatus->setText(QString::fromStdString(LocalizedText("Downloading")));
}

void QNBDownloadSheetController::didReceiveData(uint64_t receivedBytes)
{
    if (mExpectedBytes != -1)
        mProgressBar->setValue(int(std::min<uint64_t>(receivedBytes, uint64_t(mProgressBar->maximum()))));
}

void QNBDownloadSheetController::didFinish(const QNBDownloadResult& result)
{
    sheetDidEnd(mCancelledByUser ? 0 : 1, result);
}

void QNBDownloadSheetController::onCancel()
{
    if (mSheetDidEndCalled || mCancelledByUser)
        return;
    mCancelledByUser = true;
    mCancelButton->setEnabled(false);
    if (mConnection)
        mConnection->Cancel();
}

void QNBDownloadSheetController::reject() { onCancel(); }

void QNBDownloadSheetController::sheetDidEnd(int returnCode, QNBDownloadResult result)
{
    if (mSheetDidEndCalled)
        return;
    mSheetDidEndCalled = true;
    if (returnCode == 0)
        result.error = CancelledByUser();
    if (result.error)
        result.error = Localized(*result.error, mURL);
    QPointer<QNBDownloadSheetController> self(this);
    if (auto onFinished = std::exchange(mOnFinished, nullptr))
        onFinished(result.error, result.data);
    // The callback may have closed the window, and this sheet with it.
    if (!self)
        return;
    mConnection.reset();
    done(returnCode);
    deleteLater();
}
