// The performance drawer: its samples of the machine, the rings the chart draws, the chart's
// scales and fading, and the drawer's life with the document.
#include "app/document/QNBPerformanceController.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QGuiApplication>
#include <QScreen>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <filesystem>

#include "app/document/QNBDocument.h"
#include "app/document/QNBPerformanceChart.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/DocumentTestKit.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;

namespace fs = std::filesystem;

namespace {

// One clock unit is 1/40 of a cycle at 1,023,000 Hz.
constexpr double kMicrosPerUnit = 0.02443792766373412;
constexpr uint64_t kUnitsPerSecond = 40920000;

// A controller over a fake machine, with its view built.
struct PerformanceDrawer {
    FakeComputer* computer;
    unsigned scanFrequency = 60;
    QNBPerformanceController controller{[this] { return static_cast<AIIComputer*>(computer); },
                                        [this] { return scanFrequency; }};
    QWidget* view = controller.makeView(nullptr);
    ~PerformanceDrawer() { delete view; }

    // A sample at wall time `micros` with the machine at `units` after `frames` frames.
    void Sample(uint64_t micros, uint64_t units, int64_t frames, int cpuKind = 0, int64_t hz = 1023000)
    {
        controller.takeSample({units, micros, kMicrosPerUnit, cpuKind, hz, frames});
    }
    QString Text(QLabel* field) const { return field->text(); }
};

QString Localized(const char* key) { return QString::fromStdString(LocalizedText(key)); }

} // namespace

TEST(QNBPerformanceController, AMachineAtRealTimeShowsItsClockRateAndOneHundredPerCent)
{
    DocumentTestKit kit;
    FakeComputer computer(kit.log, 2);
    PerformanceDrawer drawer{&computer};
    drawer.controller.StartSeries();
    drawer.Sample(1000000, 5000, 100);
    EXPECT_TRUE(drawer.Text(drawer.controller.cpuPerformanceField()).isEmpty()) << "the first sample only starts";
    EXPECT_EQ(drawer.controller.lastCPUHistoryIndex(), -1);
    // Half a second later, half a second of machine time and 30 frames.
    drawer.Sample(1500000, 5000 + kUnitsPerSecond / 2, 130);
    EXPECT_EQ(drawer.Text(drawer.controller.cpuPerformanceField()), "1.023");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuAverageField()), "100.0");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuMinField()), "100.0");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuMaxField()), "100.0");
    EXPECT_EQ(drawer.Text(drawer.controller.videoPerformanceField()), "60.0");
    EXPECT_EQ(drawer.controller.cpuBox()->title(), Localized("CPU6502Title"));
    ASSERT_EQ(drawer.controller.cpuHistory().size(), 1u);
    EXPECT_DOUBLE_EQ(drawer.controller.cpuHistory()[0], 1.0);
    EXPECT_DOUBLE_EQ(drawer.controller.videoHistory()[0], 60.0);

    // Twice as fast for the next half second: 200 % now, 150 % on average.
    drawer.Sample(2000000, 5000 + kUnitsPerSecond * 3 / 2, 160, 1);
    EXPECT_EQ(drawer.Text(drawer.controller.cpuPerformanceField()), "2.046");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuMaxField()), "200.0");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuMinField()), "100.0");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuAverageField()), "150.0");
    EXPECT_EQ(drawer.controller.cpuBox()->title(), Localized("CPU65C02Title"));

    // A Z80 (here at 2 MHz, in real time): orange, its own title, negated in the ring.
    drawer.Sample(2500000, 5000 + kUnitsPerSecond * 2, 190, 2, 2000000);
    EXPECT_EQ(drawer.Text(drawer.controller.cpuPerformanceField()), "2.000");
    EXPECT_EQ(drawer.controller.cpuBox()->title(), Localized("CPUZ80Title"));
    EXPECT_EQ(drawer.controller.cpuPerformanceField()->palette().color(QPalette::Window), QColor(255, 128, 0));
    EXPECT_DOUBLE_EQ(drawer.controller.cpuHistory().back(), -1.0);
}

