// A port on the slave side of a pseudo-terminal pair, the test playing the far end on
// the master. A pseudo-terminal keeps speed, stop bits and flow-control flags but forces
// 8 data bits without parity and has no modem lines.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "libs/serial/KXSerialPort.h"
#include "libs/serial/KXSerialPortManager.h"
#include "libs/serial/KXSerialTermios2.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/Fixtures.h"
#include "tests/support/Unprivileged.h"

namespace {

using namespace std::chrono_literals;
using quenby::test::PseudoTerminal;
using quenby::test::ScopedExtraDevices;

class KXSerialPortTest : public testing::Test {
protected:
    PseudoTerminal pty;
    ScopedExtraDevices extra{pty.path()};
    std::shared_ptr<KXSerialPort> port = KXSerialPort::portForDeviceWithName(pty.name());

    void SetUp() override { ASSERT_TRUE(port) << pty.name(); }

    // Settings nothing in the library would make, so that restoring them shows.
    termios Distinctive() const
    {
        termios options = pty.slaveOptions();
        ::cfsetspeed(&options, B4800);
        options.c_cflag |= CSTOPB;
        options.c_cflag &= ~(CRTSCTS | CLOCAL);
        options.c_iflag |= IXON | IXOFF | ICRNL;
        options.c_lflag |= ICANON | ECHO | ISIG;
        options.c_oflag |= OPOST | ONLCR;
        options.c_cc[VMIN] = 4;
        options.c_cc[VTIME] = 7;
        return options;
    }
};

void ExpectSameSettings(const termios& actual, const termios& expected)
{
    EXPECT_EQ(actual.c_iflag, expected.c_iflag);
    EXPECT_EQ(actual.c_oflag, expected.c_oflag);
    EXPECT_EQ(actual.c_cflag, expected.c_cflag);
    EXPECT_EQ(actual.c_lflag, expected.c_lflag);
    EXPECT_EQ(::cfgetispeed(&actual), ::cfgetispeed(&expected));
    EXPECT_EQ(::cfgetospeed(&actual), ::cfgetospeed(&expected));
    EXPECT_EQ(std::memcmp(actual.c_cc, expected.c_cc, sizeof actual.c_cc), 0);
}

int OpenDescriptors()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::string Stty(const std::string& path)
{
    FILE* pipe = ::popen(("stty -a -F " + path + " 2>&1").c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    for (char& c : output)
        if (c == '\n')
            c = ' ';
    return output;
}

TEST_F(KXSerialPortTest, OpenSets9600EightNoneOneRawWithHardwareFlowControl)
{
    pty.setSlaveOptions(Distinctive());
    ASSERT_EQ(port->open(), 0);

    EXPECT_EQ(port->getBaudrate(), 9600);
    EXPECT_EQ(port->getNumDatabits(), 8);
    EXPECT_EQ(port->getNumStopbits(), 1);
    EXPECT_EQ(port->getParity(), 0);
    EXPECT_EQ(port->getHardwareFlowControl(), 1);
    EXPECT_EQ(port->getSoftwareFlowControl(), 0);

    const termios options = pty.slaveOptions();
    EXPECT_EQ(::cfgetospeed(&options), B9600);
    EXPECT_EQ(::cfgetispeed(&options), B9600);
    EXPECT_EQ(options.c_cflag & (CSIZE | PARENB | CSTOPB), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(options.c_cflag & (CRTSCTS | CLOCAL | CREAD), static_cast<tcflag_t>(CRTSCTS | CLOCAL | CREAD));
    EXPECT_EQ(options.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(options.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(options.c_oflag & OPOST, 0u);
    EXPECT_EQ(options.c_cc[VMIN], cDefaultMinBytesToRead);
    EXPECT_EQ(options.c_cc[VTIME], cDefaultReadTimeout);

    // The same, as another program sees the device.
    const std::string stty = " " + Stty(pty.path());
    for (const char* word : {"speed 9600 baud", " cs8", " -parenb", " -cstopb", " crtscts", " clocal", " cread",
                             " -ixon", " -ixoff", " -icanon", " -echo", " -isig", " -opost", "min = 1", "time = 1"})
        EXPECT_NE(stty.find(word), std::string::npos) << word << " in\n" << stty;
}

TEST_F(KXSerialPortTest, CloseKeepsWrittenBytesTheOtherEndHasNotReadYet)
{
    ASSERT_EQ(port->open(), 0);
    const char bytes[] = "last words";
    uint64_t count = sizeof bytes - 1;
    ASSERT_EQ(port->serialWrite(bytes, &count), 0);
    port->close();
    EXPECT_EQ(pty.receive(sizeof bytes - 1, 1000ms), "last words");
}

TEST_F(KXSerialPortTest, CloseRestoresTheSettingsFoundAtTheLastOpen)
{
    const termios found = Distinctive();
    pty.setSlaveOptions(found);
    ASSERT_EQ(port->open(), 0);
    ASSERT_EQ(port->setBaudrate(19200), 0);
    // Already open: nothing happens, in particular the settings are not saved again.
    EXPECT_EQ(port->open(), 0);
    EXPECT_EQ(port->getBaudrate(), 19200);
    port->close();
    ExpectSameSettings(pty.slaveOptions(), found);
    port->close(); // closed: nothing

    termios second = found;
    ::cfsetspeed(&second, B300);
    second.c_cflag &= ~CSTOPB;
    pty.setSlaveOptions(second);
    ASSERT_EQ(port->open(), 0);
    EXPECT_EQ(port->getBaudrate(), 9600);
    port->close();
    ExpectSameSettings(pty.slaveOptions(), second);
}

TEST_F(KXSerialPortTest, OneObjectPerNameUntilEveryUserLetsGo)
{
    const termios found = Distinctive();
    pty.setSlaveOptions(found);
    std::shared_ptr<KXSerialPort> again = KXSerialPort::portForDeviceWithName(pty.name());
    EXPECT_EQ(again.get(), port.get());
    EXPECT_EQ(port->getDeviceName(), pty.name());
    ASSERT_EQ(port->open(), 0);
    EXPECT_EQ(again->open(), 0);

    port.reset();
    EXPECT_EQ(KXSerialPortManager::sharedKXSerialPortManager().findPortWithName(pty.name()).get(), again.get());
    again.reset();
    // The last user let go: the port closed itself and left the registry.
    EXPECT_EQ(KXSerialPortManager::sharedKXSerialPortManager().findPortWithName(pty.name()), nullptr);
    ExpectSameSettings(pty.slaveOptions(), found);

    std::shared_ptr<KXSerialPort> fresh = KXSerialPort::portForDeviceWithName(pty.name());
    ASSERT_TRUE(fresh);
    // Its descriptor and lock are gone too, or this open would be refused.
    EXPECT_EQ(fresh->open(), 0);
    EXPECT_EQ(fresh->getBaudrate(), 9600);
}

TEST_F(KXSerialPortTest, UnknownNameGivesNoPortAndIsLogged)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(KXSerialPort::portForDeviceWithName("ttyNOPE7"), nullptr);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Portwell: Unable to create serial port with device name ttyNOPE7"), std::string::npos)
        << log;
}

TEST_F(KXSerialPortTest, OpenFromASecondProcessIsBusy)
{
    // The child is made before the port opens, so it has a closed port object of its own.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char go = 0;
        if (::read(ready[0], &go, 1) != 1)
            ::_exit(200);
        std::shared_ptr<KXSerialPort> mine = KXSerialPort::portForDeviceWithName(pty.name());
        ::_exit(mine ? mine->open() : 201);
    }
    const int opened = port->open();
    EXPECT_EQ(::write(ready[1], "g", 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    ASSERT_EQ(opened, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EBUSY);

    // A process without root privileges is kept out by the exclusive claim, before any
    // lock, and may open the device once the port has closed.
    quenby::test::ChownToUnprivileged(pty.path());
    const std::string path = pty.path();
    auto rawOpen = [path] {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return errno;
        ::close(fd);
        return 0;
    };
    EXPECT_EQ(quenby::test::RunAsUnprivileged(rawOpen), EBUSY);
    port->close();
    EXPECT_EQ(quenby::test::RunAsUnprivileged(rawOpen), 0);
}

TEST_F(KXSerialPortTest, FailedOpenLeavesThePortClosedAndNothingOpen)
{
    // Held by someone else through the same lock the library takes.
    const int holder = ::open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    const termios before = pty.slaveOptions();
    int descriptors = OpenDescriptors();
    EXPECT_EQ(port->open(), EBUSY);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    ExpectSameSettings(pty.slaveOptions(), before);
    ::close(holder);
    EXPECT_EQ(port->open(), 0);
    port->close();

    // The device went away after the port object was made. (Through a link of our own:
    // a pseudo-terminal's number is free for other processes once its master closes.)
    const std::filesystem::path link = quenby::test::TestTempDir() / "ttyGONE0";
    std::filesystem::create_symlink(pty.path(), link);
    ScopedExtraDevices linked(link.string());
    std::shared_ptr<KXSerialPort> gone = KXSerialPort::portForDeviceWithName("ttyGONE0");
    ASSERT_TRUE(gone);
    std::filesystem::remove(link);
    descriptors = OpenDescriptors();
    EXPECT_EQ(gone->open(), ENOENT);
    EXPECT_EQ(OpenDescriptors(), descriptors);
    EXPECT_EQ(gone->open(), ENOENT); // still closed, so it tries again and fails again
}

TEST_F(KXSerialPortTest, SettersAndGettersRoundTrip)
{
    ASSERT_EQ(port->open(), 0);
    for (uint32_t rate : {50u, 300u, 19200u, 115200u, 230400u, 9600u}) {
        ASSERT_EQ(port->setBaudrate(rate), 0) << rate;
        EXPECT_EQ(port->getBaudrate(), static_cast<int32_t>(rate));
        const termios options = pty.slaveOptions();
        EXPECT_EQ(::cfgetispeed(&options), ::cfgetospeed(&options)) << rate;
    }
    const termios before = pty.slaveOptions();
    EXPECT_EQ(port->setBaudrate(3000000000u), EINVAL); // beyond what getBaudrate can tell
    ExpectSameSettings(pty.slaveOptions(), before);    // a failed setter writes nothing

    for (uint32_t bits : {2u, 1u}) {
        ASSERT_EQ(port->setNumStopbits(bits), 0);
        EXPECT_EQ(port->getNumStopbits(), static_cast<int32_t>(bits));
    }
    for (bool on : {false, true}) {
        ASSERT_EQ(port->setHardwareFlowControl(on), 0);
        EXPECT_EQ(port->getHardwareFlowControl(), on ? 1 : 0);
        ASSERT_EQ(port->setSoftwareFlowControl(on), 0);
        EXPECT_EQ(port->getSoftwareFlowControl(), on ? 1 : 0);
        EXPECT_EQ((pty.slaveOptions().c_iflag & (IXON | IXOFF)) != 0, on);
    }
    ASSERT_EQ(port->setMinBytesToRead(5, 9), 0);
    EXPECT_EQ(pty.slaveOptions().c_cc[VMIN], 5);
    EXPECT_EQ(pty.slaveOptions().c_cc[VTIME], 9);
    // A pseudo-terminal keeps 8 data bits without parity whatever it is asked (refusing
    // some requests, ignoring others; the mapping itself is checked in
    // KXSerialTermiosTest): the getters say what the device holds.
    port->setNumDatabits(7);
    port->setParity(cKXSerialOddParity);
    EXPECT_EQ(port->getNumDatabits(), 8);
    EXPECT_EQ(port->getParity(), 0);
    EXPECT_EQ(port->setNumDatabits(8), 0);
    EXPECT_EQ(port->setParity(cKXSerialNoParity), 0);
    EXPECT_EQ(port->getNumDatabits(), 8);
    EXPECT_EQ(port->getParity(), 0);
}

// The Super Serial Card's 1800, 3600 and 7200 baud (and 135, which the terminal driver
// has as 134) reach the device: the far end reads back the rate set, whether or not the
// driver has a speed code for it, and other settings leave it alone.
TEST_F(KXSerialPortTest, EveryRateReachesTheDevice)
{
    ASSERT_EQ(port->open(), 0);
    constexpr speed_t kOther = 0010000; // BOTHER, asm/termbits.h: the rate is in termios2 only
    const struct {
        uint32_t rate;
        speed_t code;
    } cases[] = {{1800, B1800}, {7200, kOther}, {3600, kOther}, {135, kOther}, {31250, kOther}, {9600, B9600}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ASSERT_EQ(port->setBaudrate(c.rate), 0);
        EXPECT_EQ(port->getBaudrate(), static_cast<int32_t>(c.rate));
        EXPECT_EQ(portwell::CurrentRate(pty.master()), static_cast<int32_t>(c.rate)) << "as the far end sees it";
        const termios options = pty.slaveOptions();
        EXPECT_EQ(::cfgetospeed(&options), c.code);
        EXPECT_EQ(::cfgetispeed(&options), c.code);
        ASSERT_EQ(port->setNumStopbits(2), 0);
        ASSERT_EQ(port->setHardwareFlowControl(false), 0);
        EXPECT_EQ(port->getBaudrate(), static_cast<int32_t>(c.rate));
        EXPECT_EQ(portwell::CurrentRate(pty.master()), static_cast<int32_t>(c.rate));
    }
}

TEST_F(KXSerialPortTest, ModemLinesOfAPseudoTerminalAreAbsentNotBroken)
{
    ASSERT_EQ(port->open(), 0);
    KXSerialLinesIn in{9, 9, 9, 9};
    KXSerialLinesOut out{9, 9};
    const KXSerialLinesOut wanted{1, 0};
    EXPECT_EQ(port->getInputLineState(&in), cKXSerialNoModemLines);
    EXPECT_EQ(port->getOutputLineState(&out), cKXSerialNoModemLines);
    EXPECT_EQ(port->setOutputLineState(&wanted), cKXSerialNoModemLines);
    EXPECT_EQ(in.CTS, 9); // untouched on failure
    EXPECT_EQ(out.RTS, 9);
    // The port goes on working.
    uint64_t count = 2;
    EXPECT_EQ(port->serialWrite("ok", &count), 0);
    EXPECT_EQ(pty.receive(2, 2s), "ok");
}

TEST_F(KXSerialPortTest, ReadWriteDrainFlushAndBreak)
{
    ASSERT_EQ(port->open(), 0);
    uint64_t count = 5;
    ASSERT_EQ(port->serialWrite("hello", &count), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(port->serialDrain(), 0);
    EXPECT_EQ(pty.receive(5, 2s), "hello");

    pty.send("abc");
    char buffer[16] = {};
    count = sizeof buffer;
    ASSERT_EQ(port->serialRead(buffer, &count), 0);
    EXPECT_EQ(std::string(buffer, count), "abc");

    // With no minimum, a read with nothing to read times out empty.
    ASSERT_EQ(port->setMinBytesToRead(0, 1), 0);
    pty.send("xyz");
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(port->serialFlushInput(), 0);
    count = sizeof buffer;
    EXPECT_EQ(port->serialRead(buffer, &count), 0);
    EXPECT_EQ(count, 0u);

    EXPECT_EQ(port->serialFlushOutput(), 0);
    EXPECT_EQ(port->serialSendBreak(), 0);

    // Hung up: an error, never an empty read, and the count stays as it was.
    pty.closeMaster();
    count = sizeof buffer;
    EXPECT_EQ(port->serialRead(buffer, &count), EIO);
    EXPECT_EQ(count, sizeof buffer);
    count = 1;
    EXPECT_EQ(port->serialWrite("z", &count), EIO);
    EXPECT_EQ(port->getBaudrate(), -1);
    EXPECT_EQ(port->setBaudrate(9600), EIO);
    const auto start = std::chrono::steady_clock::now();
    port->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(KXSerialPortDeathTest, ClosedPortOperationsAreProgrammingErrors)
{
#ifdef NDEBUG
    GTEST_SKIP() << "assertions are compiled out";
#else
    PseudoTerminal pty;
    ScopedExtraDevices extra(pty.path());
    std::shared_ptr<KXSerialPort> port = KXSerialPort::portForDeviceWithName(pty.name());
    ASSERT_TRUE(port);
    EXPECT_DEATH(port->getBaudrate(), "mFileDesc != -1");
    uint64_t count = 1;
    EXPECT_DEATH(port->serialWrite("x", &count), "mFileDesc != -1");
    ASSERT_EQ(port->open(), 0);
    EXPECT_DEATH(port->setNumDatabits(9), "aValue >= 5");
    EXPECT_DEATH(port->setNumStopbits(3), "aValue == 1");
#endif
}

TEST(KXSerialPortThreads, ThreadsAskingForOneNameShareOneObject)
{
    PseudoTerminal pty;
    ScopedExtraDevices extra(pty.path());
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<KXSerialPort>> ports(kThreads);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            ports[i] = KXSerialPort::portForDeviceWithName(pty.name());
        });
    go.store(true);
    for (std::thread& thread : threads)
        thread.join();
    ASSERT_TRUE(ports[0]);
    for (const auto& port : ports)
        EXPECT_EQ(port.get(), ports[0].get());
}

} // namespace
