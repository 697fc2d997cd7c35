#include "app/scripting/QNBScriptingService.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QEvent>
#include <QMainWindow>

#include <algorithm>

#include "app/document/QNBDocument.h"
#include "app/scripting/QNBDeviceAS.h"
#include "app/scripting/QNBDocumentScripting.h"
#include "app/scripting/QNBScreenAS.h"
#include "app/scripting/QNBScriptCommand.h"
#include "app/scripting/QNBScriptCommandAlerts.h"
#include "app/scripting/QNBScriptingTerms.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/shell/QNBApplicationActivation.h"
#include "app/shell/QNBDocumentController.h"
#include "platform/AppIdentity.h"

namespace {

const QString kInterfacePrefix = QString(kApplicationIdentifier) + ".";
const QString kPropertiesInterface = "org.freedesktop.DBus.Properties";
const QString kIntrospectableInterface = "org.freedesktop.DBus.Introspectable";
const QString kPeerInterface = "org.freedesktop.DBus.Peer";

// The commands of the application object, by the event code their class dispatches on.
struct ApplicationCommand {
    const char* name;
    uint32_t eventCode;
};
constexpr ApplicationCommand kApplicationCommands[] = {
    {"insert", FourCharCode("Inst")},        {"insertBlank", FourCharCode("InsB")},
    {"insertURL", FourCharCode("IUrl")},     {"playTape", FourCharCode("PlaT")},
    {"recordTape", FourCharCode("RecT")},    {"typeText", FourCharCode("TypT")},
    {"typeLine", FourCharCode("TypL")},      {"typeCtrl", FourCharCode("TypC")},
    {"typeKey", FourCharCode("TypK")},       {"typeOpenApple", FourCharCode("TypO")},
    {"typeClosedApple", FourCharCode("TypA")}, {"make", 0}};

// Device names as path elements: a path allows letters, digits and underscores only.
QString DeviceElement(const std::string& name) { return QString::fromStdString(name).replace(' ', '_'); }

// A value as a D-Bus message carries it: variants unwrapped, containers taken apart.
QVariant Plain(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return Plain(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        switch (argument.currentType()) {
        case QDBusArgument::MapType: {
            QVariantMap map = qdbus_cast<QVariantMap>(argument);
            for (QVariant& entry : map)
                entry = Plain(entry);
            return map;
        }
        case QDBusArgument::ArrayType: {
            QVariantList list = qdbus_cast<QVariantList>(argument);
            for (QVariant& entry : list)
                entry = Plain(entry);
            return list;
        }
        default:
            return QVariant();
        }
    }
    return value;
}

// A value for a reply: lists of objects as object paths (ao); other lists go as av.
QVariant Wire(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return value;
    const QVariantList list = value.toList();
    QList<QDBusObjectPath> paths;
    for (const QVariant& entry : list) {
        if (entry.userType() != qMetaTypeId<QDBusObjectPath>())
            return value;
        paths.append(entry.value<QDBusObjectPath>());
    }
    return list.isEmpty() ? value : QVariant::fromValue(paths);
}

QDBusMessage ErrorReply(const QDBusMessage& message, const QNBScriptCommand& command)
{
    switch (command.errorNumber()) {
    case QNBScriptCommand::kNotAnEnumerationMember:
        return message.createErrorReply(QNBScriptingService::kNotAnEnumerationMemberError, QString());
    case QNBScriptCommand::kCannotCoerce:
        return message.createErrorReply(QNBScriptingService::kCannotCoerceError, QString());
    default:
        return message.createErrorReply(QNBScriptingService::kEventFailedError, command.errorString());
    }
}

QDBusMessage ReplyFor(const QDBusMessage& message, const QNBScriptCommand& command)
{
    if (command.failed())
        return ErrorReply(message, command);
    if (!command.result().isValid())
        return message.createReply();
    return message.createReply(Wire(command.result()));
}

QString InterfaceFor(int kind)
{
    static const char* const kNames[] = {"Application", "Document", "Screen", "Device"};
    return kInterfacePrefix + kNames[kind];
}

} // namespace

QNBScriptingService::QNBScriptingService() = default;

QNBScriptingService::~QNBScriptingService() { stop(); }