TEST(QNBPerformanceController, SamplesWithoutTimeOrWithTimeGoneBackChangeOnlyWhatTheySay)
{
    DocumentTestKit kit;
    FakeComputer computer(kit.log, 2);
    PerformanceDrawer drawer{&computer};
    drawer.Sample(1000000, 0, 0);
    drawer.Sample(1500000, kUnitsPerSecond / 2, 30);
    const QString rate = drawer.Text(drawer.controller.cpuPerformanceField());

    // The same wall time: nothing shown changes, no ring grows.
    drawer.Sample(1500000, kUnitsPerSecond, 60);
    EXPECT_EQ(drawer.Text(drawer.controller.cpuPerformanceField()), rate);
    EXPECT_EQ(drawer.controller.cpuHistory().size(), 1u);
    EXPECT_EQ(drawer.controller.videoHistory().size(), 1u);

    // A restored state set the machine time back: the processor figures stay for this
    // sample, and the average starts afresh from here.
    drawer.Sample(2000000, 1000, 90);
    EXPECT_EQ(drawer.Text(drawer.controller.cpuPerformanceField()), rate);
    EXPECT_EQ(drawer.controller.cpuHistory().size(), 1u);
    EXPECT_EQ(drawer.controller.videoHistory().size(), 2u);
    drawer.Sample(2500000, 1000 + kUnitsPerSecond / 4, 120);
    EXPECT_EQ(drawer.Text(drawer.controller.cpuAverageField()), "50.0");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuMinField()), "50.0");
    EXPECT_EQ(drawer.Text(drawer.controller.cpuMaxField()), "100.0");

    // Without a machine, or with a frozen one, the timer's sample does nothing at all.
    computer.performance = {kUnitsPerSecond * 10, 9000000, kMicrosPerUnit, 0, 1023000, 500};
    computer.frozen = true;
    drawer.controller.OnPerformanceTimer();
    EXPECT_EQ(drawer.controller.videoHistory().size(), 3u);
    computer.frozen = false;
    drawer.controller.OnPerformanceTimer();
    EXPECT_EQ(drawer.controller.videoHistory().size(), 4u) << "the timer reads the machine";
}

TEST(QNBPerformanceController, TheRingsWrapAfterSeventyFourSamplesAndTheGraphWalksBackFromTheNewest)
{
    std::vector<double> ring;
    int last = -1;
    for (int n = 1; n <= 74; ++n)
        QNBPerformanceController::AddToRing(ring, last, n);
    EXPECT_EQ(last, 73);
    EXPECT_EQ(ring.size(), 74u);
    QNBPerformanceController::AddToRing(ring, last, 75);
    EXPECT_EQ(last, 0);
    EXPECT_EQ(ring.size(), 74u);
    EXPECT_EQ(ring[0], 75);
    EXPECT_EQ(ring[1], 2);
    QNBPerformanceController::AddToRing(ring, last, -76);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(ring[1], -76);

    // Newest (index 1) back to index 0, then on from the right edge down to index 2.
    const QRectF bounds(0, 0, 148, 100);
    const std::vector<QNBPerformanceChart::Segment> segments =
        QNBPerformanceChart::GraphSegments(ring, last, 0, 100, bounds);
    ASSERT_EQ(segments.size(), 73u);
    auto y = [](double v) { return 20 + std::fabs(v) * 80 / 100; };
    EXPECT_EQ(segments[0].from, QPointF(2, y(76)));
    EXPECT_EQ(segments[0].to, QPointF(0, y(75)));
    EXPECT_FALSE(segments[0].negative) << "the colour of the entry a segment ends at";
    EXPECT_EQ(segments[1].from, QPointF(148, y(75))) << "moved to the right edge at the last height";
    EXPECT_EQ(segments[1].to, QPointF(146, y(74)));
    EXPECT_EQ(segments.back().to, QPointF(4, y(3)));
    // A graph whose newest entry is the last of the ring has not wrapped.
    std::vector<double> young{1, -1, 1};
    const auto walk = QNBPerformanceChart::GraphSegments(young, 2, 0, 2, bounds);
    ASSERT_EQ(walk.size(), 2u);
    EXPECT_TRUE(walk[0].negative);
    EXPECT_EQ(walk[1].to, QPointF(0, 60));
    EXPECT_TRUE(QNBPerformanceChart::GraphSegments({}, -1, 0, 2, bounds).empty());
}

TEST(QNBPerformanceController, TheProcessorScaleFollowsTheMeasuredMaximumOnlyAboveRegularSpeed)
{
    EXPECT_DOUBLE_EQ(QNBPerformanceChart::ProcessorScaleMax(1, 9.0), 9.45);
    EXPECT_DOUBLE_EQ(QNBPerformanceChart::ProcessorScaleMax(2, 9.0), 9.45);
    EXPECT_DOUBLE_EQ(QNBPerformanceChart::ProcessorScaleMax(0, 9.0), 2.0);
    EXPECT_DOUBLE_EQ(QNBPerformanceChart::ProcessorScaleMax(1, 1.5), 2.0) << "never below twice real time";
    // The lowest 20 points stay free; the maximum is the top.
    const QRectF bounds(0, 0, 148, 100);
    EXPECT_DOUBLE_EQ(QNBPerformanceChart::ValueY(0, 0, 2, bounds), 20);
    EXPECT_DOUBLE_EQ(QNBPerformanceChart::ValueY(-2, 0, 2, bounds), 100);
    EXPECT_DOUBLE_EQ(QNBPerformanceChart::ValueY(60, 0, 60 * 1.33, bounds), 20 + 80 / 1.33);
}

