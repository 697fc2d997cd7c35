#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>

#include <memory>
#include <optional>
#include <vector>

#include "app/scripting/QNBScriptCommands.h"

class QNBDocument;
class QNBScriptCommand;

// Scripting over D-Bus: the application on the session bus under its identifier
// (kApplicationIdentifier), with an object for the application, one per machine document,
// and under each document its screen and its devices:
//   /nl/fernhill/kx/quenby                          nl.fernhill.kx.quenby.Application
//   /nl/fernhill/kx/quenby/document/<n>             nl.fernhill.kx.quenby.Document
//   /nl/fernhill/kx/quenby/document/<n>/screen      nl.fernhill.kx.quenby.Screen
//   /nl/fernhill/kx/quenby/document/<n>/device/<d>  nl.fernhill.kx.quenby.Device
// Documents are numbered in the order they opened; a device path names the device
// ("S6D1", "cassette_recorder" for "cassette recorder") and is looked up on every call.
// Properties go through org.freedesktop.DBus.Properties; enumerations travel as their
// four characters. A command is a method named after it, with an optional direct
// parameter (a variant) and its arguments by key (a{sv}); object arguments are object
// paths. Failures are D-Bus errors: kEventFailedError (-10000) with the text,
// kNotAnEnumerationMemberError (-10023), kCannotCoerceError (-1700) and
// kNoSuchObjectError for a path that names nothing. Commands that wait (the screen, a
// download) reply when done. Introspection lists each object's commands, properties and
// the objects below it. Main thread only.
class QNBScriptingService : public QDBusVirtualObject {
public:
    static constexpr const char* kEventFailedError = "nl.fernhill.kx.quenby.Error.EventFailed";
    static constexpr const char* kNotAnEnumerationMemberError = "nl.fernhill.kx.quenby.Error.NotAnEnumerationMember";
    static constexpr const char* kCannotCoerceError = "nl.fernhill.kx.quenby.Error.CannotCoerce";
    static constexpr const char* kNoSuchObjectError = "nl.fernhill.kx.quenby.Error.NoSuchObject";
    static constexpr const char* kUnknownCommandError = "nl.fernhill.kx.quenby.Error.UnknownCommand";

    QNBScriptingService();
    ~QNBScriptingService() override;

    // The application's object path ("/nl/fernhill/kx/quenby").
    static QString RootPath();
    // Registers the objects and takes the name; false (with a warning) when the bus or the
    // name is not to be had, for instance when another instance holds it.
    bool start(QDBusConnection connection);
    void stop();

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

    // Front to back: the documents in the order their windows were last activated, those
    // never activated after them, newest first.
    std::vector<std::shared_ptr<QNBDocument>> orderedDocuments() const;
    QString pathOf(const std::shared_ptr<QNBDocument>& document) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Target {
        enum class Kind { Application, Document, Screen, Device } kind = Kind::Application;
        std::shared_ptr<QNBDocument> document;
        std::optional<QNBDocumentScripting::DeviceRef> device;
    };
    std::optional<Target> resolve(const QString& path) const;
    std::optional<ScriptObject> resolveArgument(const QVariant& value, bool& namesNothing) const;

    bool handleProperties(const QDBusMessage& message, const QDBusConnection& connection, const Target& target);
    std::optional<QVariant> getProperty(const Target& target, const QString& key) const;
    QStringList propertyKeys(const Target& target) const;
    QStringList settableKeys(const Target& target) const;
    QStringList commandNames(const Target& target) const;
    // The names of the objects below a path, for introspection.
    QStringList childNodes(const QString& path) const;
    void runCommand(const QDBusMessage& message, const QDBusConnection& connection, const Target& target);

    struct Numbered {
        std::weak_ptr<QNBDocument> document;
        int number = 0;
    };
    // Every open document has its number (and so its object) from the moment it opens,
    // whatever a script asked before: the ones not numbered yet get theirs, oldest first,
    // before a path is named or looked up.
    void numberOpenDocuments() const;
    mutable std::vector<Numbered> mNumbers;
    mutable int mNextNumber = 1;
    std::vector<std::weak_ptr<QNBDocument>> mActivationOrder; // front first
    std::optional<QDBusConnection> mConnection;
};
