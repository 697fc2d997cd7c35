// The screen view's display: units and fitting, the frame road and its batched redrawing,
// the blank screen, the view's saved-state block, the I/O dot and the paused indicator.
#include "app/screen/AppleIIScreenView.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMainWindow>
#include <QPaintEvent>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "app/screen/IDriveAccessLight.h"
#include "app/screen/QNBVideoImplementer.h"
#include "core/AIIStream.h"
#include "core/AIIVideoInfo.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/FakeFrame.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeFrame;

namespace {

// Records the region of every paint the view receives.
class PaintRecorder : public QObject {
public:
    explicit PaintRecorder(QWidget* view) { view->installEventFilter(this); }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    QRegion All() const
    {
        QRegion all;
        for (const QRegion& region : regions)
            all += region;
        return all;
    }
    std::vector<QRegion> regions;
};

// A document window at factor 2, where one bounds unit is one pixel.
struct OneToOneWindow {
    explicit OneToOneWindow(DocumentTestKit& kit) : document(kit.OpenFakeDocument())
    {
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        document->SetScreenSize(2);
        view = document->appleIIScreenView();
        TestApplication::ProcessEventsUntil([this] { return view->size() == QSize(572, 396); }, 2000);
        EXPECT_EQ(view->size(), QSize(572, 396));
        QApplication::processEvents();
    }
    std::shared_ptr<QNBDocument> document;
    AppleIIScreenView* view;
};

void Settle()
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

} // namespace

TEST(AppleIIScreenView, FittingKeepsThePicturesShapeAndCentresIt)
{
    DocumentTestKit kit;
    AppleIIScreenView view;
    const struct {
        QSizeF content;
        QSizeF bounds;
        int xOffset, yOffset;
    } cases[] = {
        {{572, 396}, {572, 396}, 6, 6},   {{858, 594}, {572, 396}, 6, 6},    {{1144, 396}, {1144, 396}, 292, 6},
        {{572, 792}, {572, 792}, 6, 204}, {{1144, 792}, {572, 396}, 6, 6},   {{0, 0}, {572, 396}, 6, 6},
    };
    for (const auto& c : cases) {
        view.fitInContentViewRect(QRectF(QPointF(0, 0), c.content));
        EXPECT_EQ(view.boundsSize(), c.bounds) << c.content.width() << "x" << c.content.height();
        EXPECT_EQ(view.xOffset(), c.xOffset);
        EXPECT_EQ(view.yOffset(), c.yOffset);
        EXPECT_EQ(view.appleIIScreenArea(), QRectF(c.xOffset, c.yOffset, 560, 384));
    }
}

TEST(AppleIIScreenView, MachineRectanglesBecomeViewRectanglesWithYUpwards)
{
    DocumentTestKit kit;
    AppleIIScreenView view;
    view.fitInContentViewRect(QRectF(0, 0, 572, 396));
    EXPECT_EQ(view.AII2View(QRectF(0, 0, 112, 64)), QRectF(5.5, 325.5, 113, 65));
    EXPECT_EQ(view.AII2View(QRectF(448, 320, 112, 64)), QRectF(453.5, 5.5, 113, 65));
    // A line over every second row, from y = 5.5 to 389.5.
    const QPainterPath& lines = view.scanLinesPath();
    ASSERT_EQ(lines.elementCount(), 2 * 193);
    EXPECT_EQ(lines.elementAt(0).y, 5.5);
    EXPECT_EQ(lines.elementAt(lines.elementCount() - 1).y, 389.5);
}

TEST(AppleIIScreenView, FramesRedrawOnlyTheirChangedTilesAndFramesInBetweenShareARedraw)
{
    DocumentTestKit kit;
    OneToOneWindow window(kit);
    AppleIIScreenView& view = *window.view;
    QNBVideoImplementer video(view);
    PaintRecorder paints(&view);

    FakeFrame frame;
    frame.Fill(1);
    frame.ChangeAll();
    video.NewFrame(&frame);
    const QImage first = view.copyScreenBitmap();
    ASSERT_EQ(first.size(), QSize(560, 384));
    EXPECT_EQ(first.bytesPerLine(), 2240);
    EXPECT_EQ(std::memcmp(first.constBits(), frame.pixels.data(), frame.pixels.size()), 0);
    Settle();

    // Three tiles: exactly their areas, half a unit larger all round, in widget pixels.
    paints.regions.clear();
    frame.Fill(2);
    frame.changed = {{0, 0, 112, 64}, {224, 64, 336, 128}, {448, 320, 560, 384}};
    video.NewFrame(&frame);
    Settle();
    QRegion expected;
    expected += QRect(5, 5, 114, 66);
    expected += QRect(229, 69, 114, 66);
    expected += QRect(453, 325, 114, 66);
    EXPECT_EQ(paints.All(), expected);

    // Two frames before the main thread gets to them: one redraw, each tile's area the
    // union of both.
    paints.regions.clear();
    frame.changed = {{0, 0, 50, 20}};
    video.NewFrame(&frame);
    frame.changed = {{60, 30, 112, 64}};
    video.NewFrame(&frame);
    Settle();
    ASSERT_EQ(paints.regions.size(), 1u);
    EXPECT_EQ(paints.regions[0], QRegion(QRect(5, 5, 114, 66)));
}

