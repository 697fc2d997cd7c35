#include "libs/movie/Reelwright.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

#include <pthread.h>

#include "libs/movie/RWDroppedFrames.h"
#include "libs/movie/RWMovieWriter.h"
#include "libs/movie/RWSerialQueue.h"
#include "libs/movie/RWThread.h"
#include "libs/movie/ReelwrightLog.h"

const char* const ReelwrightVideoCodecHEVC = "hvc1";
const char* const ReelwrightVideoCodecH264 = "avc1";

namespace {

using Clock = std::chrono::steady_clock;

constexpr int64_t kMaxFramesPerSecond = 30;
constexpr int kTicksPerBatch = 100;
// The recording thread's name, as far as the 15 characters a thread name may have allow.
constexpr char kRecordingQueueLabel[] = "ReelwrightRecording";

int64_t ClampFramesPerSecond(int64_t fps)
{
    // 0 would make the tick 1/0 seconds long; it counts as 1 like the negative rates.
    return std::clamp<int64_t>(fps, 1, kMaxFramesPerSecond);
}

// The provider's size in whole pixels; 0 for a size that names no picture, and one past
// the writer's limit for a size beyond it, so that the writer refuses both.
int ToPixels(double size)
{
    if (!std::isfinite(size) || size < 1)
        return 0;
    if (size > RWMovieWriter::kMaxDimension)
        return RWMovieWriter::kMaxDimension + 1;
    return static_cast<int>(std::lround(size));
}

RWSerialQueue& LibraryMainQueue()
{
    static RWSerialQueue queue;
    return queue;
}

void RemoveMovieFile(const std::filesystem::path& path)
{
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

} // namespace

// The recorder's state, shared with the tasks it sends to the main queue so that a
// cancellation can still stop it after its owner has let go of the Reelwright.
struct Reelwright::State : std::enable_shared_from_this<Reelwright::State> {
    State(std::filesystem::path url, std::string codec, int64_t fps, ReelwrightExecutor queue)
        : movieURL(std::move(url)), videoCodecType(std::move(codec)), framesPerSecond(ClampFramesPerSecond(fps)),
          mainQueue(std::move(queue))
    {
    }

    ~State()
    {
        recordingFlag = false;
        if (recordingThread.joinable())
            recordingThread.join();
        // Waits for a movie that is still being finished.
        movieWriter.reset();
    }

    // The recorder's lock: the paused flag, the pause times and the recording error.
    mutable std::mutex lock;
    bool pausedFlag = false;
    std::atomic<bool> recordingFlag{false};
    mutable std::mutex delegateLock;
    std::weak_ptr<ReelwrightFragmentProvider> weakDelegate;
    const std::filesystem::path movieURL;
    RWDroppedFrames droppedFrames;
    const std::string videoCodecType;
    const int64_t framesPerSecond;
    std::shared_ptr<RWMovieWriter> movieWriter;
    double totalPauseDuration = 0;
    std::optional<Clock::time_point> startOfLastPause;
    std::optional<ReelwrightError> recordingError;
    // The serial recording queue: one thread per recording, whose end is the signal that
    // the loop has finished.
    std::thread recordingThread;
    std::atomic<std::thread::id> recordingThreadId{};
    Clock::time_point startRecordingTime;
    Clock::time_point lastWakeupTime;
    int64_t lastPresentationTime = -1;
    const ReelwrightExecutor mainQueue;
    // start and stop one at a time, so that two stops never both wait for one loop.
    std::mutex lifecycleLock;

    std::shared_ptr<ReelwrightFragmentProvider> delegate() const
    {
        std::lock_guard<std::mutex> guard(delegateLock);
        return weakDelegate.lock();
    }

    std::optional<ReelwrightError> currentRecordingError() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return recordingError;
    }

    std::optional<ReelwrightError> start();
    bool prepareOutputFile();
    bool setupMovieObjects(ReelwrightFragmentProvider& provider);
    bool setupVideoObjects(RWMovieWriter& writer, ReelwrightFragmentProvider& provider);
    void record(RWMovieWriter& writer);
    bool doRecordingIterations(RWMovieWriter& writer, int ticks);
    bool processNextFrame(RWMovieWriter& writer, const ReelwrightImage& image);
    void handleRecordingError();
    void postToMainQueue(std::function<void()> task);
    void setPaused(bool paused);
    bool paused() const;
    void stopWithCompletionHandler(const ReelwrightCompletion& completion);
};

