#include "app/printers/QNBASCIIPrinter.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/printers/IPrintClipboard.h"
#include "core/AIIStream.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace fs = std::filesystem;
using quenby::test::CodeOf;
using quenby::test::TestTempDir;

namespace {

std::string Contents(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts a printer's notifications by name, with the last user info.
class NotificationLog {
public:
    explicit NotificationLog(const QNBPrinter& printer)
    {
        for (const char* name : {kPrintCharNotification, kPrinterStateNotification, kPrinterClipboardModeNotification})
            mTokens.push_back(printer.AddObserver(name, [this](const Notification& notification) {
                std::lock_guard lock(mMutex);
                ++mCounts[notification.name];
                mLastInfo = notification.userInfo;
            }));
    }
    ~NotificationLog()
    {
        for (uint64_t token : mTokens)
            NotificationCenter::Default().RemoveObserver(token);
    }
    int Count(const std::string& name)
    {
        std::lock_guard lock(mMutex);
        return mCounts[name];
    }
    QVariantMap LastInfo()
    {
        std::lock_guard lock(mMutex);
        return mLastInfo;
    }

private:
    std::mutex mMutex;
    std::map<std::string, int> mCounts;
    QVariantMap mLastInfo;
    std::vector<uint64_t> mTokens;
};

class RecordingClipboard : public IPrintClipboard {
public:
    void addToPrintClipboard(uint8_t character) override { text += char(character); }
    std::string text;
};

void PrintAll(QNBPrinter& printer, const std::string& bytes)
{
    for (char c : bytes)
        ASSERT_TRUE(printer.PrintChar(uint8_t(c)));
}

} // namespace

TEST(QNBASCIIPrinter, LineEndsFoldToOneLineFeedAndBit7IsCleared)
{
    struct Case {
        const char* what;
        std::string printed;
        std::string file;
    } cases[] = {
        {"CR LF", "A\r\nB", "A\nB"},
        {"LF CR", "A\n\rB", "A\nB"},
        {"CR CR", "A\r\rB", "A\n\nB"},
        {"lone CR", "A\rB", "A\nB"},
        {"lone LF", "A\nB", "A\nB"},
        {"CR LF CR LF", "\r\n\r\n", "\n\n"},
        {"LF LF", "\n\n", "\n\n"},
        {"bit 7", "\xC1\x8D\x8A", "A\n"},
    };
    int number = 0;
    for (const Case& c : cases) {
        const fs::path path = TestTempDir() / ("fold" + std::to_string(++number) + ".txt");
        {
            QNBASCIIPrinter printer({}, path.string());
            PrintAll(printer, c.printed);
        }
        EXPECT_EQ(Contents(path), c.file) << c.what;
    }
}

TEST(QNBASCIIPrinter, AnEmptyNewFileIsRemovedAndPrintedTextStaysAppended)
{
    const fs::path path = TestTempDir() / "Printer 1 - slot 1.txt";
    { QNBASCIIPrinter printer({}, path.string()); }
    EXPECT_FALSE(fs::exists(path)) << "a printer that printed nothing leaves no file";

    {
        QNBASCIIPrinter printer({}, path.string());
        PrintAll(printer, "HELLO\r");
    }
    {
        QNBASCIIPrinter printer({}, path.string());
        PrintAll(printer, "AGAIN\r");
    }
    EXPECT_EQ(Contents(path), "HELLO\nAGAIN\n");
}

TEST(QNBASCIIPrinter, OpeningErrorsHaveTheirCodes)
{
    const fs::path folder = TestTempDir() / "a folder";
    fs::create_directory(folder);
    const fs::path fifo = TestTempDir() / "a fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* what;
        fs::path path;
        int code;
    } cases[] = {
        {"a folder", folder, 2},
        {"in a missing folder", TestTempDir() / "missing" / "out.txt", 3},
        {"not a regular file", fifo, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOf([&] { QNBASCIIPrinter printer({}, c.path.string()); }), c.code) << c.what;
}

TEST(QNBASCIIPrinter, ASecondHolderOfTheFileGetsCode4)
{
    const fs::path path = TestTempDir() / "shared.txt";
    QNBASCIIPrinter first({}, path.string());
    // Another machine is another program: a child process opens the file for itself.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(CodeOf([&] { QNBASCIIPrinter second({}, path.string()); }));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 4);
}

TEST(QNBASCIIPrinter, OffLineLetsGoOfTheFileAndRefusesBytes)
{
    const fs::path path = TestTempDir() / "offline.txt";
    QNBASCIIPrinter printer({}, path.string());
    NotificationLog log(printer);
    PrintAll(printer, "ONE\r");

    printer.SetOnline(false);
    EXPECT_FALSE(printer.IsOnline());
    EXPECT_EQ(log.Count(kPrinterStateNotification), 1);
    EXPECT_EQ(log.LastInfo().value("OnlineState"), QVariant(false));
    EXPECT_FALSE(printer.PrintChar('X'));
    EXPECT_EQ(log.Count(kPrintCharNotification), 4) << "a refused byte posts nothing";
    // The user edits the file meanwhile: nobody holds it.
    EXPECT_EQ(CodeOf([&] { QNBASCIIPrinter editor({}, path.string()); }), 0);
    std::ofstream(path, std::ios::app) << "EDIT\n";

    printer.SetOnline(true);
    EXPECT_EQ(log.LastInfo().value("OnlineState"), QVariant(true));
    PrintAll(printer, "TWO\r");
    EXPECT_EQ(Contents(path), "ONE\nEDIT\nTWO\n");
}

TEST(QNBASCIIPrinter, OnLineWhileOnLineDoesNothing)
{
    const fs::path path = TestTempDir() / "twice.txt";
    QNBASCIIPrinter printer({}, path.string());
    NotificationLog log(printer);
    PrintAll(printer, "A");
    // Were the file opened again, a new one would appear at the old path.
    const fs::path moved = TestTempDir() / "moved.txt";
    fs::rename(path, moved);
    printer.SetOnline(true);
    EXPECT_EQ(log.Count(kPrinterStateNotification), 0);
    EXPECT_FALSE(fs::exists(path));
    PrintAll(printer, "B");
    EXPECT_EQ(Contents(moved), "AB");
}

TEST(QNBASCIIPrinter, ClipboardModeTakesEveryByteAndFoldsLineEnds)
{
    RecordingClipboard clipboard;
    PrintClipboards::Install(&clipboard);
    const fs::path path = TestTempDir() / "clipboard.txt";
    {
        QNBASCIIPrinter printer({}, path.string());
        NotificationLog log(printer);
        printer.SetClipboardMode(true);
        EXPECT_TRUE(printer.IsClipboardMode());
        EXPECT_EQ(log.LastInfo().value("ClipboardMode"), QVariant(true));
        PrintAll(printer, "A\r\n\xC2");
        EXPECT_EQ(log.Count(kPrintCharNotification), 4) << "the swallowed LF counts as printed";
        printer.SetClipboardMode(false);
        PrintAll(printer, "Z");
    }
    PrintClipboards::Install(nullptr);
    EXPECT_EQ(clipboard.text, "A\nB");
    EXPECT_EQ(Contents(path), "Z");
}

TEST(QNBASCIIPrinter, AWriteErrorIsReportedOnceAndTakesThePrinterOffLine)
{
    ManualMainThreadExecutor executor;
    MainThreadExecutors::Install(&executor);
    RecordingAlertPresenter alerts;
    AlertPresenters::Install(&alerts);
    const fs::path path = TestTempDir() / "full.txt";
    QNBASCIIPrinter printer({}, path.string());
    NotificationLog log(printer);
    PrintAll(printer, "AB");

    // The file may not grow past its two bytes: the next write fails as on a full disk.
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previousHandler = signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    limit.rlim_cur = 2;
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool printed = printer.PrintChar('C');
    const bool again = printer.PrintChar('C');
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previousHandler);
    executor.RunPending();