TEST(AppleIIScreenView, ABlankScreenLastsUntilTheNextFrame)
{
    DocumentTestKit kit;
    OneToOneWindow window(kit);
    AppleIIScreenView& view = *window.view;
    QNBVideoImplementer video(view);
    FakeFrame frame;
    frame.Fill(3);
    frame.ChangeAll();
    video.NewFrame(&frame);
    Settle();

    video.ClearScreen();
    EXPECT_TRUE(view.screenIsEmpty());
    Settle();
    const QImage blank = view.grab().toImage();
    EXPECT_EQ(blank.pixel(286, 198), qRgb(0, 0, 0));

    // A frame without changes ends the blank screen and redraws nothing itself.
    PaintRecorder paints(&view);
    frame.changed.clear();
    video.NewFrame(&frame);
    Settle();
    EXPECT_FALSE(view.screenIsEmpty());
    EXPECT_TRUE(paints.regions.empty());
}

TEST(AppleIIScreenView, AVideoImplementerOutlivingItsViewDoesNothing)
{
    DocumentTestKit kit;
    auto view = std::make_unique<AppleIIScreenView>();
    QNBVideoImplementer video(*view);
    view.reset();
    FakeFrame frame;
    frame.ChangeAll();
    // Any touch of the deleted view is a use after free, which the address sanitizer of the
    // test build reports as a failure.
    video.NewFrame(&frame);
    video.ClearScreen();
    QCoreApplication::processEvents();
}

TEST(AppleIIScreenView, TheSavedStateBlockReadsVersionsOneAndTwo)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    AppleIIScreenView& view = *document->appleIIScreenView();
    quenby::test::FakeComputer& fake = DocumentTestKit::Fake(*document);

    AIIStream out;
    ASSERT_TRUE(view.SerializeStateToStream(out));
    AIIStream expected;
    expected.WriteInt32(2);
    expected.WriteBool(false);
    expected.WriteBool(false);
    expected.WriteInt32(0);
    expected.WriteBool(false);
    EXPECT_EQ(out.GetContents(), expected.GetContents());

    const struct {
        const char* what;
        std::vector<int32_t> block;
        bool read;
        bool relative;
        int ioActivity;
    } cases[] = {
        {"version 2", {2, 1, 0, 3, 0}, true, false, 3},
        {"version 1 has no relative mode", {1, 1, 0, 3}, true, false, 3},
        {"a damaged count of lit drives", {2, 1, 0, -5, 0}, true, false, 0},
        {"version 3", {3, 1, 0, 3, 0}, false, true, 0},
        {"cut short", {2, 1, 0}, false, true, 0},
    };
    for (const auto& c : cases) {
        fake.relativeMouseMode = true;
        AIIStream block;
        for (int32_t value : c.block)
            block.WriteInt32(value);
        const std::vector<uint8_t> bytes = block.GetContents();
        AIIStream in(bytes.data(), int(bytes.size()));
        EXPECT_EQ(view.DeserializeStateFromStream(in), c.read) << c.what;
        EXPECT_EQ(fake.relativeMouseMode, c.relative) << c.what;
        if (c.read) {
            EXPECT_TRUE(view.screenIsEmpty()) << c.what;
            EXPECT_EQ(view.ioActivity(), c.ioActivity) << c.what;
        }
    }
}

namespace {

// A drive button's light.
class FakeLight final : public QWidget, public IDriveAccessLight {
public:
    explicit FakeLight(QWidget* parent) : QWidget(parent) {}
    bool isAccessLightOn() const override { return lit; }
    void Switch(bool on)
    {
        lit = on;
        postIOActivity(on);
    }
    bool lit = false;
};

} // namespace

TEST(AppleIIScreenView, TheIODotCountsLitDrivesAndShowsOnlyInFullScreen)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    AppleIIScreenView& view = *document->appleIIScreenView();
    // A picture to draw: without one the screen's black covers the whole update.
    QNBVideoImplementer video(view);
    FakeFrame frame;
    frame.ChangeAll();
    video.NewFrame(&frame);
    QWidget drawer;
    auto* first = new FakeLight(&drawer);
    auto* second = new FakeLight(&drawer);
    new QWidget(&drawer); // not a drive
    first->lit = true;
    view.observeDeviceViews(&drawer);
    EXPECT_EQ(view.ioActivity(), 1);
    second->Switch(true);
    EXPECT_EQ(view.ioActivity(), 2);
    // Going dark recounts the lights rather than trusting the count.
    first->lit = false;
    second->lit = false;
    second->Switch(false);
    EXPECT_EQ(view.ioActivity(), 0);
    first->Switch(true);
    ASSERT_EQ(view.ioActivity(), 1);

    auto dotIsRed = [&view] {
        const QImage picture = view.grab().toImage();
        const double scale = view.width() / view.boundsSize().width();
        return picture.pixel(int(2.5 * scale), view.height() - 1 - int(2.5 * scale)) == qRgb(255, 0, 0);
    };
    const struct {
        bool fullScreen;
        bool showIOActivity;
        bool lit;
        bool red;
    } cases[] = {
        {true, true, true, true}, {false, true, true, false}, {true, false, true, false}, {true, true, false, false}};
    for (const auto& c : cases) {
        UserDefaults::Standard().setBool(kShowIOActivityKey, c.showIOActivity);
        first->Switch(c.lit);
        if (c.fullScreen)
            document->mainWindow()->showFullScreen();
        else
            document->mainWindow()->showNormal();
        TestApplication::ProcessEventsUntil([&] { return view.inFullScreenMode() == c.fullScreen; }, 2000);
        ASSERT_EQ(view.inFullScreenMode(), c.fullScreen);
        // A resize makes the view watch the document's own drawer again.
        view.observeDeviceViews(&drawer);
        EXPECT_EQ(dotIsRed(), c.red) << c.fullScreen << c.showIOActivity << c.lit;
    }
}

