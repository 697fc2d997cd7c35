// The base every serial connection shares (byte time, pacing, once-only alerts, activity
// windows, forced lines), its receiver's report to the document, the connection with
// nothing attached and the factory that chooses a connection.
#include "app/printers/QNBSerialImplementer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <sys/stat.h>

#include "app/printers/QNBDummySerialImplementer.h"
#include "app/printers/QNBSerialImplementerFactory.h"
#include "app/printers/QNBSerialPipeFolder.h"
#include "app/printers/QNBSerialReceiver.h"
#include "app/printers/QNBSerialStream.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/SerialTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenby::test::ConnectionRef;
using quenby::test::RecordingSerialDocument;
using quenby::test::TestMainThread;

namespace {

using BaseConnection = quenby::test::TestConnection;

double SerialSeconds(std::chrono::steady_clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

std::vector<int32_t> Ints(AIIStream& stream)
{
    std::vector<uint8_t> bytes = stream.GetContents();
    AIIStream reader(bytes.data(), int(bytes.size()));
    std::vector<int32_t> values;
    while (reader.GetRemaining() >= 4)
        values.push_back(reader.ReadInt32());
    return values;
}

AIIStream StreamOf(const std::vector<int32_t>& values)
{
    AIIStream writer;
    for (int32_t value : values)
        writer.WriteInt32(value);
    std::vector<uint8_t> bytes = writer.GetContents();
    return AIIStream(bytes.data(), int(bytes.size()));
}

} // namespace

TEST(QNBSerialImplementer, ByteTimeCountsStartDataParityAndStopBits)
{
    const struct {
        int baud, data, stop, parity;
        uint64_t nanoseconds;
    } cases[] = {
        {300, 8, 1, 0, 33333333},  // ten bits
        {9600, 8, 1, 0, 1041667},  // rounded to the nearest
        {19200, 7, 2, 1, 572917},  // eleven bits
        {50, 5, 1, 0, 140000000},
        {0, 8, 1, 0, 0},           // an external clock: no pacing
        {-1, 8, 1, 0, 0},
        {9600, -1, 1, 0, 0},       // a count the port could not tell
        {9600, 8, -1, 0, 0},
        {9600, 8, 1, -1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QNBSerialImplementer::ComputeByteTime(c.baud, c.data, c.stop, c.parity), c.nanoseconds)
            << c.baud << " " << c.data << " " << c.stop << " " << c.parity;
}

TEST(QNBSerialImplementer, TenBytesAt300BaudTakeNineByteTimes)
{
    // What the pacing promises, on its own clock: each byte is due a byte time after the
    // one before was due and leaves no earlier, and a late byte (a slow write, a thread the
    // host woke late) does not push the rest back. Spans are measured between due times,
    // not between the moments the bytes left, which a loaded host stretches at random.
    BaseConnection connection;
    const uint64_t byteTime = QNBSerialImplementer::ComputeByteTime(300, 8, 1, 0);
    connection.SetByteTime(byteTime);
    constexpr size_t kSlowWrite = 4; // its write takes a third of a byte time
    struct Byte {
        uint64_t asked, due, left;
    };
    std::vector<Byte> bytes;
    for (size_t i = 0; i < 10; ++i) {
        const uint64_t asked = QNBSerialImplementer::Now();
        connection.PaceAndSend([&] {
            bytes.push_back({asked, connection.GetLastSendTime(), QNBSerialImplementer::Now()});
            if (i == kSlowWrite)
                std::this_thread::sleep_for(std::chrono::nanoseconds(byteTime / 3));
            return true;
        });
    }
    ASSERT_EQ(bytes.size(), 10u);
    uint64_t due = bytes[0].due;
    for (size_t i = 0; i < bytes.size(); ++i) {
        EXPECT_GE(bytes[i].due, bytes[i].asked) << "byte " << i;
        EXPECT_GE(bytes[i].left, bytes[i].due) << "byte " << i << " left before it was due";
        if (i == 0)
            continue;
        EXPECT_GE(bytes[i].due, bytes[i - 1].due + byteTime) << "byte " << i << " within a byte time of the one before";
        due += byteTime;
        // Asked for well before its turn, a byte is due exactly then, however late the ones
        // before left; one asked for after its turn (after a pause) leaves at once, and the
        // next ones count from it.
        if (bytes[i].asked + byteTime / 2 < due) {
            EXPECT_EQ(bytes[i].due, due) << "byte " << i;
        } else {
            due = bytes[i].due;
        }
    }
    EXPECT_GE(bytes.back().due - bytes.front().due, 9 * byteTime);
}

TEST(QNBSerialImplementerTiming, NoDelayWithoutAByteTimeOrAfterAPause)
{
    BaseConnection connection;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 100; ++i)
        connection.PaceAndSend([] { return true; });
    for (int i = 0; i < 100; ++i)
        connection.receiver.processReceivedByte(uint8_t(i));
    EXPECT_LT(SerialSeconds(std::chrono::steady_clock::now() - start), 0.05) << "byte time 0 never delays";

    // 30 ms a byte: after a pause of two byte times the next byte leaves at once.
    connection.SetByteTime(30000000);
    connection.PaceAndSend([] { return true; });
    std::this_thread::sleep_for(60ms);
    start = std::chrono::steady_clock::now();
    connection.PaceAndSend([] { return true; });
    EXPECT_LT(SerialSeconds(std::chrono::steady_clock::now() - start), 0.015);
}

TEST(QNBSerialImplementer, ReceivedBytesArePacedToo)
{
    BaseConnection connection;
    connection.receiver.setMinTimeBetweenInputBytes(20000000);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 6; ++i)
        connection.receiver.processReceivedByte(uint8_t(i));
    EXPECT_GE(SerialSeconds(std::chrono::steady_clock::now() - start), 5 * 0.020 - 0.001);

