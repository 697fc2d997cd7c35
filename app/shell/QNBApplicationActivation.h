#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

#include <chrono>
#include <optional>
#include <string>

// One Quenby per session: the running one answers freedesktop's Application interface
// (org.freedesktop.Application) at its object path on the session bus, under its name. A
// second start hands its files over with Open, or without files asks with Activate to be
// brought forward, and ends; the running one opens the files as files handed to the
// application open (a disk image goes into the machine that holds it, else into a free
// drive, else into a new machine).
namespace QNBApplicationActivation {

inline constexpr const char* kInterface = "org.freedesktop.Application";

// How long a start waits for the running Quenby to take its files before it gives up, as
// the desktop's single-instance applications do. The environment variable
// QUENBY_HANDOVER_LIMIT (seconds, any positive number) shortens it for tests.
inline constexpr std::chrono::seconds kHandOverLimit{60};
// When a start that waits says so on standard error.
inline constexpr std::chrono::seconds kHandOverNotice{3};

// Every start: takes the application's name on the session bus, or hands its files to the
// Quenby that owns it and waits for that one's answer as long as it lives, up to the limit;
// it never goes on beside a running Quenby. nullopt: this start owns the name now (or
// there is no bus) and goes on as the first. Otherwise the status to end with: 0 when the
// running Quenby took the files, 1 (with a message naming its process on standard error)
// when it did not answer within the limit or refused them.
std::optional<int> TakeTheNameOrHandOver(const QDBusConnection& bus, const QStringList& files);

// A file named on the command line as the application opens it: a path, made absolute when
// it is relative (to the working folder of the start that named it), or any other URI as it
// stands. A machine keeps its disks' paths in its file, which may be opened from anywhere.
std::string FileOfArgument(const QString& argument);

// The running Quenby: answers Open and Activate, and opens or brings forward after the
// reply, so that the second start is not held while alerts wait for the user. Main thread.
void HandleMessage(const QDBusMessage& message, const QDBusConnection& connection);

} // namespace QNBApplicationActivation