QString QNBScriptingService::RootPath() { return "/" + QString(kApplicationIdentifier).replace('.', '/'); }

bool QNBScriptingService::start(QDBusConnection connection)
{
    if (!connection.isConnected()) {
        qWarning("Scripting is off: there is no D-Bus session bus.");
        return false;
    }
    if (!connection.registerVirtualObject(RootPath(), this, QDBusConnection::SubPath)) {
        qWarning("Scripting is off: its objects cannot be registered on the session bus.");
        // The name without the objects would hold every later start of Quenby waiting.
        connection.unregisterService(kApplicationIdentifier);
        return false;
    }
    if (!connection.registerService(kApplicationIdentifier)) {
        qWarning("Scripting is off: the name %s is taken on the session bus.", kApplicationIdentifier);
        connection.unregisterObject(RootPath(), QDBusConnection::UnregisterTree);
        return false;
    }
    mConnection = connection;
    qApp->installEventFilter(this);
    return true;
}

void QNBScriptingService::stop()
{
    if (!mConnection)
        return;
    qApp->removeEventFilter(this);
    mConnection->unregisterService(kApplicationIdentifier);
    mConnection->unregisterObject(RootPath(), QDBusConnection::UnregisterTree);
    mConnection.reset();
}

// ---- documents and their order ----

bool QNBScriptingService::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType()) {
        for (const std::shared_ptr<QNBDocument>& document : QNBDocumentController::shared().documents()) {
            if (document->mainWindow() != watched)
                continue;
            std::erase_if(mActivationOrder, [&](const std::weak_ptr<QNBDocument>& entry) {
                const std::shared_ptr<QNBDocument> held = entry.lock();
                return !held || held == document;
            });
            mActivationOrder.insert(mActivationOrder.begin(), document);
            break;
        }
    }
    return QDBusVirtualObject::eventFilter(watched, event);
}

std::vector<std::shared_ptr<QNBDocument>> QNBScriptingService::orderedDocuments() const
{
    const std::vector<std::shared_ptr<QNBDocument>>& open = QNBDocumentController::shared().documents();
    std::vector<std::shared_ptr<QNBDocument>> ordered;
    for (const std::weak_ptr<QNBDocument>& entry : mActivationOrder)
        if (std::shared_ptr<QNBDocument> document = entry.lock();
            document && std::find(open.begin(), open.end(), document) != open.end())
            ordered.push_back(document);
    for (auto document = open.rbegin(); document != open.rend(); ++document)
        if (std::find(ordered.begin(), ordered.end(), *document) == ordered.end())
            ordered.push_back(*document);
    return ordered;
}

void QNBScriptingService::numberOpenDocuments() const
{
    std::erase_if(mNumbers, [](const Numbered& entry) { return entry.document.expired(); });
    for (const std::shared_ptr<QNBDocument>& document : QNBDocumentController::shared().documents())
        if (std::none_of(mNumbers.begin(), mNumbers.end(),
                         [&](const Numbered& entry) { return entry.document.lock() == document; }))
            mNumbers.push_back({document, mNextNumber++});
}

QString QNBScriptingService::pathOf(const std::shared_ptr<QNBDocument>& document) const
{
    numberOpenDocuments();
    auto found = std::find_if(mNumbers.begin(), mNumbers.end(),
                              [&](const Numbered& entry) { return entry.document.lock() == document; });
    const int number = found != mNumbers.end() ? found->number : mNextNumber++;
    if (found == mNumbers.end())
        mNumbers.push_back({document, number});
    return RootPath() + "/document/" + QString::number(number);
}