std::optional<ReelwrightError> Reelwright::State::start()
{
    std::lock_guard<std::mutex> guard(lifecycleLock);
    if (recordingFlag) {
        ReelwrightLogLine("Reelwright: recording cannot be started more than once at the same time");
        return ReelwrightError::Make(ReelwrightErrorAlreadyRecording);
    }
    std::shared_ptr<ReelwrightFragmentProvider> provider = delegate();
    if (!provider) {
        ReelwrightLogLine("Reelwright: Cannot start recording without a delegate");
        return ReelwrightError::Make(ReelwrightErrorNoDelegate);
    }
    // A movie of an earlier recording that is still being finished completes first, so
    // that its clean-up can never touch the new file.
    movieWriter.reset();
    if (!prepareOutputFile())
        return ReelwrightError::Make(ReelwrightErrorOutputFile);
    if (!setupMovieObjects(*provider))
        return ReelwrightError::Make(ReelwrightErrorWriterSetup);

    droppedFrames.Reset();
    {
        std::lock_guard<std::mutex> state(lock);
        pausedFlag = false;
        startOfLastPause.reset();
        recordingError.reset();
    }
    recordingFlag = true;
    RWMovieWriter* writer = movieWriter.get();
    try {
        recordingThread = RWMakeThread([this, writer] {
            const std::string name = std::string(kRecordingQueueLabel).substr(0, 15);
            pthread_setname_np(pthread_self(), name.c_str());
            recordingThreadId = std::this_thread::get_id();
            record(*writer);
            recordingThreadId = std::thread::id();
        });
    } catch (const std::system_error& refused) {
        // The writer has written nothing yet: it opens the movie on the recording thread.
        recordingFlag = false;
        movieWriter.reset();
        ReelwrightLogLine(std::string("Error: cannot start the recording thread; ") + refused.what());
        return ReelwrightError::Make(ReelwrightErrorWriterSetup);
    }
    return std::nullopt;
}

bool Reelwright::State::prepareOutputFile()
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::file_status link = fs::symlink_status(movieURL, error);
    if (!fs::exists(link))
        return true;
    if (fs::is_directory(fs::status(movieURL, error))) {
        ReelwrightLogLine("Error: Reelwright won't delete directory");
        return false;
    }
    // A movie replaces a file, never a device or a FIFO (a link to one goes, not what it
    // leads to): deleting a device would take it from everyone, writing one never ends.
    if (!fs::is_symlink(link) && !fs::is_regular_file(link)) {
        ReelwrightLogLine("Error: Reelwright won't replace " + movieURL.string() + ", which is no file");
        return false;
    }
    if (!fs::remove(movieURL, error) && error) {
        ReelwrightLogLine("Error: failure to delete iten at " + movieURL.string() + "; " + error.message());
        return false;
    }
    return true;
}

bool Reelwright::State::setupMovieObjects(ReelwrightFragmentProvider& provider)
{
    std::string error;
    std::unique_ptr<RWMovieWriter> writer = RWMovieWriter::Create(movieURL, error);
    if (!writer) {
        ReelwrightLogLine("Error: cannot create video writer; " + error);
        return false;
    }
    // A failed set-up drops the writer with everything made for it.
    if (!setupVideoObjects(*writer, provider))
        return false;
    movieWriter = std::move(writer);
    return true;
}

bool Reelwright::State::setupVideoObjects(RWMovieWriter& writer, ReelwrightFragmentProvider& provider)
{
    // The movie's size is fixed here: every pixel buffer has it, whatever the provider
    // says later.
    const ReelwrightSize size = provider.movieFrameSize();
    std::string error;
    if (!writer.AddVideoInput(videoCodecType, ToPixels(size.width), ToPixels(size.height), framesPerSecond,
                              error)) {
        ReelwrightLogLine("Error: cannot create video writer input");
        return false;
    }
    if (!writer.MakePixelBufferAdaptor(error)) {
        ReelwrightLogLine("Error: cannot create pixel buffer  adaptor");
        return false;
    }
    return true;
}