// In full screen the picture takes a whole number of screen pixels per Apple pixel and
// starts on an even unit: the margins above and to its right can be wider than those
// below and to its left, and are black too (no bars or drawer that were there before).
TEST(AppleIIScreenView, InFullScreenTheBorderIsBlackOnEverySideOfThePicture)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    AppleIIScreenView& view = *document->appleIIScreenView();
    QNBVideoImplementer video(view);
    FakeFrame frame;
    frame.ChangeAll();
    video.NewFrame(&frame);
    document->mainWindow()->showFullScreen();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return view.inFullScreenMode(); }, 2000));
    // Five pixels per Apple pixel: margins of 42 units left of the picture and 44 right of
    // it, 30 below it and 32 above it.
    view.fitInContentViewRect(QRectF(0, 0, 1615, 1115));
    ASSERT_EQ(view.boundsSize(), QSizeF(646, 446));
    ASSERT_EQ(view.xOffset(), 42);
    ASSERT_EQ(view.yOffset(), 30);
    // What was on the screen before, where nothing of the view should show through.
    QImage shown(view.size(), QImage::Format_RGB32);
    shown.fill(Qt::white);
    view.render(&shown, QPoint(), QRegion(), QWidget::DrawChildren);
    const QRect picture = view.viewToWidget(view.appleIIScreenArea()).toAlignedRect();
    int white = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (!picture.contains(x, y))
                white += shown.pixel(x, y) == qRgb(255, 255, 255);
    EXPECT_EQ(white, 0);
}

TEST(AppleIIScreenView, ThePausedIndicatorFollowsTheMachineAndThePreference)
{
    DocumentTestKit kit;
    UserDefaults::Standard().setBool(kSuppressPausedIndicatorKey, false);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    AppleIIScreenView& view = *document->appleIIScreenView();
    quenby::test::FakeComputer& fake = DocumentTestKit::Fake(*document);

    view.onFreeze();
    EXPECT_FALSE(view.isPauseIndicatorShown()) << "a running machine shows no pause";
    fake.frozen = true;
    view.onFreeze();
    ASSERT_TRUE(view.isPauseIndicatorShown());
    const QRect placed = view.pausedIndicatorGeometry();
    EXPECT_EQ(placed.center(), view.rect().center());
    // Suppressed in the preferences: gone at once; allowed again: back while paused.
    UserDefaults::Standard().setBool(kSuppressPausedIndicatorKey, true);
    EXPECT_FALSE(view.isPauseIndicatorShown());
    UserDefaults::Standard().setBool(kSuppressPausedIndicatorKey, false);
    EXPECT_TRUE(view.isPauseIndicatorShown());
    fake.frozen = false;
    view.onUnfreeze();
    EXPECT_FALSE(view.isPauseIndicatorShown());

    view.onBreak();
    EXPECT_TRUE(view.isBreakIndicatorShown());
    view.onResume();
    EXPECT_FALSE(view.isBreakIndicatorShown());
}

TEST(AppleIIScreenViewThreads, FramesFromTheVideoThreadWhileTheWindowPaintsAndCloses)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    auto video = std::make_unique<QNBVideoImplementer>(*document->appleIIScreenView());
    std::atomic<bool> running{true};
    std::atomic<int> delivered{0};
    std::thread frames([&] {
        FakeFrame frame;
        frame.changed = {{0, 0, 112, 64}, {224, 192, 336, 256}};
        for (uint8_t seed = 0; running; ++seed) {
            frame.Fill(seed);
            video->NewFrame(&frame);
            if (seed % 16 == 0)
                video->ClearScreen();
            ++delivered;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    TestApplication::ProcessEventsUntil([&] {
        document->appleIIScreenView()->copyScreenBitmap();
        document->appleIIScreenView()->repaint();
        return delivered > 200;
    });
    // The window goes while frames still come: they find no view.
    document->close();
    delete document->mainWindow();
    ASSERT_EQ(document->appleIIScreenView(), nullptr);
    const int before = delivered;
    TestApplication::ProcessEventsUntil([&] { return delivered > before + 50; }, 2000);
    running = false;
    frames.join();
    EXPECT_GT(delivered.load(), before);
}
