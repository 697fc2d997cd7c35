#include "platform/TerminationSignals.h"

#include <gtest/gtest.h>

#include <csignal>
#include <poll.h>
#include <unistd.h>

// Each test case runs in a process of its own: the handlers installed here end with it.
TEST(TerminationSignalsTest, TheFirstSignalIsKeptAndWakesThePipe)
{
    ASSERT_TRUE(TerminationSignals::Install());
    ASSERT_TRUE(TerminationSignals::Install()) << "a second install is harmless";
    EXPECT_EQ(TerminationSignals::Caught(), 0);
    pollfd quiet{TerminationSignals::Descriptor(), POLLIN, 0};
    EXPECT_EQ(poll(&quiet, 1, 0), 0);

    for (int signal : {SIGHUP, SIGTERM, SIGINT})
        ASSERT_EQ(raise(signal), 0) << "the process goes on";
    EXPECT_EQ(TerminationSignals::Caught(), SIGHUP);
    EXPECT_EQ(TerminationSignals::ExitStatus(SIGHUP), 129);
    pollfd woken{TerminationSignals::Descriptor(), POLLIN, 0};
    ASSERT_EQ(poll(&woken, 1, 0), 1);
    char bytes[8];
    EXPECT_EQ(read(TerminationSignals::Descriptor(), bytes, sizeof bytes), 3);
    EXPECT_EQ(bytes[0], SIGHUP);
}
