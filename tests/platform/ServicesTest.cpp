#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <memory>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(NotificationCenterTest, DeliversByNameAndSenderAndSurvivesRemovalDuringPost)
{
    NotificationCenter center;
    int drive1 = 0, drive2 = 0;
    std::vector<std::string> seen;
    uint64_t any = center.AddObserver("Disk", nullptr, [&](const Notification& n) {
        seen.push_back("any " + n.userInfo.value("Reason").toString().toStdString());
    });
    uint64_t only1 = 0;
    only1 = center.AddObserver("Disk", &drive1, [&](const Notification&) {
        seen.push_back("drive1");
        center.RemoveObserver(only1);
    });
    center.AddObserver("Motor", nullptr, [&](const Notification&) { seen.push_back("motor"); });
    center.Post("Disk", &drive2, {{"Reason", 1}});
    center.Post("Disk", &drive1, {{"Reason", 2}});
    center.Post("Disk", &drive1, {{"Reason", 3}});
    center.RemoveObserver(any);
    center.Post("Disk", &drive1, {{"Reason", 4}});
    EXPECT_EQ(seen, (std::vector<std::string>{"any 1", "any 2", "drive1", "any 3"}));
}

TEST(NotificationCenterThreads, PostsArriveOnThePostersThread)
{
    NotificationCenter center;
    std::thread::id where;
    center.AddObserver("Motor", nullptr, [&](const Notification&) { where = std::this_thread::get_id(); });
    std::thread poster([&] { center.Post("Motor", nullptr); });
    std::thread::id posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(where, posterId);
}

TEST(MainThreadExecutorThreads, QtExecutorRunsPostedWorkOnTheMainThread)
{
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QtMainThreadExecutor executor;
    std::thread::id ran;
    std::thread worker([&] { executor.Post([&] { ran = std::this_thread::get_id(); QCoreApplication::quit(); }); });
    worker.join();
    QTimer::singleShot(5000, [] { QCoreApplication::quit(); });
    application.exec();
    EXPECT_EQ(ran, std::this_thread::get_id());
}

TEST(MainThreadExecutorThreads, QueuedWorkFromOtherThreadsRunsInOrderOrDiesWithItsContext)
{
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    const std::thread::id mainThread = std::this_thread::get_id();
    constexpr int kPerPoster = 400;
    QObject context;
    std::vector<int> seen[2];
    bool offMain = false;
    std::vector<std::thread> posters;
    for (int poster = 0; poster < 2; ++poster)
        posters.emplace_back([&, poster] {
            for (int i = 0; i < kPerPoster; ++i) {
                // Written here, read on the main thread: the sanitizer must see the hand-off.
                auto payload = std::make_shared<std::vector<int>>(32, i);
                PostQueued(&context, [&, poster, payload] {
                    offMain |= std::this_thread::get_id() != mainThread;
                    seen[poster].push_back(payload->back());
                });
            }
        });
    for (std::thread& poster : posters)
        poster.join();
    QCoreApplication::processEvents();
    std::vector<int> expected(kPerPoster);
    for (int i = 0; i < kPerPoster; ++i)
        expected[size_t(i)] = i;
    EXPECT_FALSE(offMain);
    EXPECT_EQ(seen[0], expected);
    EXPECT_EQ(seen[1], expected);

    auto doomed = std::make_unique<QObject>();
    auto payload = std::make_shared<int>(0);
    bool ran = false;
    std::thread([&] { PostQueued(doomed.get(), [&ran, payload] { ran = true; }); }).join();
    doomed.reset();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_EQ(payload.use_count(), 1) << "the dropped work is freed";
}

TEST(MainThreadExecutorTest, ManualExecutorRunsOnlyWhenAsked)
{
    ManualMainThreadExecutor executor;
    std::vector<int> order;
    executor.Post([&] {
        order.push_back(1);
        executor.Post([&] { order.push_back(3); });
    });
    executor.Post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty());
    EXPECT_EQ(executor.RunPending(), 3);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(FlushSchedulerTest, ManualSchedulerFiresEachIntervalAndStopsAtCancel)
{
    ManualFlushScheduler scheduler;
    int a = 0, b = 0;
    uint64_t idA = scheduler.Schedule(30s, [&] { ++a; });
    uint64_t idB = 0;
    idB = scheduler.Schedule(10s, [&] {
        if (++b == 2)
            scheduler.Cancel(idB);
    });
    scheduler.Advance(29999ms);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(b, 2);
    scheduler.Advance(1ms);
    EXPECT_EQ(a, 1);
    scheduler.Advance(60s);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 2);
    scheduler.Cancel(idA);
    scheduler.Advance(60s);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(scheduler.ScheduledCount(), 0u);
}

TEST(FlushSchedulerTiming, QtSchedulerRepeatsOnTheEventLoop)
{
    // Tolerance: three 50 ms ticks must come within 2 s of wall time.
    int argc = 1;
    char name[] = "platform_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication application(argc, argv);
    QtFlushScheduler scheduler;
    int ticks = 0;
    uint64_t id = 0;
    id = scheduler.Schedule(50ms, [&] {
        if (++ticks == 3) {
            scheduler.Cancel(id);
            QCoreApplication::quit();
        }
    });
    QTimer::singleShot(2000, [] { QCoreApplication::quit(); });
    application.exec();
    EXPECT_EQ(ticks, 3);
}
