#include "app/media/QNBDownloadSheetController.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

#include <filesystem>
#include <memory>

#include "platform/LocalizedStrings.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestFiles.h"

namespace {

// How the test ends the download: it runs to its end, the user presses Cancel once bytes
// arrive, or the machine window closes while it runs.
enum class End { kRuns, kCancel, kWindowCloses };

struct Finished {
    int calls = 0;
    std::optional<QNBDownloadError> error;
    std::vector<uint8_t> data;
    // The sheet as the callback found it.
    int progressMaximum = -1;
    int progressValue = -1;
    QString status;
};

} // namespace

TEST(QNBDownloadSheetControllerThreads, TheSheetShowsProgressAndCallsBackOnceAsItCloses)
{
    if (!quenby::test::HavePython())
        GTEST_SKIP() << "no " << quenby::test::kPython;
    TestApplication application;
    std::filesystem::create_directories(quenby::test::TestTempDir() / "served");
    quenby::test::LocalServer server(quenby::test::TestTempDir() / "served");
    ASSERT_NE(server.port, 0);

    struct Case {
        const char* what;
        std::string url;
        uint32_t limit;
        End end;
        const char* domain;   // of the error; none for success
        int code;
        std::string description;  // expected for our own errors
        size_t bytes;             // received (at least, for the ends by hand)
        int progressMaximum;      // 0: the busy indicator
    };
    const std::string downloading = LocalizedText("Downloading");
    const std::string file = "file:///etc/hostname";
    const Case cases[] = {
        {"known length", server.URL("/bytes/50000"), 256000, End::kRuns, nullptr, 0, "", 50000, 50000},
        {"no length", server.URL("/nolength/3000"), 256000, End::kRuns, nullptr, 0, "", 3000, 0},
        {"one byte over the limit", server.URL("/bytes/5001"), 5000, End::kRuns, QNBDownloadError::kDomain,
         QNBDownloadError::kTooBig, LocalizedText("DownloadTooBigErr"), 0, 5001},
        {"not http", file, 256000, End::kRuns, QNBDownloadError::kDomain, QNBDownloadError::kCannotHandle,
         Format(LocalizedFormat("DownloadCannotHandleErr"), file), 0, 0},
        {"server error", server.URL("/files/none.dsk"), 256000, End::kRuns, "curl", 22, "", 0, 0},
        {"cancel", server.URL("/slow"), 256000, End::kCancel, QNBDownloadError::kDomain,
         QNBDownloadError::kCancelledByUser, LocalizedText("DownloadCancelledByUser"), 100, 100000000},
        {"window closes", server.URL("/slow"), 256000, End::kWindowCloses, QNBDownloadError::kDomain,
         QNBDownloadError::kCancelledByUser, LocalizedText("DownloadCancelledByUser"), 0, 100000000},
    };
    for (const Case& c : cases) {
        auto window = std::make_unique<QWidget>();
        window->resize(560, 384);
        window->show();
        Finished finished;
        QPointer<QNBDownloadSheetController> sheet;
        auto* created = QNBDownloadSheetController::doItForWindow(
            window.get(), c.url, c.limit,
            [&finished, &sheet](const std::optional<QNBDownloadError>& error, const std::vector<uint8_t>& data) {
                ++finished.calls;
                finished.error = error;
                finished.data = data;
                if (sheet) {
                    finished.progressMaximum = sheet->progressBar()->maximum();
                    finished.progressValue = sheet->progressBar()->value();
                    finished.status = sheet->status()->text();
                }
            });
        sheet = created;
        EXPECT_EQ(finished.calls, 0) << c.what << ": called back before the sheet was up";
        EXPECT_EQ(sheet->parentWidget(), window.get()) << c.what;
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal) << c.what;
        EXPECT_TRUE(sheet->isVisible()) << c.what;
        EXPECT_EQ(sheet->status()->text().toStdString(),
                  Format(LocalizedFormat("DownloadPreparing"), c.url == file ? "" : "127.0.0.1"))
            << c.what;
        int closes = 0;
        QObject::connect(sheet, &QDialog::finished, [&closes] { ++closes; });

        if (c.end != End::kRuns) {
            ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return sheet->progressBar()->value() >= 500; }))
                << c.what;
            if (c.end == End::kCancel) {
                sheet->grab().save(
                    QString::fromStdString((quenby::test::TestTempDir() / "DownloadSheet.png").string()));
                sheet->cancelButton()->click();
                EXPECT_EQ(finished.calls, 0) << c.what << ": the sheet waits for the transfer to let go";
            } else {
                window.reset();
                EXPECT_TRUE(sheet.isNull()) << c.what;
            }
        }
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return finished.calls > 0 && sheet.isNull(); }, 20000))
            << c.what;
        // Anything still queued must not call back again.
        QApplication::processEvents();
        EXPECT_EQ(finished.calls, 1) << c.what;
        EXPECT_EQ(closes, c.end == End::kWindowCloses ? 0 : 1) << c.what;

        if (!c.domain) {
            EXPECT_FALSE(finished.error) << c.what << ": " << finished.error->description;
            EXPECT_EQ(finished.data.size(), c.bytes) << c.what;
        } else {
            ASSERT_TRUE(finished.error) << c.what;
            EXPECT_EQ(finished.error->domain, c.domain) << c.what;
            EXPECT_EQ(finished.error->code, c.code) << c.what;
            if (!c.description.empty()) {
                EXPECT_EQ(finished.error->description, c.description) << c.what;
            }
            EXPECT_GE(finished.data.size(), c.bytes) << c.what;
        }
        if (c.end == End::kWindowCloses)
            continue;
        EXPECT_EQ(finished.progressMaximum, c.progressMaximum) << c.what;
        if (!c.domain && c.progressMaximum > 0) {
            EXPECT_EQ(finished.progressValue, c.progressMaximum) << c.what;
        }
        if (c.bytes > 0) {
            EXPECT_EQ(finished.status.toStdString(), downloading) << c.what;
        }
    }
}