void Reelwright::State::record(RWMovieWriter& writer)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        totalPauseDuration = 0;
    }
    lastPresentationTime = -1;
    // A writer that cannot start gives no pixel buffers, so the first frame cancels.
    writer.StartWriting();
    startRecordingTime = Clock::now();
    lastWakeupTime = startRecordingTime;
    while (recordingFlag) {
        if (!doRecordingIterations(writer, kTicksPerBatch))
            break;
    }
}

bool Reelwright::State::doRecordingIterations(RWMovieWriter& writer, int ticks)
{
    const int64_t fps = framesPerSecond;
    // Asked once a batch, as the provider expects; the movie keeps the size fixed at start.
    if (std::shared_ptr<ReelwrightFragmentProvider> provider = delegate())
        provider->movieFrameSize();
    if (ticks <= 0)
        return true;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    for (int tick = 0; tick < ticks && recordingFlag; ++tick) {
        if (!paused()) {
            std::shared_ptr<const ReelwrightImage> image;
            if (std::shared_ptr<ReelwrightFragmentProvider> provider = delegate())
                image = provider->nextFrame();
            if (image && !processNextFrame(writer, *image)) {
                handleRecordingError();
                return false;
            }
        }
        // The time spent on the frame is absorbed by the sleep; a tick that overran its
        // period starts the next one at once.
        std::this_thread::sleep_until(lastWakeupTime + period);
        lastWakeupTime = Clock::now();
    }
    return true;
}

bool Reelwright::State::processNextFrame(RWMovieWriter& writer, const ReelwrightImage& image)
{
    std::unique_ptr<RWPixelBuffer> buffer = writer.PixelBufferFromPool();
    if (!buffer)
        return false;
    if (!Reelwright::copyImage(image, *buffer)) {
        writer.RecyclePixelBuffer(std::move(buffer));
        return false;
    }
    double pauses;
    {
        std::lock_guard<std::mutex> guard(lock);
        pauses = totalPauseDuration;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - startRecordingTime).count() - pauses;
    // Strictly increasing, whatever the clock's resolution and the pause arithmetic give.
    int64_t presentationTime = std::llround(seconds * RWMovieWriter::kTimescale);
    if (presentationTime <= lastPresentationTime)
        presentationTime = lastPresentationTime + 1;

    if (!writer.IsReadyForMoreMediaData()) {
        droppedFrames.Dropped();
        writer.RecyclePixelBuffer(std::move(buffer));
        return true;
    }
    const bool appended = writer.Append(std::move(buffer), presentationTime);
    if (appended)
        lastPresentationTime = presentationTime;
    droppedFrames.Appended();
    return appended;
}

void Reelwright::State::handleRecordingError()
{
    ReelwrightLogLine("Error: movie recording canceled due to error");
    {
        std::lock_guard<std::mutex> guard(lock);
        recordingError = ReelwrightError::Make(ReelwrightErrorCanceled);
    }
    std::shared_ptr<State> self = shared_from_this();
    auto stopAndTell = [self] {
        self->stopWithCompletionHandler([self](const std::optional<ReelwrightError>&) {
            std::optional<ReelwrightError> error = self->currentRecordingError();
            std::shared_ptr<ReelwrightFragmentProvider> provider = self->delegate();
            if (provider && error)
                provider->errorWhileRecording(*error);
        });
    };
    postToMainQueue(std::move(stopAndTell));
}

void Reelwright::State::postToMainQueue(std::function<void()> task)
{
    if (mainQueue)
        mainQueue(std::move(task));
    else
        LibraryMainQueue().Async(std::move(task));
}

void Reelwright::State::setPaused(bool paused)
{
    if (!recordingFlag)
        return;
    std::lock_guard<std::mutex> guard(lock);
    if (paused && !pausedFlag) {
        startOfLastPause = Clock::now();
    } else if (!paused && pausedFlag && startOfLastPause) {
        totalPauseDuration += std::chrono::duration<double>(Clock::now() - *startOfLastPause).count();
        startOfLastPause.reset();
    }
    pausedFlag = paused;
}

bool Reelwright::State::paused() const
{
    std::lock_guard<std::mutex> guard(lock);
    return recordingFlag && pausedFlag;
}