std::optional<QNBScriptingService::Target> QNBScriptingService::resolve(const QString& path) const
{
    if (path == RootPath())
        return Target{};
    const QString prefix = RootPath() + "/document/";
    if (!path.startsWith(prefix))
        return std::nullopt;
    const QStringList parts = path.mid(prefix.size()).split('/');
    bool isNumber = false;
    const int number = parts[0].toInt(&isNumber);
    if (!isNumber)
        return std::nullopt;
    const auto& open = QNBDocumentController::shared().documents();
    numberOpenDocuments();
    std::shared_ptr<QNBDocument> document;
    for (const Numbered& entry : mNumbers)
        if (entry.number == number)
            document = entry.document.lock();
    if (!document || std::find(open.begin(), open.end(), document) == open.end())
        return std::nullopt;
    Target target;
    target.document = document;
    target.kind = Target::Kind::Document;
    if (parts.size() == 1)
        return target;
    if (parts.size() == 2 && parts[1] == "screen") {
        target.kind = Target::Kind::Screen;
        return target;
    }
    if (parts.size() == 3 && parts[1] == "device") {
        for (const QNBDocumentScripting::DeviceRef& device : QNBDocumentScripting::orderedDevices(*document))
            if (DeviceElement(device.name) == parts[2]) {
                target.kind = Target::Kind::Device;
                target.device = device;
                return target;
            }
    }
    return std::nullopt;
}

std::optional<ScriptObject> QNBScriptingService::resolveArgument(const QVariant& value, bool& namesNothing) const
{
    namesNothing = false;
    if (value.userType() != qMetaTypeId<QDBusObjectPath>())
        return std::nullopt;
    const std::optional<Target> target = resolve(value.value<QDBusObjectPath>().path());
    if (!target) {
        namesNothing = true;
        return std::nullopt;
    }
    if (target->kind != Target::Kind::Document && target->kind != Target::Kind::Device)
        return std::nullopt;
    return ScriptObject{target->document, target->device};
}

// ---- introspection ----

QStringList QNBScriptingService::commandNames(const Target& target) const
{
    switch (target.kind) {
    case Target::Kind::Application: {
        QStringList names;
        for (const ApplicationCommand& command : kApplicationCommands)
            names << command.name;
        return names;
    }
    case Target::Kind::Document:
        return {"reset", "restart", "freeze", "unfreeze", "dumpMemory", "waitForScreen"};
    case Target::Kind::Screen:
        return {"samePicture", "writeScreen"};
    case Target::Kind::Device:
        return QNBDeviceAS::Commands(*target.device);
    }
    return {};
}

QStringList QNBScriptingService::settableKeys(const Target& target) const
{
    switch (target.kind) {
    case Target::Kind::Application:
        return {"soundEffectsEnabled", "hiresRenderingMode"};
    case Target::Kind::Document: {
        QStringList keys;
        for (const char* key : QNBDocumentScripting::SettableKeys())
            keys << key;
        return keys;
    }
    case Target::Kind::Device:
        return QNBDeviceAS::SettableKeys(*target.device);
    case Target::Kind::Screen:
        break;
    }
    return {};
}

QStringList QNBScriptingService::childNodes(const QString& path) const
{
    const QString documents = RootPath() + "/document";
    if (path == RootPath())
        return {"document"};
    if (path == documents) {
        QStringList numbers;
        for (const std::shared_ptr<QNBDocument>& document : orderedDocuments())
            numbers << pathOf(document).section('/', -1);
        return numbers;
    }
    if (path.endsWith("/device")) {
        const std::optional<Target> machine = resolve(path.chopped(int(QString("/device").size())));
        if (!machine || machine->kind != Target::Kind::Document)
            return {};
        QStringList names;
        for (const QNBDocumentScripting::DeviceRef& device : QNBDocumentScripting::orderedDevices(*machine->document))
            names << DeviceElement(device.name);
        return names;
    }
    const std::optional<Target> target = resolve(path);
    if (target && target->kind == Target::Kind::Document)
        return {"screen", "device"};
    return {};
}

QString QNBScriptingService::introspect(const QString& path) const
{
    // Qt puts this inside the object's node, after the standard interfaces' own entries.
    QString xml;
    if (const std::optional<Target> target = resolve(path)) {
        xml += QString("  <interface name=\"%1\">\n").arg(InterfaceFor(int(target->kind)));
        // A command takes an optional direct parameter and its arguments by key; what it
        // answers depends on the command.
        for (const QString& name : commandNames(*target))
            xml += QString("    <method name=\"%1\">\n"
                           "      <arg name=\"direct\" type=\"v\" direction=\"in\"/>\n"
                           "      <arg name=\"arguments\" type=\"a{sv}\" direction=\"in\"/>\n"
                           "    </method>\n")
                       .arg(name);
        const QStringList settable = settableKeys(*target);
        for (const QString& key : propertyKeys(*target)) {
            // The type of the value it has now; a property without one reads as a text.
            const std::optional<QVariant> value = getProperty(*target, key);
            const char* signature =
                value && value->isValid() ? QDBusMetaType::typeToSignature(Wire(*value).metaType()) : "s";
            xml += QString("    <property name=\"%1\" type=\"%2\" access=\"%3\"/>\n")
                       .arg(key, QString::fromLatin1(signature ? signature : "v"),
                            settable.contains(key) ? "readwrite" : "read");
        }
        xml += "  </interface>\n";
    }
    for (const QString& child : childNodes(path))
        xml += QString("  <node name=\"%1\"/>\n").arg(child);
    return xml;
}