    // A cancelled receiver ends its wait at once and hands nothing on: a minute's wait
    // ends long before its time, however late a loaded host runs the canceller.
    std::thread canceller([&] {
        std::this_thread::sleep_for(20ms);
        connection.receiver.cancel();
    });
    connection.receiver.setMinTimeBetweenInputBytes(60000000000);
    const uint64_t before = connection.receiver.prevFwdTime();
    const auto waited = std::chrono::steady_clock::now();
    connection.receiver.processReceivedByte(1);
    canceller.join();
    EXPECT_LT(SerialSeconds(std::chrono::steady_clock::now() - waited), 30.0);
    EXPECT_EQ(connection.receiver.prevFwdTime(), before);
}

TEST(QNBSerialImplementer, EachAlertKeyIsShownOnceOnTheMainThread)
{
    TestMainThread main;
    BaseConnection connection;
    connection.ReportErrorOnce(TEXT_KEY("StopBit15UnsupportedErr"));
    connection.ReportErrorOnce(TEXT_KEY("StopBit15UnsupportedErr"));
    connection.ReportErrorOnce(TEXT_KEY("ParityUnsupportedErr"), {"MARK"});
    connection.ReportErrorOnce(TEXT_KEY("ParityUnsupportedErr"), {"SPACE"});
    EXPECT_TRUE(main.AlertTexts().empty()) << "handed over even from the main thread";
    main.Run();
    const std::vector<std::string> texts = main.AlertTexts();
    ASSERT_EQ(texts.size(), 2u);
    const std::string once = LocalizedText("WontRepeatInVMText");
    EXPECT_EQ(texts[0], LocalizedText("StopBit15UnsupportedErr") + once);
    EXPECT_EQ(texts[1], Format(LocalizedFormat("ParityUnsupportedErr"), "MARK") + once);
    EXPECT_NE(texts[1].find("MARK"), std::string::npos);

    // A key without a text shows as itself; a detail is never read as a format.
    BaseConnection other;
    other.ReportErrorOnce("NoSuchSerialKey %@", {"%n%s"});
    main.Run();
    ASSERT_EQ(main.AlertTexts().size(), 3u);
    EXPECT_EQ(main.AlertTexts()[2], "NoSuchSerialKey %n%s" + once);
}

