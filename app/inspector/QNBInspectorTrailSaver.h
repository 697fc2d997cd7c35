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
// own behind a modal progress window whose Cancel stops the writer before its next line.
// The trail goes into a hidden file beside its place and takes the place only once whole
// and synced: a save that fails or is cancelled leaves the file there as it was. The
// machine stays in its break meanwhile: the save starts only in a break, and the modal
// window keeps the inspector from resuming it.
class QNBInspectorTrailSaver : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kHeader = "Line\tCycle\tDisassembly\tA\tX\tY\tP\tS\n";

    QNBInspectorTrailSaver();
    ~QNBInspectorTrailSaver() override;

    // Main thread. Writes the trail to the path, replacing the file there once the trail is
    // whole; returns once it is in place, or given up. A file that cannot be made, written,
    // synced or put in place is reported in an alert with the system's reason.
    void doItWithInspector(AIIInspector* inspector, const std::string& path, QWidget* parent = nullptr);
    // Any thread: the writer stops before its next line.
    void onCancel() { mMustStop = true; }
    // The progress window of the save under way, else null.
    QProgressDialog* window() const { return mWindow; }

    // The writer: the header and a line per entry into the open file from its start,
    // stopping before a line once mustStop is set; reports the percentage done whenever it
    // grew by more than half a percent. 0 once every line is written, ECANCELED when it
    // stopped, or the errno of the write that failed.
    static int saveTo(int file, AIIInspector* inspector, const std::atomic<bool>& mustStop,
                      const std::function<void(double)>& progress);
    // "1\t1234\t0800: A9 41      LDA #$41\t0x41\t0x00\t0x00\t0x24\t0xFF\n".
    static std::string trailLine(unsigned lineNumber, const AIITrailEntry& entry, bool for65C02);

private:
    std::atomic<bool> mMustStop{false};
    QProgressDialog* mWindow = nullptr; // while saving
};