void Reelwright::State::stopWithCompletionHandler(const ReelwrightCompletion& completion)
{
    // Asked from the provider's callbacks: the recording thread cannot wait for its own end,
    // so the stop runs on the main queue like a cancellation's.
    if (std::this_thread::get_id() == recordingThreadId.load()) {
        postToMainQueue([self = shared_from_this(), completion] { self->stopWithCompletionHandler(completion); });
        return;
    }
    std::unique_lock<std::mutex> guard(lifecycleLock);
    if (!recordingFlag) {
        guard.unlock();
        if (completion)
            completion(ReelwrightError::Make(ReelwrightErrorNotRecording));
        return;
    }
    recordingFlag = false;
    if (recordingThread.joinable())
        recordingThread.join();
    std::shared_ptr<RWMovieWriter> writer = movieWriter;
    writer->MarkAsFinished();

    if (std::optional<ReelwrightError> cancelled = currentRecordingError()) {
        // The frames recorded so far still make a movie: finish it, and remove it only if
        // it cannot be finished.
        std::promise<void> finished;
        writer->FinishWriting([&finished] { finished.set_value(); });
        finished.get_future().wait();
        if (writer->GetStatus() != RWMovieWriter::Status::Completed)
            RemoveMovieFile(movieURL);
        guard.unlock();
        if (completion)
            completion(*cancelled);
        return;
    }

    guard.unlock();
    RWMovieWriter* finishing = writer.get();
    writer->FinishWriting([finishing, completion, path = movieURL] {
        std::optional<ReelwrightError> error;
        if (finishing->GetStatus() != RWMovieWriter::Status::Completed) {
            error = finishing->GetError();
            if (!error)
                error = ReelwrightError("FFmpeg", -1, "the movie could not be finished");
            RemoveMovieFile(path);
        }
        // Last: the completion may release the recorder and with it this writer.
        if (completion)
            completion(error);
    });
}

Reelwright::Reelwright(std::filesystem::path movieURL, std::string videoCodecType, int64_t fps,
                       ReelwrightExecutor mainQueue)
    : mState(std::make_shared<State>(std::move(movieURL), std::move(videoCodecType), fps, std::move(mainQueue)))
{
}

Reelwright::~Reelwright()
{
    mState->stopWithCompletionHandler([](const std::optional<ReelwrightError>&) {});
}

void Reelwright::setDelegate(std::weak_ptr<ReelwrightFragmentProvider> delegate)
{
    std::lock_guard<std::mutex> guard(mState->delegateLock);
    mState->weakDelegate = std::move(delegate);
}

std::shared_ptr<ReelwrightFragmentProvider> Reelwright::delegate() const
{
    return mState->delegate();
}

std::optional<ReelwrightError> Reelwright::start()
{
    return mState->start();
}

void Reelwright::setPaused(bool paused)
{
    mState->setPaused(paused);
}

bool Reelwright::paused() const
{
    return mState->paused();
}

bool Reelwright::recording() const
{
    return mState->recordingFlag;
}

void Reelwright::stopWithCompletionHandler(ReelwrightCompletion completion)
{
    mState->stopWithCompletionHandler(completion);
}

uint64_t Reelwright::droppedFramesCount() const
{
    return mState->droppedFrames.Total();
}

uint64_t Reelwright::maxConsecutiveDroppedFramesCount() const
{
    return mState->droppedFrames.LongestRun();
}

const std::filesystem::path& Reelwright::movieURL() const
{
    return mState->movieURL;
}

const std::string& Reelwright::videoCodecType() const
{
    return mState->videoCodecType;
}

int64_t Reelwright::framesPerSecond() const
{
    return mState->framesPerSecond;
}

bool Reelwright::copyImage(const ReelwrightImage& image, RWPixelBuffer& pixelBuffer)
{
    if (!image.IsWellFormed())
        return false;
    const int width = std::min(image.Width(), pixelBuffer.Width());
    const int height = std::min(image.Height(), pixelBuffer.Height());
    constexpr uint32_t kBlack = 0xFF000000u;
    for (int y = 0; y < pixelBuffer.Height(); ++y) {
        uint32_t* row = pixelBuffer.Row(y);
        if (y < height) {
            std::memcpy(row, image.Row(y), static_cast<size_t>(width) * sizeof(uint32_t));
            std::fill(row + width, row + pixelBuffer.Width(), kBlack);
        } else {
            std::fill(row, row + pixelBuffer.Width(), kBlack);
        }
    }
    return true;
}