TEST(QNBSerialImplementer, OnlyTheFirstFailureReachesTheDocument)
{
    TestMainThread main;
    auto document = std::make_shared<RecordingSerialDocument>();
    BaseConnection connection("ttyTEST0", document);
    connection.receiver.handleSerialError(EIO, "serialRead:length: returned errno");
    connection.receiver.handleSerialError(ENXIO, "serialRead:length: returned errno");
    connection.receiver.tellDocumentAboutError(TEXT_KEY("SetBaudrateErr"), EINVAL);
    EXPECT_TRUE(document->Reports().empty()) << "reported on the main thread";
    main.Run();
    ASSERT_EQ(document->Reports().size(), 1u);
    EXPECT_EQ(document->Reports()[0].slot, 3);
    EXPECT_EQ(document->Reports()[0].text,
              Format(LocalizedFormat("SerialReadErr"), "ttyTEST0", EIO, std::strerror(EIO)));

    // Without a card attached nothing is reported; a document that went away hears nothing.
    auto quiet = std::make_shared<RecordingSerialDocument>();
    BaseConnection detached("ttyTEST0", quiet);
    detached.receiver.setReceiving(false);
    detached.receiver.handleSerialError(EIO, "");
    detached.receiver.setReceiving(true);
    detached.receiver.handleSerialError(EIO, "");
    quiet.reset();
    main.Run();
}

TEST(QNBSerialImplementerTiming, ActivityLampsLastTheWindow)
{
    using Clock = std::chrono::steady_clock;
    BaseConnection connection;
    EXPECT_FALSE(connection.GetLineStatus(0.1)[QNBSerialImplementer::kReceiveActivity]);
    EXPECT_FALSE(connection.GetLineStatus(0.1)[QNBSerialImplementer::kSendActivity]);
    // Each lamp from its own byte, which came between the two times taken around it. A
    // busy host may let much of the window pass between those times, or between a question
    // and its answer, so each lamp is held to what they show: out no sooner than the window
    // after the first, lit no later than the window after the second.
    const QNBSerialImplementer::Line lamps[] = {QNBSerialImplementer::kReceiveActivity,
                                                QNBSerialImplementer::kSendActivity};
    Clock::time_point before[2], after[2];
    before[0] = Clock::now();
    connection.receiver.processReceivedByte(0x41);
    after[0] = before[1] = Clock::now();
    connection.PaceAndSend([] { return true; });
    after[1] = Clock::now();
    // For each lamp: when the last question that found it lit was asked, and when the first
    // that found it out was answered.
    std::optional<Clock::time_point> lastLit[2], firstOut[2];
    while ((!firstOut[0] || !firstOut[1]) && Clock::now() < after[1] + 10s) {
        const auto asked = Clock::now();
        const QNBSerialImplementer::LineStatus status = connection.GetLineStatus(0.1);
        const auto answered = Clock::now();
        for (size_t lamp = 0; lamp < 2; ++lamp) {
            if (firstOut[lamp])
                continue;
            if (status[lamps[lamp]])
                lastLit[lamp] = asked;
            else
                firstOut[lamp] = answered;
        }
        std::this_thread::sleep_for(1ms);
    }
    for (size_t lamp = 0; lamp < 2; ++lamp) {
        ASSERT_TRUE(firstOut[lamp]) << lamp << ": the lamp stays lit";
        EXPECT_GE(*firstOut[lamp] - before[lamp], 100ms) << lamp;
        if (lastLit[lamp]) {
            EXPECT_LE(*lastLit[lamp] - after[lamp], 100ms) << lamp;
        }
    }
}

TEST(QNBSerialImplementer, ForcingNeedsSomethingAttached)
{
    BaseConnection attached;
    EXPECT_TRUE(attached.SetForceCTS(true));
    EXPECT_TRUE(attached.GetForceCTS());
    EXPECT_FALSE(attached.SetForceCTS(false));
    EXPECT_FALSE(attached.GetForceCTS());

    QNBDummySerialImplementer dummy({}, 1);
    EXPECT_FALSE(dummy.SetForceCTS(true));
    EXPECT_FALSE(dummy.SetForceDCD(true));
    EXPECT_FALSE(dummy.SetForceDSR(true));
    EXPECT_FALSE(dummy.GetForceCTS() || dummy.GetForceDCD() || dummy.GetForceDSR());
    bool dcd = true, dsr = true;
    dummy.GetDCDAndDSR(&dcd, &dsr);
    EXPECT_FALSE(dcd || dsr || dummy.GetCTS());
    EXPECT_EQ(dummy.GetLineStatus(0.1), QNBSerialImplementer::LineStatus{});
    EXPECT_EQ(dummy.GetKind(), QNBSerialImplementer::kNothingAttached);
    EXPECT_FALSE(dummy.GetDeviceName());
}

