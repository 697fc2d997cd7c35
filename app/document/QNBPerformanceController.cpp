#include "app/document/QNBPerformanceController.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

#include "app/document/QNBPerformanceChart.h"
#include "core/AIIComputer.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"

namespace {

constexpr int kZ80 = 2;
// The clock-rate field's background tells the processor kind.
const QColor kZ80Background(255, 128, 0);
const QColor kProcessorBackground(200, 0, 0);

constexpr const char* kSpeedIndications[] = {
    TEXT_KEY("RegularSpeedIndication"),
    TEXT_KEY("MaximumSpeedIndication"),
    TEXT_KEY("HighSpeedIndication"),
};

// The clock rate in MHz, and percentages and frame rates.
QString Megahertz(double value) { return QString::fromStdString(Format("%.3f", value)); }
QString Tenths(double value) { return QString::fromStdString(Format("%.1f", value)); }

QLabel* Field(QWidget* parent)
{
    auto* field = new QLabel(parent);
    field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field->setMinimumWidth(60);
    field->setTextInteractionFlags(Qt::NoTextInteraction);
    return field;
}

void SetBackground(QLabel& field, const QColor& color)
{
    QPalette palette = field.palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::WindowText, Qt::white);
    field.setPalette(palette);
    field.setAutoFillBackground(true);
}

} // namespace

QNBPerformanceController::QNBPerformanceController(ComputerSource computer, ScanFrequencySource scanFrequency,
                                                   QObject* parent)
    : QObject(parent), mComputer(std::move(computer)), mScanFrequency(std::move(scanFrequency))
{
    mCPUHistory.reserve(kHistoryLength);
    mVideoHistory.reserve(kHistoryLength);
}

QNBPerformanceController::~QNBPerformanceController() = default;

QWidget* QNBPerformanceController::makeView(QWidget* parent)
{
    if (mView)
        return mView;
    auto* view = new QWidget(parent);
    auto* layout = new QVBoxLayout(view);

    mCPUBox = new QGroupBox(LocalizedQText("CPU6502Title"), view);
    auto* figures = new QFormLayout(mCPUBox);
    mCPUPerformance = Field(mCPUBox);
    SetBackground(*mCPUPerformance, kProcessorBackground);
    mCPUAverage = Field(mCPUBox);
    mCPUMin = Field(mCPUBox);
    mCPUMax = Field(mCPUBox);
    figures->addRow(LocalizedQText("PerformanceClockRateLabel"), mCPUPerformance);
    figures->addRow(LocalizedQText("PerformanceAverageLabel"), mCPUAverage);
    figures->addRow(LocalizedQText("PerformanceMinimumLabel"), mCPUMin);
    figures->addRow(LocalizedQText("PerformanceMaximumLabel"), mCPUMax);
    layout->addWidget(mCPUBox);

    auto* video = new QFormLayout;
    mVideoPerformance = Field(view);
    video->addRow(LocalizedQText("PerformanceVideoLabel"), mVideoPerformance);
    layout->addLayout(video);

    mSpeedIndication = new QLabel(view);
    mSpeedIndication->setAlignment(Qt::AlignCenter);
    layout->addWidget(mSpeedIndication);

    mPerformanceChart = new QNBPerformanceChart(view);
    mPerformanceChart->setPerformanceController(this);
    layout->addWidget(mPerformanceChart, 0, Qt::AlignHCenter);
    // Over the chart's upper middle, on the capsule the chart draws behind it.
    mIdleText = new QLabel(LocalizedQText("PerformanceIdleText"), mPerformanceChart);
    QPalette palette = mIdleText->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    mIdleText->setPalette(palette);
    mIdleText->adjustSize();
    mIdleText->move((QNBPerformanceChart::kWidth - mIdleText->width()) / 2, 8);
    mIdleText->hide();
    layout->addStretch(1);

    mView = view;
    OnChangeSpeedMode();
    return view;
}

void QNBPerformanceController::StartSeries()
{
    mFreshlyInitialized = true;
    mCurrentCPUMin = 18446744073709551616.0;
    mCurrentCPUMax = 0;
    mCPUHistory.clear();
    mVideoHistory.clear();
    mLastCPUHistoryIndex = -1;
    mLastVideoHistoryIndex = -1;
    redrawChart();
    for (QLabel* field : {mCPUAverage.data(), mCPUMax.data(), mCPUMin.data(), mCPUPerformance.data(),
                          mVideoPerformance.data()})
        if (field)
            field->clear();
}

