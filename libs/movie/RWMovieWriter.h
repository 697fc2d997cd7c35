#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "libs/movie/RWPixelBuffer.h"
#include "libs/movie/ReelwrightError.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

// The movie writer under the recorder: a QuickTime movie written by FFmpeg's mov muxer
// with one real-time video track, fed with 32-bit pixel buffers from its own pool.
// Set-up comes in the recorder's three steps (the writer, its video input, the pixel-buffer
// adaptor), each of which can fail on its own. Once writing, frames are converted to
// yuv420p and encoded on the writer's own encoder thread; they reach it through a queue of
// kReadyQueueDepth frames, and while that queue is full the input is not ready for more
// media data, so that a real-time caller drops the frame instead of waiting.
class RWMovieWriter {
public:
    enum class Status { Unknown, Writing, Completed, Failed };

    static constexpr size_t kReadyQueueDepth = 3;
    // Presentation times count in 1/10000 s; the movie's track uses the same timescale.
    static constexpr int kTimescale = 10000;
    static constexpr int kMaxDimension = 8192;

    // Writer for a QuickTime movie at `path`; nothing is opened before StartWriting.
    // Null, with `error` set, when the path cannot name a movie file.
    static std::unique_ptr<RWMovieWriter> Create(const std::filesystem::path& path, std::string& error);
    // Finishes the file if writing began and FinishWriting was never asked for, then
    // frees everything. May run on the encoder thread (from FinishWriting's completion).
    ~RWMovieWriter();
    RWMovieWriter(const RWMovieWriter&) = delete;
    RWMovieWriter& operator=(const RWMovieWriter&) = delete;

    // The video track: codecType "hvc1" (HEVC through libx265) or "avc1" (H.264 through
    // libx264), width x height pixels (even, at most kMaxDimension), at about
    // framesPerSecond frames per second. False, with `error` set, when the encoder cannot
    // be opened with these settings.
    bool AddVideoInput(const std::string& codecType, int width, int height, int64_t framesPerSecond,
                       std::string& error);
    // The pixel-buffer pool and the converter from its 32-bit pixels to the encoder's format.
    bool MakePixelBufferAdaptor(std::string& error);

    // Opens the file, writes the movie header and starts the encoder thread. On failure
    // the status becomes Failed and GetError tells why.
    bool StartWriting();

    // A buffer of the movie's size, or null unless the writer is writing.
    std::unique_ptr<RWPixelBuffer> PixelBufferFromPool();
    // Gives back a buffer that was not appended.
    void RecyclePixelBuffer(std::unique_ptr<RWPixelBuffer> buffer);

    // True while writing and the queue to the encoder has room.
    bool IsReadyForMoreMediaData() const;
    // Queues the buffer for encoding at `presentationTime` (in 1/kTimescale s; strictly
    // increasing is the caller's duty). False when the writer has failed or was finished.
    bool Append(std::unique_ptr<RWPixelBuffer> buffer, int64_t presentationTime);

    // No more frames will be appended.
    void MarkAsFinished();
    // Encodes what is queued, flushes the encoder, completes and closes the file, then calls
    // `done` on the encoder thread (at once on the caller's thread when writing never began).
    // Nothing of the writer is touched after `done`, which may delete the writer.
    void FinishWriting(std::function<void()> done);

    Status GetStatus() const;
    std::optional<ReelwrightError> GetError() const;
    const std::filesystem::path& Path() const { return mPath; }

private:
    explicit RWMovieWriter(std::filesystem::path path);

    void Run();
    bool EncodeFrame(const RWPixelBuffer& buffer, int64_t presentationTime);
    bool WritePackets();
    void CompleteFile();
    void FailLocked(ReelwrightError error);
    void Fail(ReelwrightError error);
    void FreeMedia();

    const std::filesystem::path mPath;

    // Set up before StartWriting, then used only by the encoder thread.
    AVFormatContext* mFormat = nullptr;
    AVCodecContext* mEncoder = nullptr;
    AVStream* mStream = nullptr;
    AVFrame* mFrame = nullptr;
    AVPacket* mPacket = nullptr;
    SwsContext* mConverter = nullptr;
    int mWidth = 0;
    int mHeight = 0;
    int64_t mFrameDuration = 0;
    bool mFileOpen = false;

    mutable std::mutex mMutex;
    std::condition_variable mWake;
    Status mStatus = Status::Unknown;
    std::optional<ReelwrightError> mError;
    struct QueuedFrame {
        std::unique_ptr<RWPixelBuffer> buffer;
        int64_t presentationTime;
    };
    std::deque<QueuedFrame> mQueue;
    std::vector<std::unique_ptr<RWPixelBuffer>> mFreeBuffers;
    bool mMarkedFinished = false;
    bool mFinishRequested = false;
    std::function<void()> mDone;
    std::thread mThread;
};