TEST(QNBDummySerialImplementer, StateInTheModernAndTheLegacyRecord)
{
    QNBDummySerialImplementer modern({}, 1);
    AIIStream written;
    modern.Serialize(written);
    EXPECT_EQ(Ints(written), (std::vector<int32_t>{1, 1}));

    // A legacy connection still writes the current record: the configuration is saved
    // with its format marker, so the state is read back by a current one.
    QNBDummySerialImplementer legacy({}, 1);
    legacy.SetLegacyState(true);
    AIIStream legacyWritten;
    legacy.Serialize(legacyWritten);
    EXPECT_EQ(Ints(legacyWritten), (std::vector<int32_t>{1, 1}));

    const struct {
        bool legacy;
        std::vector<int32_t> record;
        bool reads;
    } cases[] = {
        {false, {1, 1}, true}, {false, {2, 1}, false}, {false, {1, 2}, false}, {false, {1}, false},
        {true, {1}, true},     {true, {2}, false},
    };
    for (const auto& c : cases) {
        QNBDummySerialImplementer reader({}, 1);
        reader.SetLegacyState(c.legacy);
        AIIStream stream = StreamOf(c.record);
        bool read = true;
        try {
            reader.Deserialize(stream);
        } catch (const KXException& error) {
            read = false;
            EXPECT_STREQ(error.GetContext(), "AIIStream");
        }
        EXPECT_EQ(read, c.reads) << c.legacy << " " << c.record.size();
    }
}

TEST(QNBSerialImplementerFactory, ChoosesTheConnectionFromTheSlotEntry)
{
    TestMainThread main;
    ConnectionRef none(QNBSerialImplementerFactory::CreateSerialImplementer({}, nullptr, 4));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->GetKind(), QNBSerialImplementer::kNothingAttached);
    EXPECT_EQ(none->GetSlot(), 4);
    EXPECT_FALSE(static_cast<QNBDummySerialImplementer*>(none.get())->GetLegacyState());

    QNBDeviceOptions older;
    ConnectionRef legacy(QNBSerialImplementerFactory::CreateSerialImplementer({}, &older, 2));
    EXPECT_TRUE(static_cast<QNBDummySerialImplementer*>(legacy.get())->GetLegacyState());
    QNBDeviceOptions modern;
    modern["QNBConfSavedAsModernSerialPort"] = true;
    modern["CfgSerialPortName"] = "";
    ConnectionRef current(QNBSerialImplementerFactory::CreateSerialImplementer({}, &modern, 2));
    EXPECT_EQ(current->GetKind(), QNBSerialImplementer::kNothingAttached);
    EXPECT_FALSE(static_cast<QNBDummySerialImplementer*>(current.get())->GetLegacyState());

    // The pipes: the folder is made private, with its parents, and the line options are
    // applied (the pipes always send asynchronously).
    const fs::path folder = quenby::test::TestTempDir() / "made" / "for pipes";
    QNBDeviceOptions pipes;
    pipes["CfgSerialPortName"] = QNBSerialPipeFolder::FileURLForPath(folder.string() + "/");
    pipes["CfgSerialForceCTSOn"] = true;
    pipes["CfgSerialForceDSROn"] = true;
    pipes["CfgSerialSyncSend"] = true;
    ConnectionRef stream(QNBSerialImplementerFactory::CreateSerialImplementer({}, &pipes, 2));
    EXPECT_EQ(stream->GetKind(), QNBSerialImplementer::kNamedPipes);
    EXPECT_EQ(stream->GetDeviceName(), "file://" + folder.parent_path().string() + "/for%20pipes/");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(stream->GetForceCTS() && stream->GetForceDSR());
    EXPECT_FALSE(stream->GetForceDCD());
    EXPECT_FALSE(stream->GetSyncSend());

    // A device name: Portwell's device, which does not exist here.
    QNBDeviceOptions device;
    device["CfgSerialPortName"] = "ttyNOSUCH9";
    try {
        QNBSerialImplementerFactory::CreateSerialImplementer({}, &device, 2);
        ADD_FAILURE() << "a device that is not there";
    } catch (const KXException& error) {
        EXPECT_STREQ(error.GetContext(), "QNBSerialPort");
        EXPECT_EQ(error.GetCode(), 1);
    }
}