void QNBPerformanceController::OnPerformanceTimer()
{
    AIIComputer* computer = mComputer ? mComputer() : nullptr;
    if (!computer || computer->IsFrozen())
        return;
    QNBPerformanceSample sample;
    sample.units = computer->GetPerformanceSample(sample.nowMicros, sample.microsPerUnit, sample.cpuKind, sample.cpuHz);
    sample.frames = computer->GetFrameCount();
    takeSample(sample);
}

void QNBPerformanceController::takeSample(const QNBPerformanceSample& sample)
{
    const uint64_t units = sample.units;
    const uint64_t now = sample.nowMicros;
    const uint64_t frames = uint64_t(sample.frames);
    const double u = sample.microsPerUnit;
    if (mFreshlyInitialized) {
        mStartTick = units;
        mStartRealtime = now;
        showIdleState();
        redrawChart();
    } else if (const uint64_t dt = now - mLastRealtime; dt != 0) {
        if (units > mLastTick) {
            // The machine time that passed per unit of wall time: 1.0 is real time.
            const double ratio = double(units - mLastTick) / (double(dt) / u);
            if (mCPUPerformance) {
                mCPUPerformance->setText(Megahertz(double(sample.cpuHz) * ratio / 1000000.0));
                SetBackground(*mCPUPerformance, sample.cpuKind == kZ80 ? kZ80Background : kProcessorBackground);
            }
            if (mCPUBox)
                mCPUBox->setTitle(LocalizedQText(sample.cpuKind == kZ80   ? "CPUZ80Title"
                                       : sample.cpuKind != 0 ? "CPU65C02Title"
                                                             : "CPU6502Title"));
            if (ratio < mCurrentCPUMin)
                mCurrentCPUMin = ratio;
            if (ratio > mCurrentCPUMax)
                mCurrentCPUMax = ratio;
            const double average = double(units - mStartTick) / (double(now - mStartRealtime) / u);
            if (mCPUMin)
                mCPUMin->setText(Tenths(mCurrentCPUMin * 100));
            if (mCPUMax)
                mCPUMax->setText(Tenths(mCurrentCPUMax * 100));
            if (mCPUAverage)
                mCPUAverage->setText(Tenths(average * 100));
            // Negated for the Z80, whose stretches the chart draws in their own colour.
            AddToRing(mCPUHistory, mLastCPUHistoryIndex, sample.cpuKind == kZ80 ? -ratio : ratio);
        } else {
            // The machine's time went back (a restored state): the average starts afresh.
            mStartTick = units;
            mStartRealtime = now;
        }
        if (frames > mLastFrameCount) {
            const double fps = double(frames - mLastFrameCount) * 1000000.0 / double(dt);
            if (mVideoPerformance)
                mVideoPerformance->setText(Tenths(fps));
            AddToRing(mVideoHistory, mLastVideoHistoryIndex, fps);
        }
        showIdleState();
        redrawChart();
    }
    mLastTick = units;
    mLastFrameCount = frames;
    mLastRealtime = now;
    mFreshlyInitialized = false;
}

void QNBPerformanceController::AddToRing(std::vector<double>& ring, int& lastIndex, double value)
{
    const int index = lastIndex >= kHistoryLength - 1 ? 0 : lastIndex + 1;
    if (size_t(index) < ring.size())
        ring[size_t(index)] = value;
    else
        ring.push_back(value);
    lastIndex = index;
}

void QNBPerformanceController::OnChangeSpeedMode()
{
    redrawChart();
    const int mode = GetSpeedMode();
    if (mSpeedIndication && mode >= 0 && mode <= 2)
        mSpeedIndication->setText(LocalizedQText(kSpeedIndications[mode]));
}

int QNBPerformanceController::GetSpeedMode() const
{
    AIIComputer* computer = mComputer ? mComputer() : nullptr;
    return computer ? computer->GetSpeedMode() : 0;
}

unsigned QNBPerformanceController::nominalVideoScanFreq() const { return mScanFrequency ? mScanFrequency() : 60; }

bool QNBPerformanceController::mustShowIdleState() const
{
    AIIComputer* computer = mComputer ? mComputer() : nullptr;
    return computer && computer->IsIdle() && computer->GetSpeedMode() != 0;
}

bool QNBPerformanceController::isShowingIdleState() const { return mIdleText && !mIdleText->isHidden(); }

QRectF QNBPerformanceController::idleIndicatorRect() const { return mIdleText ? QRectF(mIdleText->geometry()) : QRectF(); }

void QNBPerformanceController::showIdleState()
{
    if (mIdleText)
        mIdleText->setVisible(mustShowIdleState());
}

void QNBPerformanceController::redrawChart()
{
    if (mPerformanceChart)
        mPerformanceChart->InvalidateChart(1);
}