TEST(QNBPerformanceController, OlderSegmentsFadeOutAfterTheNewestThird)
{
    // n = 74 on the 148-point chart: (n - (k + 1) - 3) / (2n/3 - 3), clamped.
    const struct {
        int age;
        float opacity;
    } cases[] = {{0, 1.0f},
                 {23, 1.0f},
                 {24, float(46.0 / (148.0 / 3 - 3))},
                 {50, float(20.0 / (148.0 / 3 - 3))},
                 {69, float(1.0 / (148.0 / 3 - 3))},
                 {70, 0.0f},
                 {72, 0.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(QNBPerformanceChart::SegmentOpacity(c.age, 148), c.opacity) << c.age;
    std::vector<double> ring(74, 1.0);
    const auto segments = QNBPerformanceChart::GraphSegments(ring, 73, 0, 2, QRectF(0, 0, 148, 100));
    EXPECT_FLOAT_EQ(segments[0].opacity, 1.0f);
    EXPECT_FLOAT_EQ(segments[24].opacity, QNBPerformanceChart::SegmentOpacity(24, 148));
    EXPECT_FLOAT_EQ(segments.back().opacity, 0.0f);
}

TEST(QNBPerformanceController, TheIdleTextShowsOnlyAboveRegularSpeed)
{
    DocumentTestKit kit;
    FakeComputer computer(kit.log, 2);
    computer.idle = true;
    PerformanceDrawer drawer{&computer};
    const struct {
        int speedMode;
        bool shows;
        const char* words;
    } cases[] = {{0, false, "RegularSpeedIndication"}, {1, true, "MaximumSpeedIndication"},
                 {2, true, "HighSpeedIndication"}};
    for (const auto& c : cases) {
        computer.speedMode = c.speedMode;
        drawer.controller.OnChangeSpeedMode();
        EXPECT_EQ(drawer.controller.speedIndicationField()->text(), Localized(c.words));
        drawer.controller.StartSeries();
        drawer.Sample(1000, 0, 0);
        EXPECT_EQ(drawer.controller.isShowingIdleState(), c.shows) << c.speedMode;
        EXPECT_EQ(drawer.controller.idleIndicatorRect().isEmpty(), false);
    }
}

TEST(QNBPerformanceController, TheDrawerStartsASeriesAndItsTimerAsItOpensAndStopsItAsItCloses)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& computer = DocumentTestKit::Fake(*document);
    EXPECT_FALSE(document->isPerformanceDrawerOpen());
    // The devices in a column on the right.
    UserDefaults::Standard().setInteger(kDevicesDrawerEdgeKey, 2);
    document->OnShowPerformance();
    ASSERT_TRUE(document->isPerformanceDrawerOpen());
    QNBPerformanceController* controller = document->performanceController();
    ASSERT_TRUE(controller);
    ASSERT_TRUE(document->performanceTimer());
    EXPECT_TRUE(document->performanceTimer()->isActive());
    EXPECT_EQ(document->performanceTimer()->interval(), 500);
    EXPECT_EQ(document->mainWindow()->dockWidgetArea(document->performanceDrawer()), Qt::LeftDockWidgetArea)
        << "beside the devices' column";

    computer.performance = {0, 1000000, kMicrosPerUnit, 0, 1023000, 0};
    controller->OnPerformanceTimer();
    computer.performance = {kUnitsPerSecond / 2, 1500000, kMicrosPerUnit, 0, 1023000, 30};
    controller->OnPerformanceTimer();
    EXPECT_EQ(controller->cpuHistory().size(), 1u);
    EXPECT_EQ(controller->cpuPerformanceField()->text(), "1.023");

    // Freezing starts a new series.
    document->FreezeMachine();
    EXPECT_TRUE(controller->cpuHistory().empty());
    EXPECT_TRUE(controller->cpuPerformanceField()->text().isEmpty());
    document->UnfreezeMachine();

    // The speed hook reaches the drawer, here as the machine is switched on.
    document->configuration()->SetTopSpeedMode(1);
    document->switchOnVirtualMachine();
    EXPECT_EQ(controller->speedIndicationField()->text(), Localized("MaximumSpeedIndication"));

    document->OnShowPerformance();
    EXPECT_FALSE(document->isPerformanceDrawerOpen());
    EXPECT_FALSE(document->performanceTimer()) << "closed: no more samples";
    computer.performance = {kUnitsPerSecond, 2000000, kMicrosPerUnit, 0, 1023000, 60};
    controller->OnPerformanceTimer();
    // The devices in a row at the bottom: the drawer opens on the right.
    UserDefaults::Standard().setInteger(kDevicesDrawerEdgeKey, 1);
    document->OnShowPerformance();
    EXPECT_TRUE(controller->cpuHistory().empty()) << "opened again: a new series";
    EXPECT_TRUE(document->performanceTimer()->isActive());
    EXPECT_EQ(document->mainWindow()->dockWidgetArea(document->performanceDrawer()), Qt::RightDockWidgetArea);
}

TEST(QNBPerformanceController, TheChartAsAPicture)
{
    DocumentTestKit kit;
    FakeComputer computer(kit.log, 2);
    computer.speedMode = 1;
    computer.idle = true;
    PerformanceDrawer drawer{&computer};
    // 90 samples: the processor swings between real time and four times it, with a Z80
    // stretch; the frame rate holds near 60.
    drawer.Sample(0, 0, 0);
    uint64_t units = 0;
    int64_t frames = 0;
    for (int n = 1; n <= 90; ++n) {
        const double ratio = 2.5 + 1.5 * std::sin(n / 6.0);
        units += uint64_t(ratio * kUnitsPerSecond / 2);
        frames += 28 + n % 5;
        drawer.Sample(uint64_t(n) * 500000, units, frames, n > 60 && n < 75 ? 2 : 0);
    }
    drawer.view->resize(drawer.view->sizeHint());
    QNBPerformanceChart& chart = *drawer.controller.chart();
    QImage picture(chart.size(), QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    {
        QPainter painter(&picture);
        chart.render(painter, QRectF(QPointF(0, 0), chart.size()));
    }
    // Black ground, the green grid, and the newest stretch drawn fully opaque.
    // (The lowest 20 points hold only the grid.)
    EXPECT_EQ(picture.pixelColor(5, 95), QColor(Qt::black));
    const QColor grid = picture.pixelColor(9, 95) == QColor(Qt::black) ? picture.pixelColor(10, 95)
                                                                        : picture.pixelColor(9, 95);
    EXPECT_EQ(grid, QColor(0, 128, 0)) << "a grid line";
    const int newestX = 2 * drawer.controller.lastCPUHistoryIndex();
    const double scale = QNBPerformanceChart::ProcessorScaleMax(1, drawer.controller.currentCPUMax());
    const double newestY = 100 - QNBPerformanceChart::ValueY(drawer.controller.cpuHistory()[size_t(
                                                                 drawer.controller.lastCPUHistoryIndex())],
                                                             0, scale, QRectF(0, 0, 148, 100));
    const QColor newest = picture.pixelColor(newestX, int(newestY));
    EXPECT_EQ(newest.red(), 255) << "the processor graph's newest point";
    EXPECT_LT(newest.blue(), 60);
    if (const char* pictures = QUENBY_TEST_PICTURES) {
        fs::create_directories(pictures);
        picture.scaled(picture.size() * 3).save(QString::fromStdString((fs::path(pictures) / "performance-chart.png").string()));
        drawer.view->grab().save(QString::fromStdString((fs::path(pictures) / "performance-drawer.png").string()));
    }
}

// The drawer in the machine window, as a picture for people to look at (run it under an X
// server to see it as the window system shows it).
TEST(QNBPerformanceControllerSlow, TheDrawerBesideTheMachineWindow)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& computer = DocumentTestKit::Fake(*document);
    computer.speedMode = 1;
    computer.idle = true;
    document->OnShowPerformance();
    QNBPerformanceController* controller = document->performanceController();
    uint64_t units = 0;
    for (int n = 0; n <= 40; ++n) {
        units += uint64_t((3 + std::cos(n / 5.0)) * kUnitsPerSecond / 2);
        // The configured 30 frames a second.
        computer.performance = {units, uint64_t(n) * 500000, kMicrosPerUnit, 1, 1023000, int64_t(n) * 15};
        controller->OnPerformanceTimer();
    }
    controller->OnChangeSpeedMode();
    TestApplication::ProcessEventsUntil([] { return false; }, 300);
    QMainWindow* window = document->mainWindow();
    EXPECT_TRUE(document->performanceDrawer()->isVisible());
    if (const char* pictures = QUENBY_TEST_PICTURES) {
        fs::create_directories(pictures);
        // On an X server the picture comes back from the server, as people see it.
        const QPixmap picture = QGuiApplication::platformName() == "xcb"
                                    ? window->screen()->grabWindow(window->winId())
                                    : window->grab();
        picture.save(QString::fromStdString(
            (fs::path(pictures) / ("performance-window-" + QGuiApplication::platformName().toStdString() + ".png"))
                .string()));
    }
}
