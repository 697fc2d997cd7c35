#include "app/shell/QNBApplicationActivation.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <QUrl>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "app/document/QNBDocument.h"
#include "app/shell/QNBDocumentController.h"
#include "platform/AppIdentity.h"

namespace {

// A Quenby that owns the name but has not registered its objects yet is still starting:
// it is asked again after this pause.
constexpr auto kAskAgainAfter = std::chrono::milliseconds(200);

QString ApplicationObjectPath() { return "/" + QString(kApplicationIdentifier).replace('.', '/'); }

// A file named on the command line as the URI the interface carries: relative paths are
// the second start's, so they are made absolute here.
QString UriOfArgument(const QString& argument)
{
    const QUrl url(argument);
    if (url.isValid() && url.scheme().size() > 1)
        return url.toString();
    return QUrl::fromLocalFile(QFileInfo(argument).absoluteFilePath()).toString();
}

// The other way round: a local file's path, any other URI as it stands.
std::string ArgumentOfUri(const QString& uri)
{
    const QUrl url(uri);
    return (url.isLocalFile() ? url.toLocalFile() : uri).toStdString();
}

std::chrono::milliseconds HandOverLimit()
{
    bool ok = false;
    const double seconds = qEnvironmentVariable("QUENBY_HANDOVER_LIMIT").toDouble(&ok);
    if (ok && std::isfinite(seconds) && seconds > 0 && seconds < 86400)
        return std::chrono::milliseconds(std::llround(seconds * 1000));
    return QNBApplicationActivation::kHandOverLimit;
}

// Open with the files, or Activate without, to the connection that owns the name.
QDBusMessage HandOverCall(const QString& owner, const QStringList& files)
{
    using QNBApplicationActivation::kInterface;
    if (files.isEmpty()) {
        QDBusMessage call = QDBusMessage::createMethodCall(owner, ApplicationObjectPath(), kInterface, "Activate");
        call << QVariantMap();
        return call;
    }
    QStringList uris;
    for (const QString& file : files)
        uris << UriOfArgument(file);
    QDBusMessage call = QDBusMessage::createMethodCall(owner, ApplicationObjectPath(), kInterface, "Open");
    call << uris << QVariantMap();
    return call;
}

// The running Quenby for the messages: its process, which the user can look for and end.
QString Who(const QDBusConnection& bus, const QString& owner)
{
    if (owner.isEmpty())
        return "its process is not known";
    const QDBusReply<uint> pid = bus.interface()->servicePid(owner);
    return pid.isValid() ? QString("process %1").arg(pid.value()) : "connection " + owner;
}

void BringForward()
{
    QNBDocumentController& controller = QNBDocumentController::shared();
    std::shared_ptr<QNBDocument> front = controller.currentDocument();
    if (!front && !controller.documents().empty())
        front = controller.documents().back();
    if (front)
        front->showWindows();
    else
        controller.openUntitledDocumentAndDisplay(true);
}

} // namespace

std::string QNBApplicationActivation::FileOfArgument(const QString& argument)
{
    return ArgumentOfUri(UriOfArgument(argument));
}

std::optional<int> QNBApplicationActivation::TakeTheNameOrHandOver(const QDBusConnection& bus,
                                                                  const QStringList& files)
{
    if (!bus.isConnected() || !bus.interface())
        return std::nullopt;
    const std::chrono::milliseconds limit = HandOverLimit();
    QElapsedTimer clock;
    clock.start();
    const auto elapsed = [&clock] { return std::chrono::milliseconds(clock.elapsed()); };
    QString owner;
    bool told = false;
    // Waits a moment; once the wait is long enough to wonder about, says why.
    const auto pause = [&](std::chrono::milliseconds moment) {
        if (!told && elapsed() >= kHandOverNotice) {
            std::fprintf(stderr, "quenby: waiting for the running Quenby (%s), which does not answer yet.\n",
                         qUtf8Printable(Who(bus, owner)));
            told = true;
        }
        QThread::msleep(moment.count());
    };
    for (;;) {
        // Free: this start is the first and keeps the name for scripting. Taking it, rather
        // than only looking, leaves no moment in which two starts both find it free. A bus
        // that refuses the name outright has no Quenby on it either: this start goes on
        // without scripting.
        const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> taken =
            bus.interface()->registerService(kApplicationIdentifier);
        if (!taken.isValid() || taken.value() == QDBusConnectionInterface::ServiceRegistered)
            return std::nullopt;
        const QDBusReply<QString> ownerReply = bus.interface()->serviceOwner(kApplicationIdentifier);
        if (ownerReply.isValid()) {
            // Its unique connection: the answer must come from the process that is named.
            owner = ownerReply.value();
            const auto left = std::max(limit - elapsed(), kAskAgainAfter);
            QDBusPendingCall pending = bus.asyncCall(HandOverCall(owner, files), int(left.count()));
            while (!pending.isFinished() && elapsed() < limit)
                pause(std::chrono::milliseconds(50));
            if (!pending.isFinished())
                break;
            const QDBusMessage reply = pending.reply();
            if (reply.type() == QDBusMessage::ReplyMessage)
                return 0;
            // Still starting (its objects are not there yet), or gone (its connection
            // closed without a reply): ask again, or take the name it left.
            static const QStringList kAskAgain = {"org.freedesktop.DBus.Error.UnknownObject",
                                                  "org.freedesktop.DBus.Error.UnknownInterface",
                                                  "org.freedesktop.DBus.Error.UnknownMethod",
                                                  "org.freedesktop.DBus.Error.ServiceUnknown",
                                                  "org.freedesktop.DBus.Error.NoReply",
                                                  "org.freedesktop.DBus.Error.Timeout",
                                                  "org.freedesktop.DBus.Error.Disconnected"};
            if (!kAskAgain.contains(reply.errorName())) {
                std::fprintf(stderr, "quenby: the running Quenby (%s) refused the hand-over: %s %s\n",
                             qUtf8Printable(Who(bus, owner)), qUtf8Printable(reply.errorName()),
                             qUtf8Printable(reply.errorMessage()));
                return 1;
            }
        }
        if (elapsed() >= limit)
            break;
        pause(kAskAgainAfter);
    }
    // What was sent stays with it: it may still take the files once it answers.
    std::fprintf(stderr,
                 "quenby: the running Quenby (%s) did not answer within %s s; it may still open the files once "
                 "it answers. If it does not, end that process and start Quenby again.\n",
                 qUtf8Printable(Who(bus, owner)), qUtf8Printable(QString::number(double(limit.count()) / 1000.0)));
    return 1;
}

void QNBApplicationActivation::HandleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    const QString member = message.member();
    const QList<QVariant> arguments = message.arguments();
    if (member == "Activate") {
        connection.send(message.createReply());
        QMetaObject::invokeMethod(qApp, &BringForward, Qt::QueuedConnection);
        return;
    }
    if (member == "Open" && !arguments.isEmpty() && arguments[0].canConvert<QStringList>()) {
        connection.send(message.createReply());
        std::vector<std::string> paths;
        for (const QString& uri : arguments[0].toStringList())
            paths.push_back(ArgumentOfUri(uri));
        QMetaObject::invokeMethod(
            qApp,
            [paths] {
                for (const std::string& path : paths)
                    QNBDocumentController::shared().openDocumentFromMenu(path);
            },
            Qt::QueuedConnection);
        return;
    }
    connection.send(message.createErrorReply(QDBusError::UnknownMethod,
                                             QString("%1 has no method %2 of that signature").arg(kInterface, member)));
}
