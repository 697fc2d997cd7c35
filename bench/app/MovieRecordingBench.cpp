// Movie recording's cost to the machine window, with a real recording of the screen view
// running (HEVC, 30 frames a second) while a frame of which every tile changed keeps coming:
// - DrawLockHoldPerMovieFrame: the part of a movie frame taken with the screen view's draw
//   lock held, the copy of the picture (goal: under 1 ms; the video frame thread waits at
//   most this long for the lock);
// - MovieFrameWhole: the whole frame the recorder asks for, with its colour conversion
//   outside the lock;
// - VideoFrameWhileRecording: the video frame thread's copy of a frame into the picture
//   while the recorder takes its frames (compare CopyUnderDrawLock of MachineWindowBench).
// Qt's offscreen platform unless the run names one.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "app/screen/AppleIIScreenView.h"
#include "core/AIIVideoRendering.h"
#include "libs/movie/Reelwright.h"

namespace fs = std::filesystem;

namespace {

QApplication& Application()
{
    static QApplication* application = [] {
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "MovieRecordingBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

// A screen view showing a full frame, and a recording of it.
struct RecordedScreen {
    RecordedScreen()
        : application(Application()), moviePath(fs::temp_directory_path() / ("quenby-movie-bench-" + std::to_string(::getpid()) + ".mov")),
          recorder(moviePath, ReelwrightVideoCodecHEVC, 30)
    {
        frame.MarkAllDirty();
        view.appleIIScreenUpdate(&frame);
        recorder.setDelegate(view.movieFrameProvider());
        error = recorder.start();
    }
    ~RecordedScreen()
    {
        recorder.stopWithCompletionHandler({});
        std::error_code ignored;
        fs::remove(moviePath, ignored);
    }

    QApplication& application; // before the view
    const fs::path moviePath;
    AppleIIScreenView view;
    AIIVideoRendering frame;
    Reelwright recorder;
    std::optional<ReelwrightError> error;
};

// Times each call, and the longest one ("max_us").
template <typename Work>
void TimeEach(benchmark::State& state, Work&& work)
{
    double longest = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        longest = std::max(longest, seconds);
    }
    state.counters["max_us"] = longest * 1e6;
}

void DrawLockHoldPerMovieFrame(benchmark::State& state)
{
    RecordedScreen screen;
    if (screen.error) {
        state.SkipWithError(screen.error->Describe().c_str());
        return;
    }
    ReelwrightImage movieFrame(AppleIIScreenView::kMovieFrameWidth, AppleIIScreenView::kMovieFrameHeight);
    TimeEach(state, [&] { benchmark::DoNotOptimize(screen.view.copyScreenIntoMovieFrame(movieFrame)); });
}

void MovieFrameWhole(benchmark::State& state)
{
    RecordedScreen screen;
    if (screen.error) {
        state.SkipWithError(screen.error->Describe().c_str());
        return;
    }
    const std::shared_ptr<ReelwrightFragmentProvider> provider = screen.view.movieFrameProvider();
    TimeEach(state, [&] { benchmark::DoNotOptimize(provider->nextFrame()); });
}

void VideoFrameWhileRecording(benchmark::State& state)
{
    RecordedScreen screen;
    if (screen.error) {
        state.SkipWithError(screen.error->Describe().c_str());
        return;
    }
    // The redraw it queues waits for an event loop that does not run, as in
    // MachineWindowBench: this is the video thread's whole share.
    TimeEach(state, [&] { screen.view.appleIIScreenUpdate(&screen.frame); });
}

} // namespace

BENCHMARK(DrawLockHoldPerMovieFrame)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(MovieFrameWhole)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(VideoFrameWhileRecording)->UseManualTime()->MinTime(3.0)->Unit(benchmark::kMicrosecond);
