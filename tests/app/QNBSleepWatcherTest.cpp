// The sleep watcher with logind on a system bus of the test's own: a logind that does not
// answer never holds the application's start, and the delay lock it hands over later is
// kept until the machines have been told of the sleep.
#include "app/shell/QNBSleepWatcher.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>

#include <chrono>
#include <filesystem>
#include <optional>

#include <poll.h>
#include <unistd.h>

#include "platform/NotificationCenter.h"
#include "tests/app/TestApplication.h"
#include "tests/support/PrivateSessionBus.h"

namespace {

// logind's manager object, which keeps each Inhibit call unanswered until the test answers.
class SilentLogind final : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override
    {
        if (message.member() != "Inhibit")
            return false;
        inhibit = message;
        return true;
    }
    std::optional<QDBusMessage> inhibit;
};

// Whether the pipe's last writer has gone: its reading end sees the end of the file.
bool WriterGone(int readEnd)
{
    pollfd poll{readEnd, POLLIN, 0};
    if (::poll(&poll, 1, 0) <= 0)
        return false;
    char byte;
    return ::read(readEnd, &byte, 1) == 0;
}

} // namespace

TEST(QNBSleepWatcher, ALogindThatDoesNotAnswerHoldsNothingAndItsLockIsKeptUntilTheSleepIsTold)
{
    if (!std::filesystem::exists("/usr/bin/dbus-daemon"))
        GTEST_SKIP() << "dbus-daemon is not installed";
    TestApplication application;
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address.isEmpty());
    // The application's system bus, from its first use on.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address.toUtf8());
    QDBusConnection logind = QDBusConnection::connectToBus(bus.address, "fake-logind");
    ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
    SilentLogind manager;
    ASSERT_TRUE(logind.registerVirtualObject("/org/freedesktop/login1", &manager));

    const auto started = std::chrono::steady_clock::now();
    QNBSleepWatcher watcher;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << "the start waited for logind";
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return manager.inhibit.has_value(); }));

    // logind answers at last with the lock: the write end of a pipe, whose copy the watcher
    // keeps while it holds the lock.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    logind.send(manager.inhibit->createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
    ::close(ends[1]);
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    EXPECT_FALSE(WriterGone(ends[0])) << "the lock was not kept";

    int told = 0;
    const uint64_t token = NotificationCenter::Default().AddObserver(
        QNBSleepWatcher::kWillSleepNotification, nullptr, [&told](const Notification&) { ++told; });
    logind.send(QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                           "PrepareForSleep")
                << true);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return WriterGone(ends[0]); }))
        << "the lock was not let go for the sleep";
    EXPECT_EQ(told, 1);
    NotificationCenter::Default().RemoveObserver(token);
    ::close(ends[0]);
    QDBusConnection::disconnectFromBus("fake-logind");
}