TEST(QNBSerialImplementerFactory, RefusesFoldersThatAreNotPrivateFolders)
{
    const fs::path root = quenby::test::TestTempDir();
    const fs::path plain = quenby::test::WriteFile("plain", {1, 2, 3});
    fs::create_directory(root / "shared");
    fs::permissions(root / "shared", fs::perms::all);
    fs::create_directory(root / "group");
    fs::permissions(root / "group", fs::perms::owner_all | fs::perms::group_all);
    fs::create_directory(root / "theirs");
    quenby::test::ChownToUnprivileged((root / "theirs").string());
    fs::create_directory(root / "real");
    fs::permissions(root / "real", fs::perms::owner_all);
    fs::create_directory_symlink(root / "real", root / "link");

    const struct {
        const char* what;
        std::string url;
        const char* context;
        int code;
    } cases[] = {
        {"a plain file", QNBSerialPipeFolder::FileURLForPath(plain.string()), "QNBSerialImplementerFactory", 2},
        {"a link to a folder", QNBSerialPipeFolder::FileURLForPath((root / "link").string() + "/"),
         "QNBSerialImplementerFactory", 2},
        {"writable by everyone", QNBSerialPipeFolder::FileURLForPath((root / "shared").string()),
         "QNBSerialImplementerFactory", 3},
        {"writable by the group", QNBSerialPipeFolder::FileURLForPath((root / "group").string()),
         "QNBSerialImplementerFactory", 3},
        {"another user's", QNBSerialPipeFolder::FileURLForPath((root / "theirs").string()),
         "QNBSerialImplementerFactory", 3},
        {"under a plain file", QNBSerialPipeFolder::FileURLForPath(plain.string() + "/sub"),
         "QNBSerialImplementerFactory", 3},
        {"no URL", "file://%zz/x", "QNBSerialImplementerFactory", 1},
        {"another host", "file://elsewhere/tmp/x", "QNBSerialImplementerFactory", 1},
        {"not a file URL: a device name", "file:relative", "QNBSerialPort", 1},
    };
    for (const auto& c : cases) {
        QNBDeviceOptions entry;
        entry["CfgSerialPortName"] = c.url;
        try {
            ConnectionRef made(QNBSerialImplementerFactory::CreateSerialImplementer({}, &entry, 1));
            ADD_FAILURE() << c.what;
        } catch (const KXException& error) {
            EXPECT_STREQ(error.GetContext(), c.context) << c.what;
            EXPECT_EQ(error.GetCode(), c.code) << c.what;
        }
    }
    EXPECT_TRUE(fs::is_symlink(root / "link")) << "left as it was";
    EXPECT_EQ(quenby::test::ReadAll(plain), (std::vector<uint8_t>{1, 2, 3}));

    // A user other than the folder's owner is refused too.
    fs::create_directory(root / "roots");
    fs::permissions(root / "roots", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    const std::string url = QNBSerialPipeFolder::FileURLForPath((root / "roots").string());
    EXPECT_EQ(quenby::test::RunAsUnprivileged([url] {
                  QNBDeviceOptions entry;
                  entry["CfgSerialPortName"] = url;
                  try {
                      QNBSerialImplementerFactory::CreateSerialImplementer({}, &entry, 1)->Release();
                  } catch (const KXException& error) {
                      return error.GetCode();
                  }
                  return 0;
              }),
              3);
}

TEST(QNBSerialImplementerFactory, ErrorTextsNameTheDeviceAndTheSlot)
{
    EXPECT_EQ(QNBSerialImplementerFactory::ErrorText(KXException("QNBSerialPort", 2, "pts/9"), "pts/9", 2),
              Format(LocalizedFormat("QNBSerialPort02"), "pts/9", 2));
    EXPECT_NE(QNBSerialImplementerFactory::ErrorText(KXException("QNBSerialPort", 4, "x"), "ttyS0", 5).find("ttyS0"),
              std::string::npos);
    const std::string folder = QNBSerialImplementerFactory::ErrorText(
        KXException("QNBSerialImplementerFactory", 2, "/tmp/plain"), "file:///tmp/plain", 1);
    EXPECT_EQ(folder.rfind(LocalizedText("QNBSerialImplementerFactoryIDText"), 0), 0u);
    EXPECT_NE(folder.find("/tmp/plain"), std::string::npos);
}
