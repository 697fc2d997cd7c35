/*
 * Asks an application's accessible tree over D-Bus for its nodes and their properties, and
 * searches it by role and name. The constructor first learns the accessibility bus's address over
 * a short-lived session connection, then opens the connection that the queries share through Call.
 * Searches descend from a given node by asking for roles and children in turn. Nothing is cached:
 * a Node is only a service and a path, and every question is a blocking round trip, so two calls
 * can answer differently as the windows change.
 */
#include "tests/app/walk/AccessibilityBus.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QThread>

namespace quenby::test {

namespace {

constexpr const char* kAccessibleInterface = "org.a11y.atspi.Accessible";
// Milliseconds for one call, not for a whole search: a search asks at least one question per node
// it visits.
constexpr int kAccessibilityCallTimeout = 10000;

// The accessibility bus's address, from the launcher on the session bus (which D-Bus
// starts on the first question).
QString AccessibilityBusAddress(const QString& sessionBusAddress)
{
    QDBusConnection session = QDBusConnection::connectToBus(sessionBusAddress, "quenby-walk-session");
    QString address;
    // A refused try waits 100 ms, so quick refusals give up after about 5 seconds (50 x 100 ms); a
    // try that times out takes 10 seconds more. An address that never came is returned empty.
    for (int tries = 0; tries < 50 && address.isEmpty(); ++tries) {
        const QDBusMessage reply = session.call(
            QDBusMessage::createMethodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
            QDBus::Block, kAccessibilityCallTimeout);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            address = reply.arguments().front().toString();
        else
            QThread::msleep(100);
    }
    QDBusConnection::disconnectFromBus("quenby-walk-session");
    return address;
}

// The text inside a property's answer (a variant).
QString VariantText(const QDBusMessage& reply)
{
    if (reply.arguments().isEmpty())
        return QString();
    // An error reply carries its message as a plain string, not a QDBusVariant, so the conversion
    // gives an empty variant and a failed read looks like an empty text.
    return reply.arguments().front().value<QDBusVariant>().variant().toString();
}

} // namespace

// The name is declared before the bus and so is ready when the bus is opened with it. It is the
// same for every object, and Qt hands back the existing connection for a name in use: one object
// must end before the next connects.
AccessibilityBus::AccessibilityBus(const QString& sessionBusAddress)
    : mConnectionName("quenby-walk-accessibility"),
      mBus(QDBusConnection::connectToBus(AccessibilityBusAddress(sessionBusAddress), mConnectionName))
{
    mConnected = mBus.isConnected();
}

AccessibilityBus::~AccessibilityBus() { QDBusConnection::disconnectFromBus(mConnectionName); }

// Errors and timeouts throw nothing; they come back as a message of another type than
// ReplyMessage, which callers have to tell apart.
QDBusMessage AccessibilityBus::Call(const Node& node, const QString& interface, const QString& member,
                                    const QList<QVariant>& arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(node.service, node.path, interface, member);
    call.setArguments(arguments);
    return mBus.call(call, QDBus::Block, kAccessibilityCallTimeout);
}

std::optional<AccessibilityBus::Node> AccessibilityBus::Application(const QString& name) const
{
    const Node registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    // The registry's children are the applications. Each costs a question for its name, which must
    // match exactly; the first match wins.
    for (const Node& application : Children(registry))
        if (Name(application) == name)
            return application;
    return std::nullopt;
}

std::vector<AccessibilityBus::Node> AccessibilityBus::Children(const Node& node) const
{
    const QDBusMessage reply = Call(node, kAccessibleInterface, "GetChildren");
    std::vector<Node> children;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return children;
    // The answer is an array of (service, path) structures, read strictly in order. Each child
    // brings its own service, which is how the registry's children lead into other processes.
    const QDBusArgument list = reply.arguments().front().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QString service;
        QDBusObjectPath path;
        list.beginStructure();
        list >> service >> path;
        list.endStructure();
        children.push_back({service, path.path()});
    }
    list.endArray();
    return children;
}

QString AccessibilityBus::Name(const Node& node) const
{
    const QDBusMessage reply =
        Call(node, "org.freedesktop.DBus.Properties", "Get", {QString(kAccessibleInterface), QString("Name")});
    return VariantText(reply);
}

QString AccessibilityBus::Description(const Node& node) const
{
    const QDBusMessage reply =
        Call(node, "org.freedesktop.DBus.Properties", "Get", {QString(kAccessibleInterface), QString("Description")});
    return VariantText(reply);
}