// ---- properties ----

QStringList QNBScriptingService::propertyKeys(const Target& target) const
{
    switch (target.kind) {
    case Target::Kind::Application:
        return {"soundEffectsEnabled", "diskfolder", "hiresRenderingMode", "frontmostDocument", "documents"};
    case Target::Kind::Document: {
        QStringList keys;
        for (const char* key : QNBDocumentScripting::PropertyKeys())
            keys << key;
        return keys << "orderedDevices" << "graphicsScreen";
    }
    case Target::Kind::Screen:
        return {"contents", "orderedLines", "compactContents", "compactOrderedLines"};
    case Target::Kind::Device:
        return QNBDeviceAS::Keys(*target.device);
    }
    return {};
}

std::optional<QVariant> QNBScriptingService::getProperty(const Target& target, const QString& key) const
{
    switch (target.kind) {
    case Target::Kind::Application: {
        QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
        if (key == "soundEffectsEnabled")
            return delegate && delegate->soundEffectsEnabled();
        if (key == "diskfolder")
            return QString::fromStdString(delegate ? delegate->diskfolder().value_or("") : std::string());
        if (key == "hiresRenderingMode")
            return FourCharText(delegate ? delegate->hiresRenderingMode() : QNBAppDelegate::kHiResNTSC);
        if (key == "frontmostDocument") {
            const std::vector<std::shared_ptr<QNBDocument>> ordered = orderedDocuments();
            return QVariant::fromValue(QDBusObjectPath(ordered.empty() ? "/" : pathOf(ordered.front())));
        }
        if (key == "documents") {
            QVariantList paths;
            for (const std::shared_ptr<QNBDocument>& document : orderedDocuments())
                paths.append(QVariant::fromValue(QDBusObjectPath(pathOf(document))));
            return paths.isEmpty() ? QVariant::fromValue(QList<QDBusObjectPath>()) : QVariant(paths);
        }
        return std::nullopt;
    }
    case Target::Kind::Document: {
        if (key == "orderedDevices") {
            QList<QDBusObjectPath> paths;
            for (const QNBDocumentScripting::DeviceRef& device : QNBDocumentScripting::orderedDevices(*target.document))
                paths.append(QDBusObjectPath(pathOf(target.document) + "/device/" + DeviceElement(device.name)));
            return QVariant::fromValue(paths);
        }
        if (key == "graphicsScreen")
            return QVariant::fromValue(QDBusObjectPath(pathOf(target.document) + "/screen"));
        return QNBDocumentScripting::Get(*target.document, key);
    }
    case Target::Kind::Screen: {
        const bool compact = key.startsWith("compact");
        if (!propertyKeys(target).contains(key))
            return std::nullopt;
        const std::vector<QString> lines =
            QNBDocumentScripting::ScreenLines(*target.document, compact).value_or(std::vector<QString>());
        if (key.endsWith("ontents")) {
            QString text;
            for (const QString& line : lines)
                text += line + '\n';
            return text;
        }
        return QStringList(lines.begin(), lines.end());
    }
    case Target::Kind::Device:
        return QNBDeviceAS::Get(*target.document, *target.device, key);
    }
    return std::nullopt;
}

