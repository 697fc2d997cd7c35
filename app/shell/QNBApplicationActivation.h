#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>

// One Quenby per session: the running one answers freedesktop's Application interface
// (org.freedesktop.Application) at its object path on the session bus, under its name. A
// second start hands its files over with Open, or without files asks with Activate to be
// brought forward, and ends; the running one opens the files as files handed to the
// application open (a disk image goes into the machine that holds it, else into a free
// drive, else into a new machine).
namespace QNBApplicationActivation {

inline constexpr const char* kInterface = "org.freedesktop.Application";

// The second start: true when a running Quenby took the files (or the activation); false
// when none answers on the bus, and this start goes on as the first.
bool HandOverToRunningInstance(const QDBusConnection& bus, const QStringList& files);

// The running Quenby: answers Open and Activate, and opens or brings forward after the
// reply, so that the second start is not held while alerts wait for the user. Main thread.
void HandleMessage(const QDBusMessage& message, const QDBusConnection& connection);

} // namespace QNBApplicationActivation
