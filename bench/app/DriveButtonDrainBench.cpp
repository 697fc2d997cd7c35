// The drive buttons' hand-over of drive notifications to the main thread:
// - DrainMotorNotifications: the main thread's time to handle 10^4 motor notifications
//   that the processor thread queued on a 5.25-inch drive button: one wake-up drains them
//   all, each setting the pictures and telling the screen view's I/O dot. The processor
//   thread's side (queueing under the mutex) is not timed. A drive switches its motor a few
//   times a second, so the figure shows the headroom; the debug build with sanitizers
//   takes about 17 microseconds a notification.
// Qt's offscreen platform unless the run names one.
#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <thread>

#include "app/config/QNBDiskDriveButton.h"
#include "platform/NotificationCenter.h"

namespace {

QApplication& Application()
{
    static QApplication* application = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "DriveButtonDrainBench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

constexpr int kNotifications = 10000;

void DrainMotorNotifications(benchmark::State& state)
{
    Application();
    QNBFloppyDiskDriveButton button(nullptr, 6, 0, nullptr, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        std::thread processor([&button] {
            for (int i = 0; i < kNotifications; ++i) {
                const bool on = i % 2 == 0;
                button.DiskDriveNotification(Notification{"QNB_DD_MotorNotification", nullptr,
                                                          {{"Reason", on ? 1 : 2}, {"LightOn", on}, {"DriveNo", 1}}});
            }
        });
        processor.join();
        state.ResumeTiming();
        QCoreApplication::sendPostedEvents(&button);
        benchmark::DoNotOptimize(button.currentPictureIndex());
    }
    if (button.pendingNotifications() != 0)
        state.SkipWithError("notifications were left in the queue");
    state.SetItemsProcessed(state.iterations() * kNotifications);
}
BENCHMARK(DrainMotorNotifications)->Unit(benchmark::kMillisecond);

} // namespace
