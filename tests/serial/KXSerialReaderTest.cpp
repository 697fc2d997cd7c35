// The reader thread on a pseudo-terminal pair: what the receiver gets, starting and
// stopping, one reader per port, and a far end that goes away.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "libs/serial/KXSerialPort.h"
#include "libs/serial/KXSerialReader.h"
#include "libs/serial/KXSerialReceiver.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/Unprivileged.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using quenby::test::PseudoTerminal;
using quenby::test::ScopedExtraDevices;

// Records every call, with the thread it came on.
class Recorder : public KXSerialReceiver {
public:
    void processSerialInput(const uint8_t* bytes, uint32_t length) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mChunks.emplace_back(reinterpret_cast<const char*>(bytes), length);
        mThread = std::this_thread::get_id();
        mChanged.notify_all();
    }
    void serialErrorOccurred(int32_t error, const std::string& context) override
    {
        std::lock_guard<std::mutex> guard(mLock);
        mErrors.push_back(error);
        mContexts.push_back(context);
        mChanged.notify_all();
    }

    std::vector<std::string> chunks()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mChunks;
    }
    std::vector<int> errors()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mErrors;
    }
    std::vector<std::string> contexts()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mContexts;
    }
    std::thread::id thread()
    {
        std::lock_guard<std::mutex> guard(mLock);
        return mThread;
    }
    // Waits until `count` bytes arrived in all.
    bool waitForBytes(size_t count, std::chrono::milliseconds wait)
    {
        std::unique_lock<std::mutex> guard(mLock);
        return mChanged.wait_for(guard, wait, [&] {
            size_t total = 0;
            for (const std::string& chunk : mChunks)
                total += chunk.size();
            return total >= count;
        });
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mChunks;
    std::vector<int> mErrors;
    std::vector<std::string> mContexts;
    std::thread::id mThread;
};

// The threads of this process. The first thread made may bring a sanitizer's own
// background thread with it, so one is made and joined before the first count.
int ThreadCount()
{
    static const bool settled = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)settled;
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

class ReaderTest : public testing::Test {
protected:
    PseudoTerminal pty;
    ScopedExtraDevices extra{pty.path()};
    std::shared_ptr<KXSerialPort> port = KXSerialPort::portForDeviceWithName(pty.name());
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();

    void SetUp() override
    {
        ASSERT_TRUE(port);
        ASSERT_EQ(port->open(), 0);
    }
};

class KXSerialReaderThreads : public ReaderTest {};
class KXSerialReaderTiming : public ReaderTest {};
class KXSerialReaderTest : public ReaderTest {};