bool QNBScriptingService::handleProperties(const QDBusMessage& message, const QDBusConnection& connection,
                                           const Target& target)
{
    const QList<QVariant> arguments = message.arguments();
    const QString member = message.member();
    if (member == "GetAll") {
        QVariantMap all;
        for (const QString& key : propertyKeys(target))
            if (std::optional<QVariant> value = getProperty(target, key); value && value->isValid())
                all.insert(key, Wire(*value));
        connection.send(message.createReply(QVariant::fromValue(all)));
        return true;
    }
    if ((member != "Get" && member != "Set") || arguments.size() < 2) {
        connection.send(message.createErrorReply(QDBusError::UnknownMethod, "No such method of the properties."));
        return true;
    }
    const QString key = arguments[1].toString();
    if (member == "Get") {
        const std::optional<QVariant> value = getProperty(target, key);
        if (!value) {
            connection.send(message.createErrorReply(QDBusError::UnknownProperty, "No such property: " + key));
            return true;
        }
        // Without a value (nil) a property reads as an empty text.
        connection.send(message.createReply(
            QVariant::fromValue(QDBusVariant(value->isValid() ? Wire(*value) : QVariant(QString())))));
        return true;
    }
    if (arguments.size() < 3) {
        connection.send(message.createErrorReply(QDBusError::InvalidArgs, "Set needs a value."));
        return true;
    }
    const QVariant value = Plain(arguments[2]);
    QNBScriptCommand command;
    const QNBScriptCommandAlerts alerts;
    bool known = false;
    switch (target.kind) {
    case Target::Kind::Application: {
        QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
        if (key == "soundEffectsEnabled") {
            known = true;
            if (const std::optional<bool> on = ScriptBool(value); !on)
                command.failWrongKindOfValue();
            else if (delegate)
                delegate->setSoundEffectsEnabled(*on);
        } else if (key == "hiresRenderingMode") {
            known = true;
            if (const std::optional<uint32_t> code = ScriptCode(value); !code)
                command.failWrongKindOfValue();
            else if (delegate)
                delegate->setHiresRenderingMode(*code);
        }
        break;
    }
    case Target::Kind::Document:
        known = QNBDocumentScripting::Set(*target.document, key, value, command);
        break;
    case Target::Kind::Device:
        known = QNBDeviceAS::Set(*target.document, *target.device, key, value, command);
        break;
    case Target::Kind::Screen:
        break;
    }
    if (!known) {
        connection.send(message.createErrorReply(QDBusError::PropertyReadOnly, "The property cannot be set: " + key));
        return true;
    }
    alerts.failIfItMetAny(command);
    connection.send(ReplyFor(message, command));
    return true;
}

// ---- commands ----

