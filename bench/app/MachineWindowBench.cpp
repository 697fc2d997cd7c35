// The machine window's costs:
// - FrameToScreenAtFactor3: a frame in which every tile changed, from the video thread's
//   call to the painted window at factor 3 (goal: under 4 ms);
// - CopyUnderDrawLock: the video frame thread's part, the copy of such a frame into the
//   screen's picture with the draw lock held (goal: under 0.5 ms);
// - ApplicationIdleAtPrompt / MachineAloneIdleAtPrompt: host CPU seconds per emulated
//   second of a II Plus idling at the Applesoft prompt at 1 MHz, in its window (document,
//   screen, speaker) and the bare machine without a host (goal: the window costs no more
//   than the machine alone).
// Qt's offscreen platform unless the run names one (QT_QPA_PLATFORM=xcb under xvfb-run
// measures an X server's drawing), and SDL's disk driver into /dev/null for the sound
// unless SDL_AUDIODRIVER names another. The II Plus ROM comes from the fixtures
// ($QUENBY_FIXTURES, default ../shared/fixtures); the settings go to a folder of their own.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QEventLoop>
#include <QMainWindow>
#include <QPaintEvent>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/document/QNBDocument.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/screen/QNBVideoImplementer.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"
#include "core/AIIVideoRendering.h"
#include "core/IAIIVideo.h"
#include "platform/AppFolders.h"
#include "platform/UserDefaults.h"

namespace fs = std::filesystem;

namespace {

fs::path FixtureROM()
{
    const char* root = std::getenv("QUENBY_FIXTURES");
    return fs::path(root && *root ? root : "../shared/fixtures") / "roms/apple2plus.rom";
}

// One application for the whole run, with its settings and ROM folder in a folder of
// their own: a II Plus at StartupAction 1, its ROM in the user's ROM folder.
QApplication& Application()
{
    static QApplication* application = [] {
        const fs::path home = fs::temp_directory_path() / "quenby-bench-window";
        fs::create_directories(home);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        if (!std::getenv("QT_QPA_PLATFORM"))
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // The sound device's callback runs in real time, as on a sound card.
        if (!std::getenv("SDL_AUDIODRIVER")) {
            ::setenv("SDL_AUDIODRIVER", "disk", 1);
            ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
        }
        static int argc = 1;
        static char name[] = "MachineWindowBench";
        static char* argv[] = {name, nullptr};
        auto* made = new QApplication(argc, argv);
        static QNBAppDelegate delegate(UserDefaults::Standard());
        delegate.applicationWillFinishLaunching();
        UserDefaults::Standard().setInteger(kStartupActionKey, 1);
        std::error_code ignored;
        fs::create_directories(AppFolders::ROMFolder());
        fs::copy_file(FixtureROM(), fs::path(AppFolders::ROMFolder()) / "apple2plus.rom",
                      fs::copy_options::overwrite_existing, ignored);
        return made;
    }();
    return *application;
}

// Runs the event loop, which sleeps while nothing happens, as the application's does.
void ProcessEventsFor(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// A II Plus in its window, switched on and past its start-up beep.
std::shared_ptr<QNBDocument> OpenMachine(benchmark::State& state)
{
    Application();
    if (!fs::exists(FixtureROM())) {
        state.SkipWithError(("no II Plus ROM at " + FixtureROM().string()).c_str());
        return nullptr;
    }
    std::shared_ptr<QNBDocument> document = QNBDocument::Create();
    document->makeWindowControllers();
    document->showWindows();
    if (!document->computer()) {
        state.SkipWithError("the machine could not be built");
        return nullptr;
    }
    ProcessEventsFor(2.0);
    return document;
}

double ProcessCPUSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the view's paints.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    int paints = 0;
};

// A rendered frame whose every tile changed.
std::unique_ptr<AIIVideoRendering> FullFrame()
{
    auto frame = std::make_unique<AIIVideoRendering>();
    frame->MarkAllDirty();
    return frame;
}

void FrameToScreenAtFactor3(benchmark::State& state)
{
    std::shared_ptr<QNBDocument> document = OpenMachine(state);
    if (!document)
        return;
    // The machine holds still: only the benchmark's frames reach the window.
    document->computer()->Freeze(true);
    document->SetScreenSize(3);
    ProcessEventsFor(0.3);
    AppleIIScreenView& view = *document->appleIIScreenView();
    QNBVideoImplementer video(view);
    PaintCounter counter;
    view.installEventFilter(&counter);
    const std::unique_ptr<AIIVideoRendering> frame = FullFrame();
    for (auto _ : state) {
        const int before = counter.paints;
        video.NewFrame(frame.get());
        while (counter.paints == before)
            QApplication::processEvents();
    }
    state.counters["content_width"] = view.width();
    state.counters["content_height"] = view.height();
    document->computer()->Unfreeze(false);
    document->close();
    ProcessEventsFor(0.2);
}

void CopyUnderDrawLock(benchmark::State& state)
{
    Application();
    AppleIIScreenView view;
    const std::unique_ptr<AIIVideoRendering> frame = FullFrame();
    view.appleIIScreenUpdate(frame.get()); // the picture is made from the first frame
    for (auto _ : state) {
        // The redraw it queues waits for an event loop that does not run: frames between
        // redraws share one, so this is the video thread's whole share.
        view.appleIIScreenUpdate(frame.get());
    }
}

void ApplicationIdleAtPrompt(benchmark::State& state)
{
    std::shared_ptr<QNBDocument> document = OpenMachine(state);
    if (!document)
        return;
    AIIComputer& computer = *document->computer();
    double cpu = 0;
    double emulated = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCPUSeconds();
        const uint64_t cycles = computer.GetCycleCount();
        const auto start = std::chrono::steady_clock::now();
        ProcessEventsFor(2.0);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += ProcessCPUSeconds() - cpuStart;
        emulated += double(computer.GetCycleCount() - cycles) / 1023000.0;
    }
    state.counters["cpu_per_emulated_second"] = emulated > 0 ? cpu / emulated : 0;
    document->close();
    ProcessEventsFor(0.2);
}