    EXPECT_FALSE(printed);
    EXPECT_FALSE(again);
    EXPECT_FALSE(printer.IsOnline());
    EXPECT_EQ(log.Count(kPrintCharNotification), 2) << "nothing counts as printed";
    ASSERT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_NE(alerts.Alerts()[0].request.text->find(path.string()), std::string::npos);

    printer.SetOnline(true);
    PrintAll(printer, "C");
    EXPECT_EQ(Contents(path), "ABC");
    AlertPresenters::Install(nullptr);
    MainThreadExecutors::Install(nullptr);
}

TEST(QNBASCIIPrinter, DesktopFolderIsResolvedWhenUsed)
{
    const std::string home = getenv("HOME");
    EXPECT_EQ(QNBASCIIPrinter::printerPath("~/Desktop/Printer 1 - slot 1.txt"), home + "/Printer 1 - slot 1.txt")
        << "no desktop folder: home";
    fs::create_directory(fs::path(home) / "Desktop");
    EXPECT_EQ(QNBASCIIPrinter::printerPath("~/Desktop/P.txt"), home + "/Desktop/P.txt");
    EXPECT_EQ(QNBASCIIPrinter::printerPath("~/out/P.txt"), home + "/out/P.txt");
    EXPECT_EQ(QNBASCIIPrinter::printerPath("/tmp/~/P.txt"), "/tmp/~/P.txt");
}

TEST(QNBASCIIPrinter, StateIsTwoVersions)
{
    const fs::path path = TestTempDir() / "state.txt";
    QNBASCIIPrinter printer({}, path.string());
    AIIStream out;
    printer.Serialize(out);
    EXPECT_EQ(out.GetContents(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}));
    const std::vector<uint8_t> bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    printer.Deserialize(in);
    EXPECT_EQ(in.GetRemaining(), 0);
}
