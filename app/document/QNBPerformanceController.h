#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

#include "app/document/QNBPerformanceChart.h"

class AIIComputer;

// One reading of the machine's clocks (AIIComputer::GetPerformanceSample and the frame
// count), as a sample of the performance drawer takes it.
struct QNBPerformanceSample {
    uint64_t units = 0;       // machine time, in clock units
    uint64_t nowMicros = 0;   // wall time
    double microsPerUnit = 0; // the length of one clock unit
    int cpuKind = 0;          // the running processor: 0 6502, 1 65C02, 2 Z80
    int64_t cpuHz = 0;        // its clock frequency
    int64_t frames = 0;       // video frames delivered so far
};

// The performance drawer's contents: how fast the machine really runs. Twice a second while
// the drawer is open it samples the machine and shows the processor's effective clock rate,
// its speed in per cent of real time (lowest, highest and average of the series), the frame
// rate, the speed mode and whether the machine idles, and keeps two rings of the last 74
// speed ratios and frame rates that the chart draws. A series starts as the drawer opens
// and whenever the machine is frozen; its first sample only records where it starts.
// Main thread only.
class QNBPerformanceController : public QObject {
public:
    // The rings' length: the chart's width holds that many samples, 2 points apart.
    static constexpr int kHistoryLength = 74;

    // The machine being watched (null while there is none) and its configured video scan
    // frequency; the document answers both.
    using ComputerSource = std::function<AIIComputer*()>;
    using ScanFrequencySource = std::function<unsigned()>;
    QNBPerformanceController(ComputerSource computer, ScanFrequencySource scanFrequency, QObject* parent = nullptr);
    ~QNBPerformanceController() override;

    // The drawer's view, built once: the processor box with its figures, the frame rate,
    // the speed mode and the chart with the idle text over it.
    QWidget* makeView(QWidget* parent);
    QWidget* view() const { return mView; }

    void StartSeries();
    // One sample of the machine; nothing without a machine or while it is frozen.
    void OnPerformanceTimer();
    // The sample proper, of a reading taken from a running machine.
    void takeSample(const QNBPerformanceSample& sample);
    void OnFreeze() { StartSeries(); }
    // The speed mode changed (or the machine was switched on): its words and the chart.
    void OnChangeSpeedMode();

    // What the chart draws.
    const std::vector<double>& cpuHistory() const { return mCPUHistory; }
    const std::vector<double>& videoHistory() const { return mVideoHistory; }
    int lastCPUHistoryIndex() const { return mLastCPUHistoryIndex; }
    int lastVideoHistoryIndex() const { return mLastVideoHistoryIndex; }
    double currentCPUMax() const { return mCurrentCPUMax; }
    double currentCPUMin() const { return mCurrentCPUMin; }
    // 0 while there is no machine.
    int GetSpeedMode() const;
    unsigned nominalVideoScanFreq() const;
    // The machine idles at a speed other than regular, where idling shows.
    bool mustShowIdleState() const;
    bool isShowingIdleState() const;
    // The idle text's frame in the chart; empty without it.
    QRectF idleIndicatorRect() const;

    // Puts a value into a ring after its newest entry, wrapping to index 0 after index 73.
    static void AddToRing(std::vector<double>& ring, int& lastIndex, double value);

    // The drawer's fields, for tests and the window.
    QLabel* cpuPerformanceField() const { return mCPUPerformance; }
    QLabel* cpuAverageField() const { return mCPUAverage; }
    QLabel* cpuMinField() const { return mCPUMin; }
    QLabel* cpuMaxField() const { return mCPUMax; }
    QLabel* videoPerformanceField() const { return mVideoPerformance; }
    QLabel* speedIndicationField() const { return mSpeedIndication; }
    QGroupBox* cpuBox() const { return mCPUBox; }
    QNBPerformanceChart* chart() const { return mPerformanceChart; }

private:
    void showIdleState();
    void redrawChart();

    QPointer<QLabel> mCPUAverage;
    QPointer<QLabel> mCPUMax;
    QPointer<QLabel> mCPUMin;
    QPointer<QLabel> mCPUPerformance;
    QPointer<QLabel> mVideoPerformance;
    QPointer<QNBPerformanceChart> mPerformanceChart;
    QPointer<QLabel> mSpeedIndication;
    QPointer<QLabel> mIdleText;
    QPointer<QGroupBox> mCPUBox;
    QPointer<QWidget> mView;
    ComputerSource mComputer;
    ScanFrequencySource mScanFrequency;

    bool mFreshlyInitialized = true;
    uint64_t mLastRealtime = 0;
    uint64_t mStartRealtime = 0;
    uint64_t mLastTick = 0;
    uint64_t mStartTick = 0;
    uint64_t mLastFrameCount = 0;
    // Higher than any sample, so that the first one becomes the minimum.
    double mCurrentCPUMin = 18446744073709551616.0;
    double mCurrentCPUMax = 0;
    std::vector<double> mCPUHistory;
    std::vector<double> mVideoHistory;
    int mLastCPUHistoryIndex = -1;
    int mLastVideoHistoryIndex = -1;
};
