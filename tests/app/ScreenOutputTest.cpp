// The whole road with a real II Plus: its screen goes to the clipboard as text and as a
// picture, and is read aloud through the sound output (SDL's disk driver writes what
// plays). The pictures stay in the build tree as PNGs for people to look at; on an X
// server (xvfb-run, QUENBY_TEST_QPA_PLATFORM=xcb) the clipboard is the server's.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QMimeData>
#include <QTest>

#include <algorithm>
#include <filesystem>

#include "app/screen/AppleIIScreenSpeaker.h"
#include "app/screen/AppleIIScreenView.h"
#include "core/AIIComputer.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/TonePitch.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"
#include "tests/support/ScreenText.h"

using quenby::test::DocumentTestKit;
namespace fs = std::filesystem;

namespace {

bool WaitForText(AIIComputer& computer, const std::string& text)
{
    return TestApplication::ProcessEventsUntil(
        [&] { return quenby::test::ScreenHas(computer.GetScreenTextLines(), text); }, 15000);
}

fs::path PicturePath(const std::string& name)
{
    fs::create_directories(QUENBY_TEST_PICTURES);
    return fs::path(QUENBY_TEST_PICTURES) / (name + "-" + QGuiApplication::platformName().toStdString() + ".png");
}

} // namespace

TEST(ScreenOutputSlow, PastedLinesEndingInCRLFAnswerEachINPUTOnce)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(rom);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(WaitForText(computer, "]")) << quenby::test::Joined(computer.GetScreenTextLines());

    // Each answer comes back between brackets, an empty line as []; HOME clears the program's
    // line away before it runs.
    std::u16string program = u"10 FOR I=1 TO 3:INPUT A$:PRINT \"[\";A$;\"]\":NEXT:PRINT \"DO\";\"NE\"\r\nHOME:RUN\r\n";
    document->massInputWithTranslate(program.data(), long(program.size()), false);
    QGuiApplication::clipboard()->setText("ONE\r\nTWO\r\nTHREE\r\n");
    document->appleIIScreenView()->paste();
    ASSERT_TRUE(WaitForText(computer, "DONE")) << quenby::test::Joined(computer.GetScreenTextLines());
    const std::string screen = quenby::test::Joined(computer.GetScreenTextLines());
    EXPECT_TRUE(quenby::test::ScreenHas(computer.GetScreenTextLines(), "[ONE]")) << screen;
    EXPECT_TRUE(quenby::test::ScreenHas(computer.GetScreenTextLines(), "[TWO]")) << screen;
    EXPECT_TRUE(quenby::test::ScreenHas(computer.GetScreenTextLines(), "[THREE]")) << screen;
    EXPECT_FALSE(quenby::test::ScreenHas(computer.GetScreenTextLines(), "[]")) << screen;
}

TEST(ScreenOutputSlow, TheScreenGoesToTheClipboardAsTextAndAsAPicture)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(rom, [](QNBConfiguration& plus) { plus.SetShowScanlines(true); });
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(WaitForText(computer, "]")) << quenby::test::Joined(computer.GetScreenTextLines());
    AppleIIScreenView& view = *document->appleIIScreenView();

    std::u16string program = u"HOME:PRINT \"HELLO APPLE 1+1=\";1+1\n";
    document->massInputWithTranslate(program.data(), long(program.size()), false);
    ASSERT_TRUE(WaitForText(computer, "1+1=2")) << quenby::test::Joined(computer.GetScreenTextLines());
    // The picture shows the answer a frame or two later; the machine then holds still.
    QTest::qWait(300);
    computer.Freeze(true);
    QTest::qWait(200);

    ASSERT_TRUE(view.canCopyAsText());
    view.OnCopyAsText();
    QTest::qWait(100);
    const QMimeData* text = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->hasFormat("text/rtf"));
    const std::string plain = text->text().toStdString();
    EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 24) << plain;
    EXPECT_EQ(plain.rfind("HELLO APPLE 1+1=2\n", 0), 0u) << plain;

    ASSERT_TRUE(view.canCopy());
    view.copy();
    QTest::qWait(100);
    const QMimeData* picture = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(picture);
    QImage pasted;
    ASSERT_TRUE(pasted.loadFromData(picture->data("image/png"), "PNG")) << picture->formats().join(",").toStdString();
    EXPECT_EQ(pasted.size(), QSize(560, 384));
    EXPECT_EQ(pasted.convertToFormat(QImage::Format_RGB32), view.copyScreenBitmap().convertToFormat(QImage::Format_RGB32));
    EXPECT_TRUE(pasted.save(QString::fromStdString(PicturePath("clipboard-picture").string())));

    // The stored snapshot carries the scan lines over every second row.
    const std::optional<QImage> snapshot = view.copyOfScreenAndScanlines();
    ASSERT_TRUE(snapshot);
    EXPECT_TRUE(snapshot->save(QString::fromStdString(PicturePath("snapshot-scanlines").string())));
    computer.Unfreeze(false);
}

TEST(ScreenOutputSlow, SpeakingTheScreenSoundsThroughTheSoundOutput)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    DocumentTestKit::InstallUserIIPlus(rom);
    const fs::path capture = quenby::test::TestTempDir() / "speech.raw";
    const quenby::test::ScopedVariable driver("SDL_AUDIODRIVER", "disk");
    const quenby::test::ScopedVariable file("SDL_DISKAUDIOFILE", capture.c_str());
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(WaitForText(computer, "]"));
    AppleIIScreenView& view = *document->appleIIScreenView();
    if (!view.screenSpeaker().speechAvailable())
        GTEST_SKIP() << "espeak-ng finds no voice data";
    // Past the start-up beep: only the speech counts.
    QTest::qWait(500);
    std::error_code failure;
    const uintmax_t before = fs::file_size(capture, failure);

    ASSERT_TRUE(view.canSpeakScreen());
    view.onSpeakScreenText(2);
    EXPECT_TRUE(view.canStopSpeaking());
    EXPECT_FALSE(view.canSpeakScreen());
    QTest::qWait(1000);
    const std::vector<int16_t> all = quenby::test::ReadCapturedSamples(capture);
    const size_t from = size_t(before / 4) * 2;
    ASSERT_GT(all.size(), from);
    int peak = 0;
    for (size_t i = from; i < all.size(); ++i)
        peak = std::max(peak, std::abs(int(all[i])));
    EXPECT_GT(peak, 1000) << "the speech is silent";

    view.onStopSpeakScreenText();
    EXPECT_FALSE(view.canStopSpeaking());
}
