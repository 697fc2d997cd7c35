#include "app/shell/QNBApplicationActivation.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include <memory>

#include "app/document/QNBDocument.h"
#include "app/shell/QNBDocumentController.h"
#include "platform/AppIdentity.h"

namespace {

// How long a second start waits for the running one to take its files.
constexpr int kHandOverTimeoutMs = 10000;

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

bool QNBApplicationActivation::HandOverToRunningInstance(const QDBusConnection& bus, const QStringList& files)
{
    if (!bus.isConnected() || !bus.interface() || !bus.interface()->isServiceRegistered(kApplicationIdentifier))
        return false;
    QDBusMessage call;
    if (files.isEmpty()) {
        call = QDBusMessage::createMethodCall(kApplicationIdentifier, ApplicationObjectPath(), kInterface, "Activate");
        call << QVariantMap();
    } else {
        QStringList uris;
        for (const QString& file : files)
            uris << UriOfArgument(file);
        call = QDBusMessage::createMethodCall(kApplicationIdentifier, ApplicationObjectPath(), kInterface, "Open");
        call << uris << QVariantMap();
    }
    const QDBusMessage reply = bus.call(call, QDBus::Block, kHandOverTimeoutMs);
    return reply.type() == QDBusMessage::ReplyMessage;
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
