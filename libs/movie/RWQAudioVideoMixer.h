#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "libs/movie/ReelwrightError.h"

// Joins the picture of one movie file and the sound of another into a new QuickTime
// movie: the first video track of the picture source, re-encoded in HEVC at a high
// quality, and the first audio track of the sound source, taken as it is. Both keep their
// own lengths and start at time 0.
class RWQAudioVideoMixer {
public:
    using Completion = std::function<void(const std::optional<ReelwrightError>&)>;

    RWQAudioVideoMixer() = default;
    // Exports still running are cancelled (their blocks get an error of domain "FFmpeg",
    // code AVERROR(ECANCELED)) and waited for.
    ~RWQAudioVideoMixer();
    RWQAudioVideoMixer(const RWQAudioVideoMixer&) = delete;
    RWQAudioVideoMixer& operator=(const RWQAudioVideoMixer&) = delete;

    // Returns at once; `completionHandler` is called exactly once: with no error when the
    // movie was written, else with the error. A source that cannot be opened or lacks the
    // track it is taken for is reported on the calling thread before this returns, and
    // nothing is written; the export's own outcome is reported on its thread. An existing
    // file at `outputURL` is left alone and fails the export.
    void combineAudio(const std::filesystem::path& audioURL, const std::filesystem::path& videoURL,
                      const std::filesystem::path& outputURL, Completion completionHandler);

    struct Export;

private:
    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    void JoinEnded();

    std::mutex mMutex;
    std::vector<Running> mRunning;
    std::shared_ptr<std::atomic<bool>> mCancelled = std::make_shared<std::atomic<bool>>(false);
};
