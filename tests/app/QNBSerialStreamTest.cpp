// The named-pipe connection with a Super Serial Card on the card bench and the test
// playing the program at the other end of "IN" and "OUT".
#include "app/printers/QNBSerialStream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/printers/QNBSerialImplementerFactory.h"
#include "app/printers/QNBSerialPipeFolder.h"
#include "core/KXThread.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/SerialTestSupport.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenby::test::ConnectionRef;
using quenby::test::RecordingSerialDocument;
using quenby::test::SerialCardRig;
using quenby::test::TestMainThread;
using quenby::test::WaitUntil;

namespace {

// Tests the named-pipe connection by joining two helpers: StreamRig holds the connection and its
// card, PipePeer the far ends of the two pipes. Bytes written to "IN" reach the card, and bytes
// the card sends come out of "OUT". StreamRig::Attach() comes first, since after it the FIFOs
// exist and the thread that serves them runs; the lines come on once the peer has both pipes open.
// That thread works on its own, so the tests wait with WaitUntil() or a deadline, and run
// TestMainThread before counting alerts or reports.
double SerialStreamSeconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The program at the other end. It opens "IN" first, as the connection expects, and
// without blocking, so that a test that goes wrong fails instead of hanging.
class PipePeer {
public:
    explicit PipePeer(fs::path folder) : mFolder(std::move(folder)) {}
    ~PipePeer()
    {
        CloseIn();
        CloseOut();
    }
    bool OpenIn()
    {
        // A non-blocking open for writing fails while nobody has the FIFO open for reading, so it
        // is repeated until the connection's thread is there or WaitUntil() gives up.
        WaitUntil([this] {
            mIn = open((mFolder / "IN").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return mIn >= 0;
        });
        return mIn >= 0;
    }
    bool OpenOut()
    {
        // For reading, a non-blocking open succeeds at once even without a writer, so no retry is
        // needed; the FIFO only has to exist.
        mOut = open((mFolder / "OUT").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        return mOut >= 0;
    }
    bool Connect() { return OpenIn() && OpenOut(); }
    void CloseIn()
    {
        if (mIn >= 0)
            close(mIn);
        // The -1 marks this end as closed, so the destructor does not close a descriptor number
        // that may by then belong to another file.
        mIn = -1;
    }
    void CloseOut()
    {
        if (mOut >= 0)
            close(mOut);
        mOut = -1;
    }
    void Write(const std::string& text) const
    {
        ASSERT_EQ(write(mIn, text.data(), text.size()), ssize_t(text.size()));
    }
    // Bytes still in "IN", not yet read by the connection.
    int Unread() const
    {
        int count = 0;
        ioctl(mIn, FIONREAD, &count);
        return count;
    }
    // Collects until at least count bytes have come in or the time is up, and returns everything
    // read since the peer was made, not just the new bytes. It may therefore return more than
    // count, which lets a test see bytes that should have been lost.
    std::string Read(size_t count, std::chrono::milliseconds timeout = 3s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (mRead.size() < count && std::chrono::steady_clock::now() < end) {
            pollfd fd{mOut, POLLIN, 0};
            if (poll(&fd, 1, 10) > 0 && (fd.revents & POLLIN)) {
                char buffer[256];
                const ssize_t n = read(mOut, buffer, sizeof buffer);
                if (n > 0)
                    mRead.append(buffer, size_t(n));
            }
        }
        return mRead;
    }

private:
    fs::path mFolder;
    int mIn = -1;
    int mOut = -1;
    std::string mRead;
};

// A named-pipe connection made by the factory in the test's pipe folder, and a card.
class StreamRig {
public:
    explicit StreamRig(fs::path pipeFolder = quenby::test::TestTempDir() / "pipes") : folder(std::move(pipeFolder))
    {
        QNBDeviceOptions entry;
        entry["CfgSerialPortName"] = QNBSerialPipeFolder::FileURLForPath(folder.string() + "/");
        stream.reset(QNBSerialImplementerFactory::CreateSerialImplementer(document, &entry, SerialCardRig::kSlot));
    }
    ~StreamRig()
    {
        // As the document does: detach, close without the machine lock, let go.
        card.Attach(nullptr);
        stream->Close();
    }
    // The cast is unchecked and holds because the rig's device name is a pipe folder, for which
    // the factory makes a QNBSerialStream.
    QNBSerialStream& Stream() { return *static_cast<QNBSerialStream*>(stream.get()); }
    // DTR is raised along with the attach because the connection drops incoming bytes while DTR is
    // off.
    void Attach()
    {
        card.Attach(stream.get());
        card.RaiseDTR();
    }
    // The peer opens both pipes and the lines come on.
    bool Connect(PipePeer& peer)
    {
        return peer.Connect() && WaitUntil([this] { return Lines(); });
    }
    // True only with CTS and DSR both on; false means that at least one is off. DCD is fetched but
    // ignored, since the pipes have no carrier.
    bool Lines()
    {
        bool dcd = false, dsr = false;
        stream->GetDCDAndDSR(&dcd, &dsr);
        return stream->GetCTS() && dsr;
    }

    fs::path folder;
    std::shared_ptr<RecordingSerialDocument> document = std::make_shared<RecordingSerialDocument>();
    SerialCardRig card;
    ConnectionRef stream;
};

// lstat() looks at the entry itself and not at a link's target. A result of 0 stands for no entry.
ino_t InodeOf(const fs::path& path)
{
    struct stat status {};
    return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Adds user and system time of all the process's threads, so the connection's I/O thread is
// counted wherever it spends its time.
double ProcessCPUSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST(QNBSerialStreamThreads, WithoutAPeerTheLinesAreOffAndSentBytesAreLost)
{
    TestMainThread main;
    StreamRig rig;
    rig.Attach();
    EXPECT_TRUE(fs::is_fifo(rig.folder / "IN"));
    EXPECT_TRUE(fs::is_fifo(rig.folder / "OUT"));
    EXPECT_EQ(fs::status(rig.folder / "IN").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(rig.Lines());
    rig.card.Send("lost");

    PipePeer peer(rig.folder);
    ASSERT_TRUE(rig.Connect(peer));
    rig.card.Send("HELLO");
    // Read() returns all that came, so "lost" in front of "HELLO" would fail this: the bytes sent
    // without a peer were not kept for later.
    EXPECT_EQ(peer.Read(5), "HELLO");
    peer.Write("PR#0\r");
    EXPECT_EQ(rig.card.Receive(5), "PR#0\r");
    bool dcd = true, dsr = false;
    rig.stream->GetDCDAndDSR(&dcd, &dsr);
    EXPECT_FALSE(dcd) << "the pipes have no carrier";
    main.Run();
    EXPECT_TRUE(main.AlertTexts().empty());
    EXPECT_TRUE(rig.document->Reports().empty());
}

TEST(QNBSerialStreamThreads, OUTIsOpenedOnlyOnceINHasAWriter)
{
    TestMainThread main;
    StreamRig rig;
    rig.Attach();
    // A peer that waits to open "OUT" first waits for as long as it has no "IN" open.
    std::atomic<int> out{-1};
    // This open blocks until someone opens "OUT" for writing, so out stays -1 for as long as the
    // connection holds back.
    std::thread waiting([&] { out = open((rig.folder / "OUT").c_str(), O_RDONLY | O_CLOEXEC); });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(out.load(), -1);
    PipePeer peer(rig.folder);
    ASSERT_TRUE(peer.OpenIn());
    const bool opened = WaitUntil([&] { return out.load() >= 0; });
    if (!opened) // free the waiting thread whatever the connection did
        close(open((rig.folder / "OUT").c_str(), O_WRONLY | O_NONBLOCK));
    waiting.join();
    EXPECT_TRUE(opened);
    EXPECT_TRUE(WaitUntil([&] { return rig.Lines(); }));
    if (out >= 0)
        close(out);
}

TEST(QNBSerialStreamThreads, BytesArriveOnlyWhileDTRIsOn)
{
    TestMainThread main;
    StreamRig rig;
    rig.Attach();
    rig.card.LowerDTR();
    PipePeer peer(rig.folder);
    ASSERT_TRUE(rig.Connect(peer));
    peer.Write("dropped");
    // DTR must stay off until the pipe is empty; raised earlier, the rest of "dropped" would be
    // passed to the card.
    EXPECT_TRUE(WaitUntil([&] { return peer.Unread() == 0; })) << "read, then dropped";
    EXPECT_EQ(rig.card.Receive(1, 200ms), "");
    rig.card.RaiseDTR();
    peer.Write("kept");
    EXPECT_EQ(rig.card.Receive(4), "kept");
}

TEST(QNBSerialStreamThreads, ASecondMachineOnTheFolderMakesTheFIFOsAfresh)
{
    TestMainThread main;
    StreamRig first;
    first.Attach();
    const ino_t before = InodeOf(first.folder / "IN");
    StreamRig second(first.folder);
    second.Attach();
    // The name is the same, so only the inode number tells a new FIFO from the old one.
    EXPECT_NE(InodeOf(first.folder / "IN"), before);
    EXPECT_TRUE(fs::is_fifo(first.folder / "IN"));

    PipePeer peer(first.folder);
    ASSERT_TRUE(peer.Connect());
    ASSERT_TRUE(WaitUntil([&] { return second.Lines(); }));
    EXPECT_FALSE(first.Lines()) << "the first machine's FIFOs are gone from the folder";
    peer.Write("2");
    EXPECT_EQ(second.card.Receive(1), "2");

    // The first machine's thread still waits on its own, unlinked FIFO: stopping it must
    // not hang.
    const auto start = std::chrono::steady_clock::now();
    // The rig's destructor closes the connection again, so Close() has to bear a second call.
    first.stream->Close();
    EXPECT_LT(SerialStreamSeconds(std::chrono::steady_clock::now() - start), 1.0);
}

TEST(QNBSerialStreamThreads, SomethingElseAtINIsLeftAloneAndShownOnce)
{
    const fs::path root = quenby::test::TestTempDir();
    const fs::path target = root / "target.txt";
    std::ofstream(target) << "precious";
    for (const bool link : {false, true}) {
        TestMainThread main;
        const fs::path folder = root / (link ? "linked" : "plain");
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::owner_all);
        if (link)
            fs::create_symlink(target, folder / "IN");
        else
            std::ofstream(folder / "IN") << "a file";
        StreamRig rig(folder);
        rig.Attach();
        // Asks for input again after the attach, which must not bring a second alert.
        rig.Stream().EnableReceive(true);
        main.Run();
        ASSERT_EQ(main.AlertTexts().size(), 1u) << link;
        EXPECT_NE(main.AlertTexts()[0].find((folder / "IN").string()), std::string::npos) << main.AlertTexts()[0];
        EXPECT_EQ(fs::is_symlink(folder / "IN"), link);
        std::string text;
        std::getline(std::ifstream(folder / "IN"), text);
        // For the link this reads the target through it: "precious" shows that the file behind it
        // was neither replaced nor emptied.
        EXPECT_EQ(text, link ? "precious" : "a file");
        EXPECT_FALSE(rig.Lines());
    }
}

TEST(QNBSerialStreamThreads, AnIOThreadTheSystemRefusesIsShownOnceAndTheLinesStayOff)
{
    TestMainThread main;
    const fs::path folder = quenby::test::TestTempDir() / "refused";
    fs::create_directory(folder);
    fs::permissions(folder, fs::perms::owner_all);
    StreamRig rig(folder);
    // Attaching the connection to the card starts its I/O thread.
    KXRefuseThreadForTests(1);
    rig.Attach();
    KXRefuseThreadForTests(0);
    main.Run();
    ASSERT_EQ(main.AlertTexts().size(), 1u);
    EXPECT_NE(main.AlertTexts()[0].find(folder.string()), std::string::npos) << main.AlertTexts()[0];
    EXPECT_NE(main.AlertTexts()[0].find("error 11: " + std::string(std::strerror(EAGAIN))), std::string::npos)
        << main.AlertTexts()[0];
    EXPECT_FALSE(rig.Lines());
}

TEST(QNBSerialStreamThreads, APeerThatClosesINCostsNothingAndMayComeBack)
{
    TestMainThread main;
    StreamRig rig;
    rig.Attach();
    PipePeer peer(rig.folder);
    ASSERT_TRUE(rig.Connect(peer));
    peer.Write("A");
    EXPECT_EQ(rig.card.Receive(1), "A");

    peer.CloseIn();
    ASSERT_TRUE(WaitUntil([&] { return !rig.Lines(); }));
    const double cpu = ProcessCPUSeconds();
    std::this_thread::sleep_for(500ms);
    // A thread that spun through the 500 ms would use about 0.5 s of processor time, well above
    // the limit of 0.1 s.
    EXPECT_LT(ProcessCPUSeconds() - cpu, 0.1) << "the thread waits for a writer instead of spinning";

    ASSERT_TRUE(peer.OpenIn());
    ASSERT_TRUE(WaitUntil([&] { return rig.Lines(); }));
    peer.Write("B");
    EXPECT_EQ(rig.card.Receive(2), "AB");
    rig.card.Send("C");
    EXPECT_EQ(peer.Read(1), "C");
}

TEST(QNBSerialStreamThreads, AReaderOfOUTThatLeavesIsReportedOnce)
{
    TestMainThread main;
    StreamRig rig;
    rig.Attach();
    PipePeer peer(rig.folder);
    ASSERT_TRUE(rig.Connect(peer));
    peer.CloseOut();
    // Writing to a pipe without a reader fails with EPIPE, provided SIGPIPE does not end the
    // process first.
    rig.card.Send("xy");
    ASSERT_TRUE(WaitUntil([&] {
        main.Run();
        return !rig.document->Reports().empty();
    }));
    rig.card.Send("z");
    std::this_thread::sleep_for(50ms);
    main.Run();
    ASSERT_EQ(rig.document->Reports().size(), 1u);
    EXPECT_EQ(rig.document->Reports()[0].slot, SerialCardRig::kSlot);
    EXPECT_EQ(rig.document->Reports()[0].text,
              Format(LocalizedFormat("SerialPipeWriteErr"), *rig.stream->GetDeviceName(), EPIPE, std::strerror(EPIPE)));
}

TEST(QNBSerialStreamThreads, MarkAndSpaceParityCountAsAParityBitAndOneAndAHalfStopBitsAreRefused)
{
    TestMainThread main;
    StreamRig rig;
    QNBSerialStream& stream = rig.Stream();
    stream.SetBaudRate(6); // 300 baud
    stream.SetDataAndStopBits(8, 0);
    stream.SetParity(0);
    EXPECT_EQ(stream.GetByteTime(), QNBSerialImplementer::ComputeByteTime(300, 8, 1, 0));
    // Each of these codes adds one parity bit. At 300 baud a byte grows from 10 bits, 33.3 ms, to
    // 11 bits, 36.7 ms.
    for (int code : {3, 4, 1}) {
        stream.SetParity(code);
        EXPECT_EQ(stream.GetByteTime(), QNBSerialImplementer::ComputeByteTime(300, 8, 1, 1)) << code;
        EXPECT_EQ(stream.Receiver().minTimeBetweenInputBytes(), stream.GetByteTime());
    }
    stream.SetDataAndStopBits(7, 2);
    EXPECT_EQ(stream.GetByteTime(), QNBSerialImplementer::ComputeByteTime(300, 7, 2, 1));
    // Stop code 1 asks for one and a half stop bits. The whole call is refused, so the 7 data bits
    // stay too, and the repeat adds no alert.
    stream.SetDataAndStopBits(5, 1);
    stream.SetDataAndStopBits(5, 1);
    EXPECT_EQ(stream.GetByteTime(), QNBSerialImplementer::ComputeByteTime(300, 7, 2, 1)) << "unchanged";
    stream.SetBaudRate(0);
    EXPECT_EQ(stream.Communicator().baudrate.load(), 300u) << "an external clock changes nothing";
    main.Run();
    ASSERT_EQ(main.AlertTexts().size(), 1u);
    EXPECT_EQ(main.AlertTexts()[0].rfind(LocalizedText("StopBit15UnsupportedErr"), 0), 0u);
}

TEST(QNBSerialStreamTiming, StopIsQuickWhereverTheThreadWaits)
{
    TestMainThread main;
    // Stage 0 has no peer, so the thread waits for a writer of "IN"; each later stage lets it get
    // one wait further.
    for (int stage = 0; stage < 3; ++stage) {
        StreamRig rig(quenby::test::TestTempDir() / ("stage" + std::to_string(stage)));
        rig.Attach();
        PipePeer peer(rig.folder);
        if (stage >= 1) {
            ASSERT_TRUE(peer.OpenIn()); // the thread now waits for a reader of "OUT"
        }
        if (stage == 2) {
            ASSERT_TRUE(peer.OpenOut());
            ASSERT_TRUE(WaitUntil([&] { return rig.Lines(); })); // waiting in poll()
        }
        // Lets the thread settle in the wait under test before the clock starts.
        std::this_thread::sleep_for(50ms);
        const auto start = std::chrono::steady_clock::now();
        rig.stream->Close();
        EXPECT_LT(SerialStreamSeconds(std::chrono::steady_clock::now() - start), 0.1) << stage;
        EXPECT_FALSE(rig.Lines());
    }
}

TEST(QNBSerialStreamSlowTiming, AThousandBytesAt1200BaudFromSocatTakeTheirTime)
{
    if (system("command -v socat >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "socat is not installed";
    TestMainThread main;
    StreamRig rig;
    rig.Attach();
    rig.card.SetBaudCode(8); // 1200 baud, 8 data bits, one stop bit
    // One start, eight data and one stop bit make 10 bits; 10 / 1200 s is 8.333333 ms, here in
    // whole nanoseconds.
    EXPECT_EQ(rig.stream->GetByteTime(), 8333333u);
    const fs::path data = quenby::test::TestTempDir() / "thousand.bin";
    {
        std::ofstream out(data, std::ios::binary);
        for (int i = 0; i < 1000; ++i)
            out.put(char('A' + i % 26));
    }
    PipePeer reader(rig.folder);
    // Opened without waiting for a writer, so "OUT" already has its reader when socat opens "IN"
    // and the lines can come on.
    ASSERT_TRUE(reader.OpenOut());
    const auto start = std::chrono::steady_clock::now();
    const std::string command =
        "socat -u OPEN:" + data.string() + " GOPEN:" + (rig.folder / "IN").string() + " >/dev/null 2>&1 &";
    // The & puts socat in the background, so the 0 only says that the shell started it; whether
    // the data came is settled by Receive().
    ASSERT_EQ(system(command.c_str()), 0);
    const std::string received = rig.card.Receive(1000, 30s);
    const double elapsed = SerialStreamSeconds(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(received.size(), 1000u);
    EXPECT_EQ(received.substr(0, 5), "ABCDE");
    // 1000 bytes at 8.333 ms take 8.33 s, and the 999 gaps between them 8.325 s, so 8.3 s holds
    // either way. The upper limit leaves room for a slow host.
    EXPECT_GE(elapsed, 8.3);
    EXPECT_LT(elapsed, 20.0);
}
