#pragma once

#include <cstdint>
#include <string>

// The error domain of every error the movie-maker library makes itself.
extern const char* const ReelwrightErrorDomain; // "Reelwright"

// Codes of ReelwrightErrorDomain; the application shows them as "MovieRecording%02d".
enum ReelwrightErrorCode : int64_t {
    ReelwrightErrorNoDelegate = 1,       // start without a delegate
    ReelwrightErrorAlreadyRecording = 2, // start while a recording runs
    ReelwrightErrorWriterSetup = 3,      // writer, video input or pixel-buffer adaptor not made
    ReelwrightErrorOutputFile = 4,       // the movie path is a folder, or the old file stays
    ReelwrightErrorCanceled = 5,         // a frame could not be processed; recording cancelled
    ReelwrightErrorNotRecording = 6,     // stop while no recording runs
};

// An error as the library reports it: a domain, a code and, for errors that come from the
// media libraries underneath (domain "FFmpeg", code an AVERROR value, or "POSIX" with an
// errno), a description. Errors of ReelwrightErrorDomain carry no description.
class ReelwrightError {
public:
    ReelwrightError(std::string domain, int64_t code, std::string description = {})
        : mDomain(std::move(domain)), mCode(code), mDescription(std::move(description))
    {
    }

    // An error of ReelwrightErrorDomain.
    static ReelwrightError Make(ReelwrightErrorCode code);

    const std::string& domain() const { return mDomain; }
    int64_t code() const { return mCode; }
    const std::string& description() const { return mDescription; }
    bool IsReelwright(ReelwrightErrorCode code) const;

    // "<domain> <code>" followed by ": <description>" when there is one.
    std::string Describe() const;

private:
    std::string mDomain;
    int64_t mCode;
    std::string mDescription;
};
