#include "platform/DisplayLossGuard.h"

#include <QString>

#include <atomic>
#include <cstdio>
#include <errno.h>

#include "platform/EmergencyEnd.h"

namespace {

std::atomic<QtMessageHandler> gPrevious{nullptr};
std::atomic<long long> gLimitMilliseconds{0};
std::atomic<bool> gEnding{false};

void EndForALostDisplay()
{
    if (gEnding.exchange(true))
        return;
    std::fprintf(stderr, "%s: the display went away: the disks are written back and the program ends\n",
                 program_invocation_short_name);
    // _exit: the machines' threads still run, and the static objects' destructors would
    // pull their objects away from under them.
    EmergencyEnd::RunAllAndExit(1, std::chrono::milliseconds(gLimitMilliseconds.load()));
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (const QtMessageHandler previous = gPrevious.load())
        previous(type, context, message);
    if (DisplayLossGuard::SaysTheDisplayWentAway(type, message))
        EndForALostDisplay();
}

} // namespace

DisplayLossGuard::DisplayLossGuard(std::chrono::milliseconds limit)
{
    gLimitMilliseconds = limit.count();
    gPrevious = qInstallMessageHandler(Handle);
}

DisplayLossGuard::~DisplayLossGuard() { qInstallMessageHandler(gPrevious.exchange(nullptr)); }

bool DisplayLossGuard::SaysTheDisplayWentAway(QtMsgType type, const QString& message)
{
    // Qt's xcb and Wayland platforms, which call exit(1) right after these.
    return type == QtWarningMsg && (message.startsWith(QLatin1String("The X11 connection broke")) ||
                                    message.startsWith(QLatin1String("The Wayland connection broke")));
}
