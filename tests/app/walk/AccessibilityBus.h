#pragma once

#include <QDBusConnection>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace quenby::test {

// The desktop's accessibility bus (AT-SPI) as a screen reader sees it: the application's
// windows, menus, buttons and tree items with their roles, names, descriptions (the tool
// tips) and places on the screen. The walk finds what to click by name through it, as a
// user finds it by looking. Qt offers its widgets there when the application runs with
// QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1; the bus starts through the session bus.
class AccessibilityBus {
public:
    struct Node {
        QString service;
        QString path;
        bool operator==(const Node&) const = default;
    };

    // Through the session bus at this address.
    explicit AccessibilityBus(const QString& sessionBusAddress);
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    bool connected() const { return mConnected; }

    // The registered application of that name (its accessible root).
    std::optional<Node> Application(const QString& name) const;
    std::vector<Node> Children(const Node& node) const;
    QString Name(const Node& node) const;
    QString Description(const Node& node) const;
    QString Role(const Node& node) const;
    // What a text field holds (AT-SPI's text interface); empty for other nodes.
    QString Text(const Node& node) const;
    // Whether it can be used now (AT-SPI's "enabled" state).
    bool Enabled(const Node& node) const;
    // Where it is on the screen; empty when it has no place.
    QRect Extents(const Node& node) const;
    // The node's first action ("Press" for a button or a menu item).
    bool Press(const Node& node) const;

    // Depth first below `from`, not deeper than `depth`: the first node of the role (any
    // role when empty) for which `wanted` holds.
    std::optional<Node> Find(const Node& from, const QString& role, const std::function<bool(const Node&)>& wanted,
                             int depth = 8) const;
    // The same by name: the first whose name is `name` (or starts with it, for "…" titles).
    std::optional<Node> FindNamed(const Node& from, const QString& role, const QString& name, int depth = 8) const;
    // Every node of the role below `from`.
    std::vector<Node> FindAll(const Node& from, const QString& role, int depth = 8) const;

private:
    QDBusMessage Call(const Node& node, const QString& interface, const QString& member,
                      const QList<QVariant>& arguments = {}) const;

    QString mConnectionName;
    QDBusConnection mBus;
    bool mConnected = false;
};

} // namespace quenby::test