void QNBScriptingService::runCommand(const QDBusMessage& message, const QDBusConnection& connection,
                                     const Target& target)
{
    // (arguments), (direct), or (direct, arguments).
    const QList<QVariant> raw = message.arguments();
    std::optional<QVariant> direct;
    QVariantMap arguments;
    if (raw.size() == 1 && message.signature() == "a{sv}") {
        arguments = Plain(raw[0]).toMap();
    } else {
        if (!raw.isEmpty())
            direct = Plain(raw[0]);
        if (raw.size() >= 2)
            arguments = Plain(raw[1]).toMap();
    }
    const QString name = message.member();
    auto command = std::make_shared<QNBScriptCommand>(direct, arguments);
    // Its alerts never hold the reply; what it met is its error.
    const QNBScriptCommandAlerts alerts;
    auto finish = [&] {
        alerts.failIfItMetAny(*command);
        if (command->isSuspended()) {
            message.setDelayedReply(true);
            command->setResumeHandler([connection, message](QNBScriptCommand& done) {
                QDBusConnection(connection).send(ReplyFor(message, done));
            });
            return;
        }
        connection.send(ReplyFor(message, *command));
    };
    auto unknown = [&] {
        connection.send(message.createErrorReply(kUnknownCommandError, "No such command: " + name));
    };
    // Object arguments name something, or the request fails before its command runs.
    auto object = [&](const char* key, std::optional<ScriptObject>& out) {
        bool namesNothing = false;
        out = resolveArgument(arguments.value(key), namesNothing);
        if (namesNothing)
            connection.send(message.createErrorReply(kNoSuchObjectError, QString("%1 names no object.").arg(key)));
        return !namesNothing;
    };

    switch (target.kind) {
    case Target::Kind::Application: {
        const auto found = std::find_if(std::begin(kApplicationCommands), std::end(kApplicationCommands),
                                        [&](const ApplicationCommand& entry) { return name == entry.name; });
        if (found == std::end(kApplicationCommands))
            return unknown();
        command = std::make_shared<QNBScriptCommand>(direct, arguments, found->eventCode);
        const uint32_t event = found->eventCode;
        if (name == "make") {
            const std::optional<QString> className = direct ? ScriptString(*direct) : std::nullopt;
            if (!className || !QNBScriptingTerms::FindMachineClass(className->toStdString())) {
                connection.send(message.createErrorReply(
                    kEventFailedError, QString::fromStdString("No machine of that class can be made: the classes are " +
                                                              QNBScriptingTerms::MachineClassNames() + ".")));
                return;
            }
            if (std::shared_ptr<QNBDocument> document = QNBScriptCommands::QNBCreateCommand(*className)) {
                command->setResult(QVariant::fromValue(QDBusObjectPath(pathOf(document))));
            } else {
                // Why is what the alert it met says; without one, in these words.
                alerts.failIfItMetAny(*command);
                if (!command->failed())
                    command->failWithText("No machine could be made.");
            }
        } else if (event == FourCharCode("Inst") || event == FourCharCode("InsB") || event == FourCharCode("IUrl")) {
            std::optional<ScriptObject> drive;
            if (!object("TargetDevice", drive))
                return;
            QNBScriptCommands::QNBScriptInsert(command, drive);
        } else if (event == FourCharCode("PlaT") || event == FourCharCode("RecT")) {
            std::optional<ScriptObject> recorder;
            if (!object("TargetRecorder", recorder))
                return;
            QNBScriptCommands::QNBScriptPlayRecord(*command, recorder);
        } else {
            std::optional<ScriptObject> machine;
            if (!object("TargetMachine", machine))
                return;
            const std::vector<std::shared_ptr<QNBDocument>> ordered = orderedDocuments();
            QNBScriptCommands::QNBScriptTypeCommand(*command, machine, ordered.empty() ? nullptr : ordered.front());
        }
        return finish();
    }
    case Target::Kind::Document: {
        QNBDocument& document = *target.document;
        if (name == "reset")
            QNBDocumentScripting::resetAS(document, *command);
        else if (name == "restart")
            QNBDocumentScripting::restartAS(document, *command);
        else if (name == "freeze")
            QNBDocumentScripting::freezeAS(document, *command);
        else if (name == "unfreeze")
            QNBDocumentScripting::unfreezeAS(document, *command);
        else if (name == "dumpMemory")
            QNBDocumentScripting::dumpMemoryAS(document, *command);
        else if (name == "waitForScreen")
            waitForScreenAS(target.document, command);
        else
            return unknown();
        return finish();
    }
    case Target::Kind::Screen: {
        if (name != "samePicture" && name != "writeScreen")
            return unknown();
        if (QNBDocumentScripting::FailedAsSwitchedOff(*target.document, *command))
            return finish();
        // The picture of this request, taken now.
        const QNBScreenPictureAS picture(ScriptScreenPicture(target.document->appleIIScreenView()));
        if (name == "samePicture")
            picture.samePicture(*command);
        else
            picture.writeScreen(*command);
        return finish();
    }
    case Target::Kind::Device:
        if (!QNBDeviceAS::Perform(*target.document, *target.device, name, *command))
            return unknown();
        return finish();
    }
}

bool QNBScriptingService::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Introspection and pings are Qt's to answer; it asks introspect() for our part.
    const QString interface = message.interface();
    if ((message.member() == "Introspect" && (interface.isEmpty() || interface == kIntrospectableInterface)) ||
        interface == kPeerInterface)
        return false;
    // A second start of Quenby hands its files over.
    if (interface == QNBApplicationActivation::kInterface && message.path() == RootPath()) {
        QNBApplicationActivation::HandleMessage(message, connection);
        return true;
    }
    const std::optional<Target> target = resolve(message.path());
    if (!target) {
        connection.send(message.createErrorReply(kNoSuchObjectError, "No such object: " + message.path()));
        return true;
    }
    if (message.interface() == kPropertiesInterface)
        return handleProperties(message, connection, *target);
    runCommand(message, connection, *target);
    return true;
}
