#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "libs/movie/Reelwright.h"

// The recorder of one movie as the machine document drives it: a Reelwright in the
// application (MakeReelwrightRecorder); tests put stand-ins in its place through
// QNBDocument::setMovieRecorderFactory to play the recorder's outcomes (dropped frames, a
// failed stop) that a real encoder gives only by chance.
class IMovieRecorder {
public:
    virtual ~IMovieRecorder() = default;
    // Held weakly; set before start.
    virtual void setDelegate(std::weak_ptr<ReelwrightFragmentProvider> delegate) = 0;
    // An error of codes 1-4 of ReelwrightErrorDomain when the recording cannot start.
    virtual std::optional<ReelwrightError> start() = 0;
    virtual void setPaused(bool paused) = 0;
    // The completion runs on any thread, once.
    virtual void stopWithCompletionHandler(ReelwrightCompletion completion) = 0;
    virtual uint64_t droppedFramesCount() const = 0;
    virtual std::filesystem::path movieURL() const = 0;
};

// Makes the recorder of a movie: its file, its codec (ReelwrightVideoCodecHEVC or ...H264),
// its frame rate, and the main queue its cancellations reach the delegate on.
using MovieRecorderFactory = std::function<std::unique_ptr<IMovieRecorder>(
    const std::filesystem::path& movieURL, const std::string& videoCodecType, int64_t fps,
    ReelwrightExecutor mainQueue)>;

std::unique_ptr<IMovieRecorder> MakeReelwrightRecorder(const std::filesystem::path& movieURL,
                                                       const std::string& videoCodecType, int64_t fps,
                                                       ReelwrightExecutor mainQueue);
