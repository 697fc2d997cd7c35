#include "app/inspector/QNBInspectorTrailSaver.h"

#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/inspector/QNBInstructionTrailDataSource.h"
#include "core/AII6502Core.h"
#include "core/AIIInspector.h"
#include "core/KXException.h"
#include "core/KXThread.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/TextFormat.h"

namespace {

// Lines gather in a buffer that goes out in one write: ten million lines are too many
// system calls to make one each.
constexpr size_t kWriteBufferSize = 256 * 1024;
// How often the progress window shows the writer's progress, in milliseconds.
constexpr int kPollInterval = 50;

// Appends the bytes at offset, which moves past them. 0, or the errno of the failure.
int WriteAll(int file, off_t& offset, const std::string& bytes)
{
    const int error = PlatformFiles::WriteAt(file, bytes.data(), bytes.size(), offset);
    if (error == 0)
        offset += off_t(bytes.size());
    return error;
}

void ReportFailure(QWidget* window, const std::string& path, int error)
{
    RunCriticalAlert(window, std::nullopt, LocalizedFormat("InstructionTrailSaveFailed"), std::nullopt, std::nullopt,
                     path, LocalizedFileErrorText(error));
}

} // namespace

QNBInspectorTrailSaver::QNBInspectorTrailSaver() = default;

QNBInspectorTrailSaver::~QNBInspectorTrailSaver() = default;

std::string QNBInspectorTrailSaver::trailLine(unsigned lineNumber, const AIITrailEntry& entry, bool for65C02)
{
    const std::string instruction = QNBInstructionTrailDataSource::instructionText(entry, for65C02);
    char line[128];
    const int length = std::snprintf(line, sizeof line, "%u\t%llu\t%s\t0x%02X\t0x%02X\t0x%02X\t0x%02X\t0x%02X\n",
                                     lineNumber, static_cast<unsigned long long>(entry.cycleCount), instruction.c_str(),
                                     entry.a, entry.x, entry.y, entry.p, entry.s);
    return std::string(line, size_t(std::min(length, int(sizeof line) - 1)));
}

int QNBInspectorTrailSaver::saveTo(int file, AIIInspector* inspector, const std::atomic<bool>& mustStop,
                                   const std::function<void(double)>& progress)
{
    std::string buffer;
    buffer.reserve(kWriteBufferSize + 128);
    buffer += kHeader;
    const unsigned count = inspector->GetTrailLength();
    const bool for65C02 = inspector->GetProcessorType() == kKind65C02;
    double reported = 0;
    off_t offset = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (mustStop)
            return ECANCELED;
        buffer += trailLine(i + 1, inspector->GetTrailEntry(i), for65C02);
        if (buffer.size() >= kWriteBufferSize) {
            if (const int error = WriteAll(file, offset, buffer))
                return error;
            buffer.clear();
        }
        const double done = double(i) / count * 100;
        if (done - reported > 0.5) {
            reported = done;
            progress(done);
        }
    }
    return WriteAll(file, offset, buffer);
}

void QNBInspectorTrailSaver::doItWithInspector(AIIInspector* inspector, const std::string& path, QWidget* parent)
{
    mMustStop = false;
    // Written beside its place, which it takes only once whole: a trail that fails or is
    // cancelled leaves the file there as it was. Never a FIFO or a device.
    int openError = 0;
    std::unique_ptr<FileBeingSaved> file = FileBeingSaved::Create(path, openError);
    if (!file) {
        ReportFailure(parent, path, openError);
        return;
    }

    QProgressDialog window(parent);
    window.setWindowTitle(QString::fromStdString(LocalizedText("InstructionTrailSaverTitle")));
    window.setWindowModality(Qt::ApplicationModal);
    window.setAutoClose(false);
    window.setAutoReset(false);
    window.setMinimumDuration(0);
    window.setCancelButtonText(QString::fromStdString(LocalizedText("CancelButtonText")));
    // The bar and the text are set directly: the window's own setValue would run the event
    // loop again from inside the progress reports.
    auto* progressBar = new QProgressBar;
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    window.setBar(progressBar);
    auto* percentageText = new QLabel(QString::fromStdString(Format("%.1f %%", 0.0)));
    window.setLabel(percentageText);
    connect(&window, &QProgressDialog::canceled, this, &QNBInspectorTrailSaver::onCancel);
    mWindow = &window;

    // The writer leaves its progress and its end where the window's timer reads them on
    // the main thread: nothing made on one thread is freed on the other.
    int error = 0;
    std::atomic<double> reported{0};
    std::atomic<bool> finished{false};
    std::thread writer;
    try {
        writer = KXMakeThread([&, inspector, descriptor = file->Descriptor()] {
            error = saveTo(descriptor, inspector, mMustStop, [&reported](double done) { reported = done; });
            finished = true;
        });
    } catch (const KXException& refused) {
        // The system gives no thread to write with: nothing is written, and the user hears why
        // once the hidden file is gone.
        mWindow = nullptr;
        file.reset();
        ReportFailure(parent, path, refused.GetCode());
        return;
    }
    QTimer poll;
    poll.setInterval(kPollInterval);
    double shown = 0;
    connect(&poll, &QTimer::timeout, &window, [&] {
        const double done = reported;
        if (done != shown) {
            shown = done;
            progressBar->setValue(int(done));
            percentageText->setText(QString::fromStdString(Format("%.1f %%", done)));
        }
        if (finished)
            window.done(0);
    });
    poll.start();
    window.exec();
    // Cancel hides the window at once; the writer stops before its next line.
    mMustStop = true;
    writer.join();
    mWindow = nullptr;
    if (error == ECANCELED)
        return;
    // A full disk or a failing one may show only as the file is synced.
    if (!error)
        error = file->Commit();
    // Nothing of the trail stays beside the file while the alert is open.
    file.reset();
    if (error)
        ReportFailure(parent, path, error);
}