TEST_F(KXSerialReaderThreads, OneByteReadsArriveOneByOneInOrder)
{
    auto reader = std::make_shared<KXSerialReader>(port, recorder, 1);
    ASSERT_EQ(reader->runSerialReader(), 0);
    EXPECT_TRUE(reader->running());
    pty.send("0123456789");
    ASSERT_TRUE(recorder->waitForBytes(10, 5s));
    reader->stopSerialReader();
    EXPECT_FALSE(reader->running());
    EXPECT_EQ(recorder->chunks(), (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_TRUE(recorder->errors().empty());
    EXPECT_NE(recorder->thread(), std::this_thread::get_id());
    // The polling settings stay after the reader stops.
    EXPECT_EQ(pty.slaveOptions().c_cc[VMIN], 0);
    EXPECT_EQ(pty.slaveOptions().c_cc[VTIME], 1);
}

TEST_F(KXSerialReaderThreads, ReadSizeIsClampedAndChangesWhileRunning)
{
    auto reader = std::make_shared<KXSerialReader>(port, recorder, 0);
    EXPECT_EQ(reader->maxBytesToReport(), 1);
    reader->setMaxBytesToReport(5000);
    EXPECT_EQ(reader->maxBytesToReport(), KXSerialReader::kReadBufferSize);
    reader->setMaxBytesToReport(-3);
    EXPECT_EQ(reader->maxBytesToReport(), 1);

    reader->setMaxBytesToReport(4);
    ASSERT_EQ(reader->runSerialReader(), 0);
    pty.send(std::string(10, 'a'));
    ASSERT_TRUE(recorder->waitForBytes(10, 5s));
    reader->setMaxBytesToReport(1024);
    pty.send(std::string(3000, 'b'));
    ASSERT_TRUE(recorder->waitForBytes(3010, 5s));
    reader->stopSerialReader();
    std::string all;
    for (const std::string& chunk : recorder->chunks()) {
        EXPECT_GE(chunk.size(), 1u);
        EXPECT_LE(chunk.size(), chunk[0] == 'a' ? 4u : 1024u);
        all += chunk;
    }
    EXPECT_EQ(all, std::string(10, 'a') + std::string(3000, 'b'));
}

TEST_F(KXSerialReaderThreads, StartingTwiceMakesOneThreadAndStopsAreIdempotent)
{
    auto reader = std::make_shared<KXSerialReader>(port, recorder);
    reader->stopSerialReader(); // stopped: returns at once
    const int before = ThreadCount();
    ASSERT_EQ(reader->runSerialReader(), 0);
    ASSERT_EQ(reader->runSerialReader(), 0);
    EXPECT_EQ(ThreadCount(), before + 1);
    reader->stopSerialReader();
    reader->stopSerialReader();
    EXPECT_EQ(ThreadCount(), before);
    // A stopped reader starts again on the same port.
    ASSERT_EQ(reader->runSerialReader(), 0);
    pty.send("again");
    EXPECT_TRUE(recorder->waitForBytes(5, 5s));
    reader->stopSerialReader();
}

TEST_F(KXSerialReaderThreads, ThePortCountsItsOneReader)
{
    EXPECT_EQ(port->getReaderCount(), 0);
    auto reader = std::make_shared<KXSerialReader>(port, recorder);
    EXPECT_EQ(port->getReaderCount(), 1);
    ASSERT_EQ(reader->runSerialReader(), 0);
    reader->stopSerialReader();
    reader.reset();
    EXPECT_EQ(port->getReaderCount(), 0);
    // Once the first is gone, another may take its place.
    auto next = std::make_shared<KXSerialReader>(port, recorder);
    EXPECT_EQ(port->getReaderCount(), 1);
    ASSERT_EQ(next->runSerialReader(), 0);
    pty.send("x");
    EXPECT_TRUE(recorder->waitForBytes(1, 5s));
    next->stopSerialReader();
}

TEST_F(KXSerialReaderThreads, AReceiverThatIsGoneGetsNothingAndReadingGoesOn)
{
    auto reader = std::make_shared<KXSerialReader>(port, recorder);
    ASSERT_EQ(reader->runSerialReader(), 0);
    recorder.reset();
    pty.send("dropped");
    std::this_thread::sleep_for(300ms);
    reader->stopSerialReader();
    // The bytes were read and dropped: nothing is left for the next read.
    char buffer[16];
    uint64_t count = sizeof buffer;
    ASSERT_EQ(port->serialRead(buffer, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(KXSerialReaderThreads, RefusedPollingSettingsEndTheStartWithTheirError)
{
    auto reader = std::make_shared<KXSerialReader>(port, recorder);
    pty.closeMaster(); // hung up: every settings call fails with EIO
    const int before = ThreadCount();
    EXPECT_EQ(reader->runSerialReader(), EIO);
    EXPECT_FALSE(reader->running());
    EXPECT_EQ(ThreadCount(), before);
    reader->stopSerialReader();
}

// Counts the ends of its thread, as a subclass uses the hook.
class CleanupCounter : public KXSerialReader {
public:
    using KXSerialReader::KXSerialReader;
    void threadCleanup() override
    {
        ++ends;
        onReaderThread = std::this_thread::get_id() != owner;
    }
    std::atomic<int> ends{0};
    std::atomic<bool> onReaderThread{false};
    const std::thread::id owner = std::this_thread::get_id();
};

TEST_F(KXSerialReaderThreads, TheCleanupHookRunsOnTheReaderThreadAsItEnds)
{
    auto reader = std::make_shared<CleanupCounter>(port, recorder);
    ASSERT_EQ(reader->runSerialReader(), 0);
    EXPECT_EQ(reader->ends.load(), 0);
    reader->stopSerialReader();
    EXPECT_EQ(reader->ends.load(), 1);
    EXPECT_TRUE(reader->onReaderThread.load());
    // Also when the thread ends without reading.
    pty.closeMaster();
    EXPECT_EQ(reader->runSerialReader(), EIO);
    EXPECT_EQ(reader->ends.load(), 2);
}

TEST(KXSerialReaderDeathTest, ASecondReaderOnOnePortIsAProgrammingError)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    PseudoTerminal pty;
    ScopedExtraDevices extra(pty.path());
    std::shared_ptr<KXSerialPort> port = KXSerialPort::portForDeviceWithName(pty.name());
    ASSERT_TRUE(port);
    auto recorder = std::make_shared<Recorder>();
    auto first = std::make_shared<KXSerialReader>(port, recorder);
    EXPECT_DEATH(std::make_shared<KXSerialReader>(port, recorder), "getReaderCount");
    EXPECT_DEATH(std::make_shared<KXSerialReader>(nullptr, recorder), "aSerialPort");
    first.reset();
    EXPECT_DEATH(std::make_shared<KXSerialReader>(port, std::weak_ptr<KXSerialReceiver>()), "aReceiver");
#endif
}

TEST_F(KXSerialReaderTest, AThreadThatCannotBeMadeFailsTheStartWithoutHanging)
{
    // An unprivileged user allowed no processes cannot make a thread.
    const int result = quenby::test::RunAsUnprivileged([this] {
        ::alarm(10); // a hang ends the child instead of the test
        rlimit none{0, 0};
        if (::setrlimit(RLIMIT_NPROC, &none) != 0)
            return 101;
        auto reader = std::make_shared<KXSerialReader>(port, recorder);
        const int error = reader->runSerialReader();
        if (reader->running())
            return 102;
        return error;
    });
    EXPECT_EQ(result, EAGAIN);
}

TEST_F(KXSerialReaderTiming, StoppingAnIdleReaderTakesUnder150Milliseconds)
{
    // Tolerance: the bound is 150 ms for one stop, measured on the monotonic clock.
    auto reader = std::make_shared<KXSerialReader>(port, recorder);
    ASSERT_EQ(reader->runSerialReader(), 0);
    std::this_thread::sleep_for(350ms);
    const auto start = Clock::now();
    reader->stopSerialReader();
    const auto took = Clock::now() - start;
    EXPECT_LT(took, 150ms) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    // Nothing arrived, so nothing was reported.
    EXPECT_TRUE(recorder->chunks().empty());
    EXPECT_TRUE(recorder->errors().empty());
}

double ProcessCpuSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST_F(KXSerialReaderTiming, AFarEndThatGoesAwayIsReportedAboutTenTimesASecond)
{
    // Tolerance: 7 to 13 reports in one second (a back-off of about 100 ms), and the
    // whole process using under 5% of one core meanwhile.
    auto reader = std::make_shared<KXSerialReader>(port, recorder);
    ASSERT_EQ(reader->runSerialReader(), 0);
    pty.closeMaster();
    std::this_thread::sleep_for(200ms);
    const size_t before = recorder->errors().size();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = Clock::now();
    std::this_thread::sleep_for(1s);
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const size_t reports = recorder->errors().size() - before;
    reader->stopSerialReader();

    EXPECT_GE(reports / seconds, 7.0) << reports << " reports in " << seconds << " s";
    EXPECT_LE(reports / seconds, 13.0) << reports << " reports in " << seconds << " s";
    EXPECT_LT(cpu / seconds, 0.05) << cpu << " s of processor time";
    for (int error : recorder->errors())
        EXPECT_EQ(error, EIO);
    for (const std::string& context : recorder->contexts())
        EXPECT_EQ(context, "serialRead:length: returned errno");
    EXPECT_TRUE(recorder->chunks().empty());
}

} // namespace