QString AccessibilityBus::Role(const Node& node) const
{
    const QDBusMessage reply = Call(node, kAccessibleInterface, "GetRoleName");
    return reply.arguments().isEmpty() ? QString() : reply.arguments().front().toString();
}

QString AccessibilityBus::Text(const Node& node) const
{
    // From the first character to the end (-1).
    const QDBusMessage reply = Call(node, "org.a11y.atspi.Text", "GetText", {QVariant(0), QVariant(-1)});
    // Without the type check an error's message, also a first argument, would pass for the field's
    // text.
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()
               ? reply.arguments().front().toString()
               : QString();
}

bool AccessibilityBus::Enabled(const Node& node) const
{
    // The state set is two 32-bit words; "enabled" is state 8 (ATSPI_STATE_ENABLED).
    const QDBusMessage reply = Call(node, kAccessibleInterface, "GetState");
    if (reply.arguments().isEmpty())
        return false;
    const QDBusArgument words = reply.arguments().front().value<QDBusArgument>();
    QList<uint> states;
    words >> states;
    // The first word holds states 0 to 31, so state 8 is the bit of value 256; a state such as 40
    // would be bit 8 of the second word.
    return !states.isEmpty() && (states.front() & (1u << 8));
}

QRect AccessibilityBus::Extents(const Node& node) const
{
    // Screen coordinates (ATSPI_COORD_TYPE_SCREEN).
    const QDBusMessage reply = Call(node, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(uint(0))});
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    const QDBusArgument box = reply.arguments().front().value<QDBusArgument>();
    int x = 0, y = 0, width = 0, height = 0;
    box.beginStructure();
    box >> x >> y >> width >> height;
    box.endStructure();
    return QRect(x, y, width, height);
}

bool AccessibilityBus::Press(const Node& node) const
{
    // The C++ type sets the D-Bus type: the action's index goes as a signed int, the coordinate
    // type in Extents as an unsigned one.
    const QDBusMessage reply = Call(node, "org.a11y.atspi.Action", "DoAction", {QVariant::fromValue(0)});
    return reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
           reply.arguments().front().toBool();
}

namespace {

// Roles whose children (cells, characters) are never what the walk looks for, and would
// take a question each.
bool WalkPassesOver(const QString& role) { return role == "table" || role == "text" || role == "list"; }

} // namespace

// The starting node is tested too, so depth 0 looks at it alone and depth 2 reaches its
// grandchildren. The role is compared before `wanted` runs, which spares that test's questions on
// other nodes.
std::optional<AccessibilityBus::Node> AccessibilityBus::Find(const Node& from, const QString& role,
                                                             const std::function<bool(const Node&)>& wanted,
                                                             int depth) const
{
    const QString own = Role(from);
    if ((role.isEmpty() || own == role) && wanted(from))
        return from;
    // This comes after the match, so a table or list can itself be found, though nothing inside it
    // can.
    if (depth <= 0 || WalkPassesOver(own))
        return std::nullopt;
    for (const Node& child : Children(from))
        if (std::optional<Node> found = Find(child, role, wanted, depth - 1))
            return found;
    return std::nullopt;
}

std::optional<AccessibilityBus::Node> AccessibilityBus::FindNamed(const Node& from, const QString& role,
                                                                  const QString& name, int depth) const
{
    return Find(
        from, role,
        [&](const Node& node) {
            // Every text starts with an empty one, so an empty name matches only nodes without a
            // name. The first match in tree order wins: "Save" takes "Save As" if that comes
            // before "Save".
            const QString shown = Name(node);
            return shown == name || (!name.isEmpty() && shown.startsWith(name));
        },
        depth);
}

std::vector<AccessibilityBus::Node> AccessibilityBus::FindAll(const Node& from, const QString& role, int depth) const
{
    std::vector<Node> found;
    // A std::function, so that the lambda can call itself by name. It goes on below a match, so
    // nested tree items are all collected, parents before their children. Unlike in Find, an empty
    // role does not stand for any role.
    std::function<void(const Node&, int)> walk = [&](const Node& node, int left) {
        const QString own = Role(node);
        if (own == role)
            found.push_back(node);
        if (left > 0 && !WalkPassesOver(own))
            for (const Node& child : Children(node))
                walk(child, left - 1);
    };
    walk(from, depth);
    return found;
}

} // namespace quenby::test
