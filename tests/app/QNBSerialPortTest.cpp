// The host serial-device connection on the slave of a pseudo-terminal pair (offered to
// Portwell through PORTWELL_EXTRA_DEVICES), with a Super Serial Card on the card bench
// and the test at the master. A pseudo-terminal keeps the speed and stop bits but has no
// modem lines and forces 8 data bits without parity.
#include "app/printers/QNBSerialPort.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app/printers/QNBSerialImplementerFactory.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/SerialTestSupport.h"
#include "tests/serial/PseudoTerminal.h"

using namespace std::chrono_literals;
using quenby::test::ConnectionRef;
using quenby::test::PseudoTerminal;
using quenby::test::RecordingSerialDocument;
using quenby::test::ScopedExtraDevices;
using quenby::test::SerialCardRig;
using quenby::test::TestMainThread;
using quenby::test::WaitUntil;

namespace {

// Checks a serial-device connection from opening to hang-up: the codes with which opening fails,
// the line settings read back with stty, modem lines, bytes both ways, a lost device and the saved
// state. PortRig joins the two ends: what the test writes at the master goes through the
// connection to the card, and what the card sends comes back to the master. The pseudo-terminal
// has to be on offer through ScopedExtraDevices before a connection is made by name. Alerts and
// document reports are counted after TestMainThread::Run().
std::string Stty(const std::string& path)
{
    FILE* pipe = popen(("stty -a -F " + path + " 2>&1").c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

// Finds the word only where it stands alone: after the start, a space or a line break, and before
// the end, a space, a semicolon or a line break. In "-cstopb" the match for "cstopb" follows a '-'
// and does not count, which is how the tests tell a setting that is on from one that is off.
bool HasWord(const std::string& text, const std::string& word)
{
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool starts = at == 0 || text[at - 1] == ' ' || text[at - 1] == '\n';
        const size_t end = at + word.size();
        const bool ends = end == text.size() || text[end] == ' ' || text[end] == ';' || text[end] == '\n';
        if (starts && ends)
            return true;
    }
    return false;
}

// Returns the code of the exception that opening the device throws, or 0 when it opens. The
// connection lives only inside the try block, so a successful probe does not keep the device.
int CodeOf(const std::string& name)
{
    try {
        ConnectionRef connection(new QNBSerialPort(name, {}, 1));
    } catch (const KXException& error) {
        EXPECT_STREQ(error.GetContext(), "QNBSerialPort");
        return error.GetCode();
    }
    return 0;
}

class PortRig {
public:
    PortRig()
    {
        QNBDeviceOptions entry;
        entry["CfgSerialPortName"] = pty.name();
        // Made in the body, when pty and extra already exist, because the name has to be on offer
        // when the connection opens it.
        port.reset(QNBSerialImplementerFactory::CreateSerialImplementer(document, &entry, SerialCardRig::kSlot));
    }
    ~PortRig()
    {
        card.Attach(nullptr);
        port->Close();
    }
    void Attach()
    {
        card.Attach(port.get());
        card.RaiseDTR();
    }

    // Declaration order matters: extra needs pty's path, and since members go in reverse order,
    // port and card are gone before the device is withdrawn.
    PseudoTerminal pty;
    ScopedExtraDevices extra{pty.path()};
    std::shared_ptr<RecordingSerialDocument> document = std::make_shared<RecordingSerialDocument>();
    SerialCardRig card;
    ConnectionRef port;
};

} // namespace

TEST(QNBSerialPortThreads, DevicesThatCannotBeHadFailWithTheirCode)
{
    PseudoTerminal pty;
    ScopedExtraDevices extra(pty.path());
    EXPECT_EQ(CodeOf("ttyNOSUCH7"), 1);

    // Held by another program through the lock Portwell takes.
    const int holder = open(pty.path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    // A flock() lock belongs to the open file and not to the process, so a second open in this
    // same process meets it as it would another program's. No connection of this program holds the
    // device yet, hence code 2 and not 4.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(CodeOf(pty.name()), 2);
    close(holder);

    ConnectionRef first(new QNBSerialPort(pty.name(), {}, 1));
    EXPECT_TRUE(first->IsConnected());
    EXPECT_EQ(first->GetDeviceName(), pty.name());
    EXPECT_EQ(CodeOf(pty.name()), 4) << "another machine of this program holds it";
    // A closed connection that something still holds (the status button) no longer
    // keeps the device from the connection that replaces it.
    first->Close();
    EXPECT_FALSE(first->IsConnected());
    EXPECT_EQ(first->GetDeviceName(), pty.name());
    EXPECT_EQ(CodeOf(pty.name()), 0);

    // An empty name is not an error: the constructor does not throw, but the connection stays
    // unconnected, has no device name and refuses forced CTS.
    ConnectionRef nothing(new QNBSerialPort("", {}, 1));
    EXPECT_FALSE(nothing->IsConnected());
    EXPECT_FALSE(nothing->GetDeviceName());
    EXPECT_FALSE(nothing->SetForceCTS(true));
}

TEST(QNBSerialPortThreads, TheCardsLineSettingsReachTheDevice)
{
    TestMainThread main;
    PortRig rig;
    rig.Attach();
    std::string settings = Stty(rig.pty.path());
    EXPECT_TRUE(HasWord(settings, "19200")) << settings; // the default switches
    EXPECT_TRUE(HasWord(settings, "-crtscts")) << settings;
    EXPECT_TRUE(HasWord(settings, "-ixon")) << settings;
    EXPECT_TRUE(HasWord(settings, "-cstopb")) << settings;
    EXPECT_EQ(rig.port->GetByteTime(), QNBSerialImplementer::ComputeByteTime(19200, 8, 1, 0));

    // The poke travels through the card and the port to the terminal, and Stty() reads the result
    // from the device itself, not from what the port remembers.
    rig.card.Poke(SerialCardRig::kControl, 0x80 | 0x10 | 14); // 9600 baud, two stop bits
    settings = Stty(rig.pty.path());
    EXPECT_TRUE(HasWord(settings, "9600")) << settings;
    EXPECT_TRUE(HasWord(settings, "cstopb")) << settings;
    EXPECT_EQ(rig.port->GetByteTime(), QNBSerialImplementer::ComputeByteTime(9600, 8, 2, 0));

    // What the device cannot do is shown once and changes nothing.
    rig.port->SetParity(3);
    rig.port->SetParity(3);
    rig.port->SetDataAndStopBits(5, 1);
    EXPECT_TRUE(HasWord(Stty(rig.pty.path()), "cstopb"));
    main.Run();
    const std::vector<std::string> alerts = main.AlertTexts();
    ASSERT_EQ(alerts.size(), 2u);
    // rfind(text, 0) == 0 tests that the alert starts with the text; what follows is left open.
    EXPECT_EQ(alerts[0].rfind(Format(LocalizedFormat("ParityUnsupportedErr"), "MARK"), 0), 0u) << alerts[0];
    EXPECT_EQ(alerts[1].rfind(LocalizedText("StopBit15UnsupportedErr"), 0), 0u) << alerts[1];
    EXPECT_TRUE(rig.document->Reports().empty());
}

TEST(QNBSerialPortThreads, ADeviceWithoutModemLinesReadsThemOn)
{
    TestMainThread main;
    PortRig rig;
    rig.Attach();
    bool dcd = false, dsr = false;
    rig.port->GetDCDAndDSR(&dcd, &dsr);
    EXPECT_TRUE(dcd && dsr);
    EXPECT_TRUE(rig.port->GetCTS());
    rig.port->SetDTRAndRTS(false, true);
    rig.port->SetDTRAndRTS(true, false);
    const QNBSerialImplementer::LineStatus status = rig.port->GetLineStatus(0.1);
    EXPECT_TRUE(status[QNBSerialImplementer::kDTR]);
    EXPECT_FALSE(status[QNBSerialImplementer::kRTS]);
    EXPECT_TRUE(status[QNBSerialImplementer::kCTS] && status[QNBSerialImplementer::kDSR]);
    main.Run();
    EXPECT_TRUE(rig.document->Reports().empty()) << "outputs without lines are no error";
}

TEST(QNBSerialPortThreads, BytesBothWaysAndNothingFromBeforeTheCardAttached)
{
    TestMainThread main;
    PortRig rig;
    rig.pty.send("early");
    // Gives "early" time to reach the slave's input, so that the attach has something to discard.
    std::this_thread::sleep_for(50ms);
    rig.Attach();
    rig.pty.send("late");
    EXPECT_EQ(rig.card.Receive(4), "late");
    // Receive() returns all the card has got so far, so "late" appears again. Asking for a fifth
    // byte makes it wait the full 200 ms, in which a stray byte would show.
    EXPECT_EQ(rig.card.Receive(5, 200ms), "late");

    rig.card.Send("out");
    EXPECT_EQ(rig.pty.receive(3, 3s), "out");
    rig.port->SetSyncSend(true);
    rig.card.Send("sync");
    // The master's receive() hands out each byte once, unlike the card's Receive(), so "out" is
    // not repeated here.
    EXPECT_EQ(rig.pty.receive(4, 3s), "sync");
    EXPECT_TRUE(rig.port->GetLineStatus(1.0)[QNBSerialImplementer::kReceiveActivity]);
    EXPECT_TRUE(rig.port->GetLineStatus(1.0)[QNBSerialImplementer::kSendActivity]);

    // Detached, the device's input is no longer handed on.
    rig.card.Attach(nullptr);
    rig.pty.send("gone");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rig.card.Receive(5, 100ms), "late");
    EXPECT_EQ(rig.port->GetLineStatus(0.1), QNBSerialImplementer::LineStatus{}) << "lines cleared on detach";
}

TEST(QNBSerialPortThreads, AHungUpDeviceIsReportedToTheDocumentOnce)
{
    TestMainThread main;
    PortRig rig;
    rig.Attach();
    rig.pty.closeMaster();
    ASSERT_TRUE(WaitUntil([&] {
        main.Run();
        return !rig.document->Reports().empty();
    }));
    std::this_thread::sleep_for(400ms); // the reader reports about ten times a second
    main.Run();
    // The 400 ms leave room for about four more read failures, none of which may add a report.
    ASSERT_EQ(rig.document->Reports().size(), 1u);
    // The reader or the card's look at the modem lines, whichever meets the hang-up first:
    // on a loaded host either may.
    const std::string text = rig.document->Reports()[0].text;
    EXPECT_TRUE(text == Format(LocalizedFormat("SerialReadErr"), rig.pty.name(), EIO, std::strerror(EIO)) ||
                text == Format(LocalizedFormat("GetInputLinesErr"), rig.pty.name(), EIO, std::strerror(EIO)))
        << text;
    EXPECT_EQ(rig.document->Reports()[0].slot, SerialCardRig::kSlot);
}

TEST(QNBSerialPortThreads, StateVersionsOneAndTwoRead)
{
    PseudoTerminal pty;
    ScopedExtraDevices extra(pty.path());
    ConnectionRef port(new QNBSerialPort(pty.name(), {}, 1));
    AIIStream written;
    port->Serialize(written);
    const std::vector<uint8_t> bytes = written.GetContents();
    AIIStream check(bytes.data(), int(bytes.size()));
    EXPECT_EQ(check.ReadInt32(), 2);
    EXPECT_EQ(check.ReadInt32(), 1);
    EXPECT_EQ(check.GetRemaining(), 0);

    // A first number of 0 or 1 reads with nothing after it. After a 2, a second number of 1 is
    // accepted and 2 is refused. A 3 in front is refused even with a 1 behind it, and an empty
    // record fails too.
    const struct {
        std::vector<int32_t> record;
        bool reads;
    } cases[] = {{{2, 1}, true}, {{1}, true}, {{0}, true}, {{2, 2}, false}, {{3, 1}, false}, {{}, false}};
    for (const auto& c : cases) {
        AIIStream writer;
        for (int32_t value : c.record)
            writer.WriteInt32(value);
        const std::vector<uint8_t> record = writer.GetContents();
        AIIStream reader(record.data(), int(record.size()));
        bool read = true;
        try {
            port->Deserialize(reader);
        } catch (const KXException&) {
            read = false;
        }
        EXPECT_EQ(read, c.reads) << c.record.size() << " " << (c.record.empty() ? 0 : c.record[0]);
    }
}
