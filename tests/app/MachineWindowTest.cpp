// The whole road with a real II Plus: the window shows the machine's screen, typing in
// the window reaches it, a paste the program never takes can be ended, and its speaker
// sounds. The picture test also runs on an X
// server (xvfb-run, QUENBY_TEST_QPA_PLATFORM=xcb), where the window's picture comes back
// from the server itself; both runs leave the picture in the build tree as a PNG.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include <filesystem>

#include "app/screen/AppleIIScreenView.h"
#include "app/document/QNBDocumentActions.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/TestMixer.h"
#include "tests/app/TonePitch.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScreenText.h"

namespace fs = std::filesystem;

namespace {

using quenby::test::DocumentTestKit;

bool WaitForScreen(AIIComputer& computer, const std::function<bool(const std::vector<std::string>&)>& shows)
{
    return DocumentTestKit::WaitForScreen(computer, shows);
}

bool ShowsPrompt(const std::vector<std::string>& lines) { return DocumentTestKit::ShowsPrompt(lines); }

// Types as a person would: the machine reads one key before the next arrives.
void MachineWindowType(QWidget* view, const std::string& text)
{
    for (char c : text) {
        QTest::keyClick(view, c);
        QTest::qWait(60);
    }
}

// A line that reads the text and nothing more.
bool ShowsLine(AIIComputer& computer, const std::string& text)
{
    const std::vector<std::string> lines = computer.GetScreenTextLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return quenby::test::Trimmed(line) == text; });
}

// Applesoft waits for a line: its prompt, with the cursor, on the last line written.
bool WaitsForALine(const std::vector<std::string>& lines)
{
    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
        if (const std::string text = quenby::test::Trimmed(*line); !text.empty())
            return text.rfind("]", 0) == 0 && text.size() <= 2;
    return false;
}

} // namespace

TEST(MachineWindowSlow, TheWindowShowsApplesoftAndWhatIsTypedIntoIt)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(rom);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
    AIIComputer& computer = *document->computer();
    EXPECT_FALSE(computer.UsesDefaultROM()) << "the II Plus ROM in the user's ROM folder was not found";
    ASSERT_TRUE(WaitForScreen(computer, ShowsPrompt)) << quenby::test::Joined(computer.GetScreenTextLines());

    // At factor 2 a bounds unit is a pixel: the picture is the frame, dot for dot.
    document->SetScreenSize(2);
    AppleIIScreenView* view = document->appleIIScreenView();
    TestApplication::ProcessEventsUntil([&] { return view->size() == QSize(572, 396); });
    ASSERT_EQ(view->size(), QSize(572, 396));
    MachineWindowType(view, "PRINT 2+2");
    QTest::keyClick(view, Qt::Key_Return);
    ASSERT_TRUE(WaitForScreen(computer, [](const std::vector<std::string>& lines) {
        return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
            return line.substr(0, line.find_last_not_of(' ') + 1) == "4";
        });
    })) << quenby::test::Joined(computer.GetScreenTextLines());

    // The video shows the answer a frame or two later; then, as the cursor flashes, the
    // machine holds still while its picture is compared.
    QTest::qWait(300);
    computer.Freeze(true);
    QTest::qWait(400);
    QWidget* window = document->mainWindow();
    const QPoint origin = view->mapTo(window, QPoint(0, 0));
    const QPixmap grabbed =
        window->screen()->grabWindow(window->winId(), origin.x(), origin.y(), view->width(), view->height());
    const QString platform = QGuiApplication::platformName();
    fs::create_directories(QUENBY_TEST_PICTURES);
    const fs::path saved = fs::path(QUENBY_TEST_PICTURES) / ("machine-window-" + platform.toStdString() + ".png");
    EXPECT_TRUE(grabbed.save(QString::fromStdString(saved.string())));

    const QImage shown = grabbed.toImage().convertToFormat(QImage::Format_RGB32).copy(6, 6, 560, 384);
    const QImage frame = view->copyScreenBitmap().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), frame.size()) << platform.toStdString();
    int different = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x)
            different += shown.pixel(x, y) != frame.pixel(x, y);
    EXPECT_EQ(different, 0) << "pixels differ on " << platform.toStdString() << "; see " << saved;
    // The border is black.
    EXPECT_EQ(grabbed.toImage().pixel(2, 2), qRgb(0, 0, 0));
    computer.Unfreeze(false);
}

