#pragma once

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/AIITrailEntry.h"

class AIIInspector;
class QProgressDialog;
class QWidget;

// One save of the instruction trail as UTF-8 tab-separated text: a header line, then one
// line per entry, oldest first, numbered from 1. The lines are written on a thread of their
// own behind a modal progress window whose Cancel stops the writer before its next line;
// what was written stays in the file. The machine stays in its break meanwhile: the save
// starts only in a break, and the modal window keeps the inspector from resuming it.
class QNBInspectorTrailSaver : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kHeader = "Line\tCycle\tDisassembly\tA\tX\tY\tP\tS\n";

    QNBInspectorTrailSaver();
    ~QNBInspectorTrailSaver() override;

    // Main thread. Makes the file anew and writes the trail into it; returns once the file
    // is closed. A file that cannot be made or written is reported in an alert with the
    // system's reason.
    void doItWithInspector(AIIInspector* inspector, const std::string& path, QWidget* parent = nullptr);
    // Any thread: the writer stops before its next line.
    void onCancel() { mMustStop = true; }
    // The progress window of the save under way, else null.
    QProgressDialog* window() const { return mWindow; }

    // The writer: the header and a line per entry into the open file, stopping before a
    // line once mustStop is set; reports the percentage done whenever it grew by more than
    // half a percent. 0, or the errno of the write that failed.
    static int saveTo(int file, AIIInspector* inspector, const std::atomic<bool>& mustStop,
                      const std::function<void(double)>& progress);
    // "1\t1234\t0800: A9 41      LDA #$41\t0x41\t0x00\t0x00\t0x24\t0xFF\n".
    static std::string trailLine(unsigned lineNumber, const AIITrailEntry& entry, bool for65C02);

private:
    std::atomic<bool> mMustStop{false};
    QProgressDialog* mWindow = nullptr; // while saving
};