class CountingVideo final : public IAIIVideo {
public:
    void NewFrame(const AIIVideoInfo*) override {}
    void ClearScreen() override {}
};

void MachineAloneIdleAtPrompt(benchmark::State& state)
{
    if (!fs::exists(FixtureROM())) {
        state.SkipWithError(("no II Plus ROM at " + FixtureROM().string()).c_str());
        return;
    }
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetUseSpecificROM(true);
    prefs.SetROMPath(FixtureROM().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    const std::vector<uint8_t> glyphs = BuiltinCharacterPicture();
    computer->SetCharacterSet(0, glyphs.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    CountingVideo video;
    computer->SetVideo(&video);
    computer->SwitchOn();
    computer->SetSpeedMode(0);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double cpu = 0;
    double emulated = 0;
    for (auto _ : state) {
        const double cpuStart = ProcessCPUSeconds();
        const uint64_t cycles = computer->GetCycleCount();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(2));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += ProcessCPUSeconds() - cpuStart;
        emulated += double(computer->GetCycleCount() - cycles) / 1023000.0;
    }
    state.counters["cpu_per_emulated_second"] = emulated > 0 ? cpu / emulated : 0;
    computer->SwitchOff();
    computer->SetVideo(nullptr);
}

} // namespace

BENCHMARK(FrameToScreenAtFactor3)->Unit(benchmark::kMillisecond);
BENCHMARK(CopyUnderDrawLock)->Unit(benchmark::kMicrosecond);
BENCHMARK(ApplicationIdleAtPrompt)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
BENCHMARK(MachineAloneIdleAtPrompt)->UseManualTime()->Iterations(3)->Unit(benchmark::kSecond);
