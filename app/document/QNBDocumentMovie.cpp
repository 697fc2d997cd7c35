// Movie recording of the machine window: the movie file, the recorder with the screen view
// as its frame provider, the blinking indicator, and the finished movie.
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QTimer>
#include <QUrl>

#include <mutex>
#include <system_error>
#include <thread>

#include "app/config/QNBFilePanelChooser.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBWorkspace.h"
#include "core/KXException.h"
#include "core/KXThread.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/UserDefaults.h"

namespace {

// The user default that asks for H.264 movies instead of HEVC (absent: HEVC).
constexpr const char* kAlwaysUseH264Key = "AlwaysUseH264";
constexpr const char* kMovieExtension = "mov";
constexpr int kBlinkIntervalMs = 670;
// The indicator's resting red and the brighter red it blinks to.
const QColor kRestingColor(165, 4, 2);
const QColor kBlinkColor(255, 0, 0);
// The indicator's mark while the movie is paused: a circled times.
constexpr char16_t kPausedMark = u'\u2297';

// The messages of the recorder's error codes 1 to 6.
constexpr const char* kMovieRecordingMessages[] = {
    TEXT_KEY("MovieRecording01"), TEXT_KEY("MovieRecording02"), TEXT_KEY("MovieRecording03"),
    TEXT_KEY("MovieRecording04"), TEXT_KEY("MovieRecording05"), TEXT_KEY("MovieRecording06"),
};

class ReelwrightRecorder final : public IMovieRecorder {
public:
    ReelwrightRecorder(const std::filesystem::path& movieURL, const std::string& videoCodecType, int64_t fps,
                       ReelwrightExecutor mainQueue)
        : mRecorder(movieURL, videoCodecType, fps, std::move(mainQueue))
    {
    }
    void setDelegate(std::weak_ptr<ReelwrightFragmentProvider> delegate) override
    {
        mRecorder.setDelegate(std::move(delegate));
    }
    std::optional<ReelwrightError> start() override { return mRecorder.start(); }
    void setPaused(bool paused) override { mRecorder.setPaused(paused); }
    void stopWithCompletionHandler(ReelwrightCompletion completion) override
    {
        mRecorder.stopWithCompletionHandler(std::move(completion));
    }
    uint64_t droppedFramesCount() const override { return mRecorder.droppedFramesCount(); }
    std::filesystem::path movieURL() const override { return mRecorder.movieURL(); }

private:
    Reelwright mRecorder;
};

// The recorder's threads are made where every thread of a machine is made; the library
// takes the system's refusal as std::thread gives it.
std::thread MakeRecorderThread(std::function<void()> body)
{
    try {
        return KXMakeThread(std::move(body));
    } catch (const KXException& refused) {
        throw std::system_error(refused.GetCode(), std::system_category());
    }
}

// The application's event loop, where the recorder's stop and cancellation come back.
ReelwrightExecutor MainQueue()
{
    static QtMainThreadExecutor executor;
    return [](std::function<void()> task) { executor.Post(std::move(task)); };
}

void SetIndicatorColor(QLabel& indicator, const QColor& color)
{
    QPalette palette = indicator.palette();
    palette.setColor(QPalette::WindowText, color);
    indicator.setPalette(palette);
}

} // namespace

std::unique_ptr<IMovieRecorder> MakeReelwrightRecorder(const std::filesystem::path& movieURL,
                                                       const std::string& videoCodecType, int64_t fps,
                                                       ReelwrightExecutor mainQueue)
{
    static std::once_flag threadMakerInstalled;
    std::call_once(threadMakerInstalled, [] { ReelwrightSetThreadMaker(MakeRecorderThread); });
    return std::make_unique<ReelwrightRecorder>(movieURL, videoCodecType, fps, std::move(mainQueue));
}

QLabel* QNBDocument::recordingIndicator() const { return mRecordingIndicator; }

void QNBDocument::onMakeMovie()
{
    std::weak_ptr<QNBDocument> weak = weak_from_this();
    QNBFilePanelChooser::Current().BeginSaveSheet(
        mainWindow(), LocalizedText("RecordText"), kMovieExtension, [weak](int response, const std::string& path) {
            if (std::shared_ptr<QNBDocument> document = weak.lock())
                document->makeMovieSavePanelDidEnd(response, path);
        });
}

