#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "libs/movie/RWPixelBuffer.h"
#include "libs/movie/ReelwrightError.h"
#include "libs/movie/ReelwrightFragmentProvider.h"
#include "libs/movie/ReelwrightImage.h"

// Codec identifiers a recorder takes: HEVC and H.264, named by their QuickTime tags.
extern const char* const ReelwrightVideoCodecHEVC; // "hvc1"
extern const char* const ReelwrightVideoCodecH264; // "avc1"

// Runs a task on the caller's main queue (its event loop), without waiting for it.
using ReelwrightExecutor = std::function<void(std::function<void()>)>;

// The block of stopWithCompletionHandler: no error when the movie was written.
using ReelwrightCompletion = std::function<void(const std::optional<ReelwrightError>&)>;

// Makes one of the library's threads (each recording's, and its writer's): a new thread
// running body, or std::system_error when the system refuses one, as std::thread throws it
// (at a thread limit pthread_create answers EAGAIN). A host that makes every thread of its
// program in one place installs its own; without one the library uses std::thread.
using ReelwrightThreadMaker = std::function<std::thread(std::function<void()>)>;
void ReelwrightSetThreadMaker(ReelwrightThreadMaker maker);

// Records a QuickTime movie of what its delegate draws. On its own recording thread it
// asks the delegate for a picture at most 30 times a second, copies it into a pixel
// buffer of the size fixed at start and queues it for the encoder; a frame the encoder
// cannot take at once is dropped and counted. Pauses leave no gap in the movie's time line.
// A frame that cannot be processed cancels the recording: the delegate hears code 5 on the
// main executor. No sound track is written.
class Reelwright {
public:
    // The rate is clamped to 1...30 (0 and below count as 1). `mainQueue` runs the stop
    // and the delegate's errorWhileRecording after a cancellation; without one the
    // library's own serial thread does.
    Reelwright(std::filesystem::path movieURL, std::string videoCodecType, int64_t fps,
               ReelwrightExecutor mainQueue = {});
    // Stops a running recording first, with a completion that does nothing, and returns
    // once its movie is finished.
    ~Reelwright();
    Reelwright(const Reelwright&) = delete;
    Reelwright& operator=(const Reelwright&) = delete;

    // Held weakly; must be set before start.
    void setDelegate(std::weak_ptr<ReelwrightFragmentProvider> delegate);
    std::shared_ptr<ReelwrightFragmentProvider> delegate() const;

    // Prepares the file and the writer and starts the recording thread; an error of codes
    // 1-4 when it cannot (3 also when the system refuses the recording thread).
    std::optional<ReelwrightError> start();
    void setPaused(bool paused);
    // True only while a recording runs and is paused.
    bool paused() const;
    bool recording() const;
    // Ends the recording and finishes the file. The block runs on this thread for codes 5
    // and 6, else on the writer's thread once the movie is complete. Blocks until the
    // recording thread has ended; asked from the provider's own callbacks, it returns at
    // once and the stop runs on the main queue.
    void stopWithCompletionHandler(ReelwrightCompletion completion);

    uint64_t droppedFramesCount() const;
    uint64_t maxConsecutiveDroppedFramesCount() const;
    const std::filesystem::path& movieURL() const;
    const std::string& videoCodecType() const;
    int64_t framesPerSecond() const;

    // Draws `image` into `pixelBuffer` at the top left, with the buffer's own width, height
    // and row length: a larger picture is cropped, a smaller one padded with black. False
    // (nothing drawn) for a picture that is not well formed.
    static bool copyImage(const ReelwrightImage& image, RWPixelBuffer& pixelBuffer);

    struct State;

private:
    std::shared_ptr<State> mState;
};
