// The bounded wait for pending output when a port closes. A pseudo-terminal counts no
// output queue, so a Unix socket pair stands in: its TIOCOUTQ (SIOCOUTQ) counts what
// the peer has not read yet, which is exactly a line whose far end is silent.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <sys/socket.h>
#include <unistd.h>

#include "libs/serial/KXSerialOutputDrain.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct SocketPair {
    int ends[2] = {-1, -1};
    SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0); }
    ~SocketPair()
    {
        ::close(ends[0]);
        ::close(ends[1]);
    }
    // Separate writes stay separate buffers, so a slow reader frees them one by one.
    void queue(int chunks)
    {
        const std::string chunk(100, 'q');
        for (int i = 0; i < chunks; ++i)
            ASSERT_EQ(::write(ends[0], chunk.data(), chunk.size()), 100);
    }
};

TEST(KXSerialOutputDrainTiming, ASilentPeerIsGivenUpOnAfterTheStallLimit)
{
    // Tolerance: returns between the 200 ms limit and 400 ms later.
    SocketPair pair;
    pair.queue(3);
    const auto start = Clock::now();
    EXPECT_FALSE(portwell::DrainOutput(pair.ends[0], 200ms));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 200ms);
    EXPECT_LT(took, 600ms);
}

TEST(KXSerialOutputDrainTiming, APeerThatKeepsReadingIsWaitedFor)
{
    // Tolerance: the reader frees a chunk every 50 ms, well inside the 300 ms limit; the
    // drain must last until the last chunk is read (about 500 ms) and not much longer.
    SocketPair pair;
    pair.queue(10);
    std::thread reader([&] {
        char buffer[100];
        for (int i = 0; i < 10; ++i) {
            std::this_thread::sleep_for(50ms);
            size_t got = 0;
            while (got < sizeof buffer) {
                const ssize_t n = ::read(pair.ends[1], buffer, sizeof buffer - got);
                if (n <= 0)
                    return;
                got += static_cast<size_t>(n);
            }
        }
    });
    const auto start = Clock::now();
    const bool drained = portwell::DrainOutput(pair.ends[0], 300ms);
    const auto took = Clock::now() - start;
    reader.join();
    EXPECT_TRUE(drained);
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 1500ms);
}

TEST(KXSerialOutputDrain, NothingQueuedOrNoQueueReturnsAtOnce)
{
    SocketPair pair;
    EXPECT_TRUE(portwell::DrainOutput(pair.ends[0], 10s));
    EXPECT_TRUE(portwell::DrainOutput(-1, 10s)); // no queue to ask about
}

} // namespace
