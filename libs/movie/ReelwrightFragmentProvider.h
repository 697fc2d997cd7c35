#pragma once

#include <memory>

#include "libs/movie/ReelwrightError.h"
#include "libs/movie/ReelwrightImage.h"

// Width and height in pixels, as doubles.
struct ReelwrightSize {
    double width = 0;
    double height = 0;
};

// What a recorder's delegate supplies. movieFrameSize and nextFrame are called on the
// recorder's own recording thread, so the provider guards the data it draws from with its
// own lock; errorWhileRecording runs on the main executor the recorder was given.
class ReelwrightFragmentProvider {
public:
    virtual ~ReelwrightFragmentProvider() = default;

    // The pixel size of the movie: asked when the writer is set up (which fixes the movie's
    // size) and again at the start of every batch of 100 ticks.
    virtual ReelwrightSize movieFrameSize() = 0;

    // The picture to record now, or null when there is none for this tick.
    virtual std::shared_ptr<const ReelwrightImage> nextFrame() = 0;

    // The recorder cancelled the recording (code 5 of ReelwrightErrorDomain).
    virtual void errorWhileRecording(const ReelwrightError& error) = 0;
};