void QNBDocument::makeMovieSavePanelDidEnd(int response, const std::string& path)
{
    // FFmpeg's HEVC encoder is always there to ask for; the user may still prefer H.264,
    // which more players take.
    const char* codec = UserDefaults::Standard().boolForKey(kAlwaysUseH264Key) ? ReelwrightVideoCodecH264
                                                                              : ReelwrightVideoCodecHEVC;
    if (response != QNBFilePanelChooser::kOK || !_appleIIScreenView)
        return;
    const int64_t fps = int64_t(_configuration->GetVideoScanFreq());
    const MovieRecorderFactory& factory = mMovieRecorderFactory ? mMovieRecorderFactory : MakeReelwrightRecorder;
    mMovieMaker = factory(path, codec, fps, MainQueue());
    mMovieMaker->setDelegate(_appleIIScreenView->movieFrameProvider());
    if (std::optional<ReelwrightError> error = mMovieMaker->start()) {
        RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt,
                         makeMovieErrorMsgFromErr(*error));
        mMovieMaker.reset();
        return;
    }
    if (mRecordingIndicator) {
        SetIndicatorColor(*mRecordingIndicator, kRestingColor);
        mRecordingIndicator->show();
    }
    mRecordingBlinkTimer = std::make_unique<QTimer>();
    mRecordingBlinkTimer->setInterval(kBlinkIntervalMs);
    QObject::connect(mRecordingBlinkTimer.get(), &QTimer::timeout, [this] { onRecordingBlinkTimer(); });
    mRecordingBlinkTimer->start();
}

void QNBDocument::onRecordingBlinkTimer()
{
    if (!mRecordingIndicator)
        return;
    const bool resting = mRecordingIndicator->palette().color(QPalette::WindowText) == kRestingColor;
    SetIndicatorColor(*mRecordingIndicator, resting ? kBlinkColor : kRestingColor);
}

void QNBDocument::onStopMovieRecording()
{
    if (!mMovieMaker)
        return;
    std::weak_ptr<IMovieRecorder> recorder = mMovieMaker;
    // The completion holds the document until the movie is finished, so that a movie
    // stopped by closing the window is still announced and opened. It comes back on the
    // main queue, which also releases the document there.
    mMovieMaker->stopWithCompletionHandler(
        [self = shared_from_this(), recorder, mainQueue = MainQueue()](
            const std::optional<ReelwrightError>& error) mutable {
            mainQueue([self = std::move(self), recorder, error] { self->movieRecordingDidStop(recorder, error); });
        });
}

void QNBDocument::movieRecordingDidStop(const std::weak_ptr<IMovieRecorder>& recorder,
                                        const std::optional<ReelwrightError>& error)
{
    // A recorder replaced by a newer movie was released with its movie.
    if (!mMovieMaker || mMovieMaker != recorder.lock())
        return;
    if (error) {
        RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt,
                         makeMovieErrorMsgFromErr(*error));
    } else {
        if (const uint64_t dropped = mMovieMaker->droppedFramesCount())
            RunWarningAlert(alertWindow(), std::nullopt, LocalizedFormat(TEXT_KEY("MovieDroppedFramesWarning")),
                            std::nullopt, std::nullopt, dropped);
        QNBWorkspace::Current().openURL(QUrl::fromLocalFile(QString::fromStdString(mMovieMaker->movieURL().string())));
    }
    cleanupMovieStuff();
}

void QNBDocument::errorWhileRecording(const ReelwrightError& error)
{
    RunCriticalAlert(alertWindow(), LocalizedText("MovieErrorTitle"), "%@", std::nullopt, std::nullopt,
                     makeMovieErrorMsgFromErr(error));
    cleanupMovieStuff();
}

std::string QNBDocument::makeMovieErrorMsgFromErr(const ReelwrightError& error)
{
    const int64_t code = error.code();
    if (error.domain() == ReelwrightErrorDomain && code >= 1 && code <= int64_t(std::size(kMovieRecordingMessages)))
        return LocalizedText(kMovieRecordingMessages[code - 1]);
    return error.description().empty() ? error.Describe() : error.description();
}

void QNBDocument::cleanupMovieStuff()
{
    mRecordingBlinkTimer.reset();
    if (mRecordingIndicator) {
        mRecordingIndicator->hide();
        // The next movie starts without the paused mark a frozen machine left.
        QString text = mRecordingIndicator->text();
        if (text.startsWith(QChar(kPausedMark)))
            mRecordingIndicator->setText(text.mid(1));
    }
    mMovieMaker.reset();
}

void QNBDocument::pauseRecording(bool pause)
{
    if (!mMovieMaker)
        return;
    mMovieMaker->setPaused(pause);
    if (mRecordingIndicator) {
        const QString text = mRecordingIndicator->text();
        const bool marked = text.startsWith(QChar(kPausedMark));
        if (pause && !marked)
            mRecordingIndicator->setText(QChar(kPausedMark) + text);
        else if (!pause && marked)
            mRecordingIndicator->setText(text.mid(1));
        mRecordingIndicator->show();
    }
    if (!mRecordingBlinkTimer)
        return;
    if (pause) {
        mRecordingBlinkTimer->stop();
    } else {
        onRecordingBlinkTimer();
        mRecordingBlinkTimer->start();
    }
}