// Applesoft looks at the keyboard for Ctrl-C between statements but takes no other key:
// a paste into a running program waits for ever, and keys typed meanwhile are dropped,
// Ctrl-C too. Escape, Edit > Stop Pasting and RESET end the paste.
TEST(MachineWindowSlow, APasteThatTheProgramNeverTakesEndsByEscapeTheMenuOrReset)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(rom);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(WaitForScreen(computer, ShowsPrompt)) << quenby::test::Joined(computer.GetScreenTextLines());
    AppleIIScreenView* view = document->appleIIScreenView();
    AIIKeyboardFeed* feed = computer.GetKeyboardFeed();
    auto [editMenu, stopPasting] = DocumentTestKit::MenuItemOf(*document->mainWindow(), "onStopPasting");
    ASSERT_TRUE(editMenu && stopPasting);
    MachineWindowType(view, "10 GOTO 10");
    QTest::keyClick(view, Qt::Key_Return);

    const struct {
        const char* name;
        std::function<void()> endPaste;
        bool programRunsOn;
    } cases[] = {
        {"Escape", [&] { QTest::keyClick(view, Qt::Key_Escape); }, true},
        {"Stop Pasting",
         [&] {
             emit editMenu->aboutToShow();
             EXPECT_TRUE(stopPasting->isEnabled());
             stopPasting->trigger();
         },
         true},
        {"RESET", [&] { document->OnReset(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MachineWindowType(view, "HOME");
        QTest::keyClick(view, Qt::Key_Return);
        MachineWindowType(view, "RUN");
        QTest::keyClick(view, Qt::Key_Return);
        QTest::qWait(300);
        emit editMenu->aboutToShow();
        EXPECT_FALSE(stopPasting->isEnabled()) << "nothing is pasted yet";

        QGuiApplication::clipboard()->setText("PRINT 1\n");
        ASSERT_TRUE(QNBDocumentActions::Perform(*document, "paste"));
        QTest::qWait(500);
        EXPECT_TRUE(feed->IsPasting());
        // Keys typed during the paste are still dropped.
        QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
        QTest::qWait(500);
        EXPECT_FALSE(quenby::test::ScreenHas(computer.GetScreenTextLines(), "BREAK"));
        EXPECT_TRUE(feed->IsPasting());

        c.endPaste();
        EXPECT_FALSE(feed->IsPasting());
        emit editMenu->aboutToShow();
        EXPECT_FALSE(stopPasting->isEnabled());
        if (c.programRunsOn) {
            QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
            EXPECT_TRUE(WaitForScreen(computer, [](const auto& lines) {
                return quenby::test::ScreenHas(lines, "BREAK IN 10");
            })) << quenby::test::Joined(computer.GetScreenTextLines());
        }
        // The keyboard is the user's again: nothing of the paste is left to be typed.
        ASSERT_TRUE(WaitForScreen(computer, WaitsForALine)) << quenby::test::Joined(computer.GetScreenTextLines());
        MachineWindowType(view, "PRINT 6*7");
        QTest::keyClick(view, Qt::Key_Return);
        EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return ShowsLine(computer, "42"); }, 5000))
            << quenby::test::Joined(computer.GetScreenTextLines());
        EXPECT_FALSE(ShowsLine(computer, "1")) << "the rest of the paste was typed";
    }
}

TEST(MachineWindowTiming, ControlGTypedIntoTheWindowRingsTheBell)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(rom);
    // The test main chose SDL's dummy driver; the disk driver writes what it plays, in
    // real time.
    const fs::path capture = quenby::test::TestTempDir() / "window-bell.raw";
    const quenby::test::ScopedVariable driver("SDL_AUDIODRIVER", "disk");
    const quenby::test::ScopedVariable file("SDL_DISKAUDIOFILE", capture.c_str());
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    ASSERT_TRUE(WaitForScreen(*document->computer(), ShowsPrompt));
    // Past the start-up beep: only what the key rings counts.
    QTest::qWait(500);
    std::error_code failure;
    const uintmax_t before = fs::file_size(capture, failure);
    ASSERT_FALSE(failure) << "SDL's disk driver wrote nothing";

    QTest::keyClick(document->appleIIScreenView(), Qt::Key_G, Qt::ControlModifier);
    QTest::qWait(1500);

    const std::vector<int16_t> all = quenby::test::ReadCapturedSamples(capture);
    const size_t from = size_t(before / 4) * 2; // whole stereo frames
    ASSERT_GT(all.size(), from + 2 * 44100) << "less than a second played after the key";
    const std::vector<int16_t> left =
        quenby::test::Channel(std::vector<int16_t>(all.begin() + ptrdiff_t(from), all.end()), 0);
    int crossings = 0;
    const double hz = quenby::test::TonePitch(left, 44100.0, crossings);
    ASSERT_GT(crossings, 20) << "no tone in " << left.size() << " frames after the key";
    EXPECT_NEAR(hz, 943.0, 94.3) << crossings << " crossings";
}
