// quenby-script: drives a running Quenby over D-Bus from the command line.
//
//   quenby-script [--timeout SECONDS] OBJECT get KEY
//   quenby-script [--timeout SECONDS] OBJECT set KEY VALUE
//   quenby-script [--timeout SECONDS] OBJECT properties
//   quenby-script [--timeout SECONDS] OBJECT COMMAND [DIRECT] [Key=VALUE ...]
//   quenby-script [--timeout SECONDS] OBJECT waitForText TEXT
//   quenby-script --help
//
// The commands' arguments are Key=VALUE with the keys the commands take (DestinationFile,
// StartAddress, TargetDevice ...); any other word is the direct parameter.
// OBJECT: "app"; "front" (the frontmost machine) or "document/N", followed by nothing,
// "/screen" or "/device/NAME"; or a whole object path. A VALUE is an integer (decimal,
// 0x or $ hexadecimal), a real number (with a decimal point or an exponent), "true" or
// "false", or a text; a prefix chooses the kind: int:,
// real:, str:, bool:, code: (four characters, sent as a number), obj: (an OBJECT),
// reals: (numbers separated by commas). TargetDevice, TargetRecorder and TargetMachine
// are objects unless a prefix says otherwise. waitForText polls the machine's compact
// text screen (rows without trailing spaces, empty rows left out) until it holds TEXT
// ("\n" for a line break). Every call gives up after the
// time-out (default 30 s); waitForScreen passes it on as the wait's own "Timeout".
//
// Exit status: 0 success, 1 the command failed (printed as "error NUMBER: text"),
// 2 usage, 3 no answer in time or no Quenby on the bus. The application refuses a value
// with the error's number alone (-10023, -1700); the words, and the values the property
// takes, come from the scripting terms the application checks against.
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>

#include "app/scripting/QNBScriptingTerms.h"
#include "platform/AppIdentity.h"

namespace {

const QString kRoot = "/" + QString(kApplicationIdentifier).replace('.', '/');
const QString kService = kApplicationIdentifier;

struct Failure {
    int status;
    QString text;
    // The D-Bus error's name, when the failure is an error reply.
    QString errorName = QString();
};

void Print(const QString& text) { std::printf("%s\n", text.toLocal8Bit().constData()); }

// The commands each object takes, with their arguments; the service's introspection lists
// the same names.
constexpr const char* kHelpStart = R"(usage: quenby-script [--timeout SECONDS] OBJECT get KEY
       quenby-script [--timeout SECONDS] OBJECT set KEY VALUE
       quenby-script [--timeout SECONDS] OBJECT properties
       quenby-script [--timeout SECONDS] OBJECT COMMAND [DIRECT] [Key=VALUE ...]
       quenby-script --help

Drives a running Quenby over the D-Bus session bus.

OBJECT
  app                   the application
  front, document/N     the frontmost machine, or machine N ("app get documents")
  front/screen          a machine's screen
  front/device/NAME     a machine's device: S6D1 (slot 6, drive 1), S1, cassette_recorder
                        ("front get orderedDevices")
  /nl/fernhill/...      a whole object path

VALUE
  123, 0x7B, $7B        an integer
  0.5, 1e-3             a real number
  true, false           a truth value
  anything else         a text
  int: real: str: bool: a prefix chooses the kind; code:ABCD is four characters sent as a
  code: obj: reals:     number, obj:OBJECT an object, reals:R,G,B a list of numbers

Commands of app
  insert PATH TargetDevice=OBJECT                 insert a disk image, or a folder into a
                                                  hard-disk drive
  insertBlank PATH TargetDevice=OBJECT [DiskSize=N]
                                                  a new blank diskette or hard disk
  insertURL URL TargetDevice=OBJECT               a diskette image from the web
  playTape PATH TargetRecorder=OBJECT             play a cassette recording
  recordTape PATH TargetRecorder=OBJECT           record onto a new cassette file
  typeText TEXT [TargetMachine=OBJECT]            type a text ("\n" is Return)
  typeLine TEXT [TargetMachine=OBJECT]            type a text and Return
  typeCtrl TEXT [TargetMachine=OBJECT]            type control characters
  typeKey CODE [TargetMachine=OBJECT]             type a special key
  typeOpenApple TEXT [TargetMachine=OBJECT]       type with Open-Apple held
  typeClosedApple TEXT [TargetMachine=OBJECT]     type with Closed-Apple held
  make CLASS                                      a new machine of the class:
)";

constexpr const char* kHelpCommands = R"(  The insert commands need TargetDevice, a drive (front/device/S6D1); without it they
  fail with ASInsertWrongDriveArgumentErr. The tape commands need TargetRecorder
  (front/device/cassette_recorder); without it they fail with
  ASInsertWrongCassArgumentErr. The typing commands type into the frontmost machine
  when TargetMachine is not given.

Commands of a machine
  reset, restart, freeze, unfreeze
  dumpMemory DestinationFile=PATH StartAddress=N Length=N [MemoryBank=N]
  waitForScreen CompareFile=PATH [StartRow=N EndRow=N StartColumn=N EndColumn=N]
                [Timeout=SECONDS]                 wait until the screen shows the picture
  waitForText TEXT                                wait until the text screen holds TEXT

Commands of a screen
  samePicture CompareFile=PATH [StartRow=N EndRow=N StartColumn=N EndColumn=N]
  writeScreen DestinationFile=PATH [PictureFormat=CODE] [StartRow=N ...]

Commands of a device
  eject                                           drives and the cassette recorder
  formFeed, lineFeed, tearOff [SavePrintAs=PATH]  matrix printers

Values of the properties that can be set (OBJECT set KEY VALUE), of app, of a machine
(front, document/N) and of a device
)";

constexpr const char* kHelpEnd = R"(  A four-character code is written as it is (Spe2) or as code:Spe2.

"properties" lists an object's properties and their values.
Every call gives up after the time-out: --timeout SECONDS, any positive number (default 30).
Exit status: 0 success, 1 the command failed ("error NUMBER: text"), 2 usage, 3 no answer
in time or no Quenby on the bus.
)";

// ---- the scripting terms in words ----

using QNBScriptingTerms::SettableProperty;
using QNBScriptingTerms::ValueKind;

QString QuotedCode(uint32_t code)
{
    QString text = "'";
    for (int shift = 24; shift >= 0; shift -= 8)
        text += QChar(char16_t((code >> shift) & 0xFF));
    return text + "'";
}

QString OneOf(const QStringList& choices)
{
    if (choices.size() < 2)
        return choices.join(QString());
    return QStringList(choices.begin(), choices.end() - 1).join(", ") + " or " + choices.back();
}

// "'Spe1', 'Spe2' or 'Spe3'"; a run of four or more codes that count up by one reads
// "'CSt1' to 'CSt9'".
QString CodeList(std::span<const uint32_t> codes)
{
    QStringList choices;
    for (size_t at = 0; at < codes.size();) {
        size_t end = at + 1;
        while (end < codes.size() && codes[end] == codes[end - 1] + 1)
            ++end;
        if (end - at >= 4) {
            choices << QuotedCode(codes[at]) + " to " + QuotedCode(codes[end - 1]);
        } else {
            for (size_t code = at; code < end; ++code)
                choices << QuotedCode(codes[code]);
        }
        at = end;
    }
    return OneOf(choices);
}

// What a property takes, in words.
QString Takes(const SettableProperty& property)
{
    switch (property.kind) {
    case ValueKind::Truth:
        return "true or false";
    case ValueKind::Number:
        return "a number";
    case ValueKind::WholeNumber:
        return "a whole number";
    case ValueKind::Colour:
        return "red, green and blue from 0 to 1 (reals:R,G,B)";
    case ValueKind::Enumeration:
        return CodeList(property.values->codes);
    }
    return QString();
}

QString Column(const QString& text, qsizetype width) { return text.leftJustified(width - 1) + ' '; }

QString Help()
{
    QString help = kHelpStart;
    for (const QNBScriptingTerms::MachineClass& machineClass : QNBScriptingTerms::kMachineClasses)
        help += "    " + Column(machineClass.name, 46) + machineClass.meaning + "\n";
    help += kHelpCommands;
    for (const SettableProperty& property : QNBScriptingTerms::kSettableProperties) {
        QString takes = Takes(property);
        if (property.values)
            takes += QString(": ") + property.values->meaning;
        help += "  " + Column(QString::fromUtf8(property.object), 9) + Column(QString::fromUtf8(property.key), 21) +
                takes + "\n";
    }
    return help + kHelpEnd;
}

// The words for a value the application refused with an error that carries only its
// number: what the property takes, when it is one the terms know.
QString RefusedValue(const QString& errorName, const QString& key, const QString& value)
{
    if (const SettableProperty* property = QNBScriptingTerms::FindSettableProperty(key.toStdString()))
        return QString("%1 does not take \"%2\": it takes %3.").arg(key, value, Takes(*property));
    if (errorName.endsWith(".NotAnEnumerationMember"))
        return "the value is none of those the property takes.";
    return "the value is of the wrong kind.";
}

QString Relative(const QString& path) { return path.startsWith(kRoot + "/") ? path.mid(kRoot.size() + 1) : path; }

QVariant Unwrap(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return Unwrap(value.value<QDBusVariant>().variant());
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const QDBusArgument argument = value.value<QDBusArgument>();
        if (argument.currentType() == QDBusArgument::MapType) {
            QVariantMap map = qdbus_cast<QVariantMap>(argument);
            for (QVariant& entry : map)
                entry = Unwrap(entry);
            return map;
        }
        if (argument.currentType() == QDBusArgument::ArrayType) {
            if (argument.currentSignature() == "ao") {
                QVariantList list;
                for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(argument))
                    list << QVariant::fromValue(path);
                return list;
            }
            if (argument.currentSignature() == "as")
                return qdbus_cast<QStringList>(argument);
            QVariantList list = qdbus_cast<QVariantList>(argument);
            for (QVariant& entry : list)
                entry = Unwrap(entry);
            return list;
        }
    }
    return value;
}

QString Text(const QVariant& value)
{
    if (value.userType() == qMetaTypeId<QDBusObjectPath>())
        return Relative(value.value<QDBusObjectPath>().path());
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? "true" : "false";
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join('\n');
    if (value.typeId() == QMetaType::QVariantList) {
        QStringList lines;
        for (const QVariant& entry : value.toList())
            lines << Text(entry);
        return lines.join('\n');
    }
    if (value.typeId() == QMetaType::QVariantMap) {
        QStringList lines;
        const QVariantMap map = value.toMap();
        for (auto entry = map.begin(); entry != map.end(); ++entry)
            lines << entry.key() + " = " + Text(entry.value()).replace('\n', "\\n");
        return lines.join('\n');
    }
    QString text = value.toString();
    if (text.endsWith('\n'))
        text.chop(1);
    return text;
}

QString ErrorNumber(const QString& name)
{
    if (name.endsWith(".EventFailed"))
        return "-10000";
    if (name.endsWith(".NotAnEnumerationMember"))
        return "-10023";
    if (name.endsWith(".CannotCoerce"))
        return "-1700";
    if (name.endsWith(".NoSuchObject"))
        return "-1728";
    return name;
}

// What an error says: the reply's own text, or else the D-Bus error's name.
QString ErrorText(const QDBusMessage& reply)
{
    const QString text = reply.errorMessage();
    return text.isEmpty() ? reply.errorName() : text;
}

// The application's errors for a refused value, which carry their number alone.
bool IsNumberOnly(const QString& errorName)
{
    return errorName.endsWith(".NotAnEnumerationMember") || errorName.endsWith(".CannotCoerce");
}

class Client {
public:
    Client(QDBusConnection connection, int timeoutMs) : mConnection(connection), mTimeoutMs(timeoutMs) {}

    // Fails with the exit status and text.
    QList<QVariant> call(const QString& path, const QString& interface, const QString& member,
                         const QList<QVariant>& arguments, int timeoutMs = -1)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, member);
        message.setArguments(arguments);
        const QDBusMessage reply = mConnection.call(message, QDBus::Block, timeoutMs > 0 ? timeoutMs : mTimeoutMs);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            const QString name = reply.errorName();
            if (name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
                name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.Disconnected")
                throw Failure{3, ErrorText(reply)};
            // An error of another service shows its name in place of a number already.
            const QString number = ErrorNumber(name);
            QString text = reply.errorMessage();
            if (text.isEmpty() && number != name)
                text = IsNumberOnly(name) ? RefusedValue(name, QString(), QString()) : name;
            throw Failure{1, "error " + number + (text.isEmpty() ? QString() : ": " + text), name};
        }
        QList<QVariant> values;
        for (const QVariant& value : reply.arguments())
            values << Unwrap(value);
        return values;
    }

    QVariant get(const QString& path, const QString& key)
    {
        const QList<QVariant> values =
            call(path, "org.freedesktop.DBus.Properties", "Get", {QString(), key});
        return values.isEmpty() ? QVariant() : values.first();
    }

    // An OBJECT as the command line names it.
    QString path(const QString& object)
    {
        if (object.startsWith('/'))
            return object;
        if (object == "app")
            return kRoot;
        if (object == "front" || object.startsWith("front/")) {
            const QVariant front = get(kRoot, "frontmostDocument");
            const QString document = front.value<QDBusObjectPath>().path();
            if (document.isEmpty() || document == "/")
                throw Failure{1, "error -1728: there is no machine document."};
            return document + object.mid(5);
        }
        return kRoot + "/" + object;
    }

    int timeoutMs() const { return mTimeoutMs; }

private:
    QDBusConnection mConnection;
    int mTimeoutMs;
};

std::optional<qlonglong> Integer(const QString& text)
{
    bool ok = false;
    qlonglong value = 0;
    if (text.startsWith('$'))
        value = text.mid(1).toLongLong(&ok, 16);
    else if (text.startsWith("0x", Qt::CaseInsensitive))
        value = text.mid(2).toLongLong(&ok, 16);
    else
        value = text.toLongLong(&ok, 10);
    return ok ? std::optional(value) : std::nullopt;
}

QVariant Value(Client& client, const QString& text, const QString& defaultKind = QString())
{
    QString kind = defaultKind;
    QString body = text;
    static const QStringList kKinds = {"int", "real", "str", "bool", "code", "obj", "reals"};
    if (const qsizetype colon = text.indexOf(':'); colon > 0 && kKinds.contains(text.left(colon))) {
        kind = text.left(colon);
        body = text.mid(colon + 1);
    }
    if (kind == "str")
        return body;
    if (kind == "obj")
        return QVariant::fromValue(QDBusObjectPath(client.path(body)));
    if (kind == "code") {
        if (body.size() != 4)
            throw Failure{2, "a code has four characters: " + body};
        uint32_t code = 0;
        for (const QChar character : body)
            code = code << 8 | (character.unicode() & 0xFF);
        return QVariant::fromValue(code);
    }
    if (kind == "real")
        return body.toDouble();
    if (kind == "reals") {
        QVariantList list;
        for (const QString& part : body.split(','))
            list << part.toDouble();
        return list;
    }
    if (kind == "bool" || (kind.isEmpty() && (body == "true" || body == "false")))
        return body == "true" || body == "1";
    if (kind == "int" || kind.isEmpty()) {
        if (const std::optional<qlonglong> number = Integer(body))
            return *number;
        if (kind == "int")
            throw Failure{2, "not an integer: " + body};
    }
    // A bare number with a decimal point or an exponent is a real, as the properties that
    // take one (speakerVolume, keyboardDelay) expect.
    static const QRegularExpression kReal(R"(^[+-]?(\d+\.\d*|\.\d+|\d+)([eE][+-]?\d+)?$)");
    if (kReal.match(body).hasMatch())
        return body.toDouble();
    return body;
}

// Seconds as the bus's time-outs take them: whole milliseconds, at least one, at most
// what an int holds (24 days).
int Milliseconds(double seconds)
{
    return int(std::clamp(std::ceil(seconds * 1000), 1.0, double(std::numeric_limits<int>::max())));
}

QString Unescaped(QString text) { return text.replace("\\n", "\n"); }

int Run(const QStringList& arguments)
{
    if (!arguments.isEmpty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::fputs(Help().toLocal8Bit().constData(), stdout);
        return 0;
    }
    double timeoutSeconds = 30;
    QStringList rest = arguments;
    if (rest.size() >= 2 && rest[0] == "--timeout") {
        bool ok = false;
        timeoutSeconds = rest[1].toDouble(&ok);
        if (!ok || !std::isfinite(timeoutSeconds) || timeoutSeconds <= 0)
            throw Failure{2, "--timeout needs a positive number of seconds."};
        rest = rest.mid(2);
    }
    if (rest.size() < 2)
        throw Failure{2, "usage: quenby-script [--timeout SECONDS] OBJECT VERB [ARGUMENTS...] (--help lists them)"};
    QDBusConnection connection = QDBusConnection::sessionBus();
    if (!connection.isConnected())
        throw Failure{3, "no D-Bus session bus."};
    Client client(connection, Milliseconds(timeoutSeconds));
    const QString path = client.path(rest[0]);
    const QString verb = rest[1];

    if (verb == "get") {
        if (rest.size() != 3)
            throw Failure{2, "usage: OBJECT get KEY"};
        Print(Text(client.get(path, rest[2])));
        return 0;
    }
    if (verb == "set") {
        if (rest.size() != 4)
            throw Failure{2, "usage: OBJECT set KEY VALUE"};
        try {
            client.call(path, "org.freedesktop.DBus.Properties", "Set",
                        {QString(), rest[2], QVariant::fromValue(QDBusVariant(Value(client, rest[3])))});
        } catch (Failure& failure) {
            if (IsNumberOnly(failure.errorName))
                failure.text = "error " + ErrorNumber(failure.errorName) + ": " +
                               RefusedValue(failure.errorName, rest[2], rest[3]);
            throw;
        }
        return 0;
    }
    if (verb == "properties") {
        const QList<QVariant> values = client.call(path, "org.freedesktop.DBus.Properties", "GetAll", {QString()});
        if (!values.isEmpty())
            Print(Text(values.first()));
        return 0;
    }
    if (verb == "waitForText") {
        if (rest.size() != 3)
            throw Failure{2, "usage: OBJECT waitForText TEXT"};
        const QString wanted = Unescaped(rest[2]);
        QElapsedTimer clock;
        clock.start();
        // Trailing spaces and empty rows left out, so that a text ending a row is found.
        while (!client.get(path, "compactTextScreen").toString().contains(wanted)) {
            if (clock.elapsed() > client.timeoutMs())
                throw Failure{1, "error: the screen did not show the text within " + QString::number(timeoutSeconds) +
                                     " s."};
            QThread::msleep(100);
        }
        return 0;
    }

    std::optional<QVariant> direct;
    QVariantMap keyed;
    static const QStringList kObjectKeys = {"TargetDevice", "TargetRecorder", "TargetMachine"};
    // The commands' argument keys; anything else is the direct parameter (a text to type
    // may hold "=" too).
    static const QStringList kKeys = {"DestinationFile", "StartAddress", "Length",      "MemoryBank",
                                      "CompareFile",     "StartRow",     "EndRow",      "StartColumn",
                                      "EndColumn",       "PictureFormat", "DiskSize",   "SavePrintAs",
                                      "Timeout",         "TargetDevice", "TargetRecorder", "TargetMachine"};
    for (const QString& argument : rest.mid(2)) {
        const qsizetype equals = argument.indexOf('=');
        const QString key = equals > 0 ? argument.left(equals) : QString();
        if (kKeys.contains(key)) {
            keyed.insert(key, Value(client, argument.mid(equals + 1), kObjectKeys.contains(key) ? "obj" : QString()));
        } else if (!direct) {
            direct = Value(client, Unescaped(argument));
        } else {
            throw Failure{2, "more than one direct parameter: " + argument};
        }
    }
    int callTimeout = client.timeoutMs();
    if (verb == "waitForScreen") {
        if (!keyed.contains("Timeout"))
            keyed.insert("Timeout", timeoutSeconds);
        callTimeout = Milliseconds(keyed.value("Timeout").toDouble() + 10);
    } else if (verb == "insertURL") {
        callTimeout = Milliseconds(timeoutSeconds + 10);
    }
    QList<QVariant> callArguments;
    if (direct)
        callArguments << QVariant::fromValue(QDBusVariant(*direct));
    callArguments << QVariant::fromValue(keyed);
    const QList<QVariant> values = client.call(path, QString(), verb, callArguments, callTimeout);
    for (const QVariant& value : values)
        Print(Text(value));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int status = 0;
    try {
        status = Run(QCoreApplication::arguments().mid(1));
    } catch (const Failure& failure) {
        std::fprintf(stderr, "quenby-script: %s\n", failure.text.toLocal8Bit().constData());
        status = failure.status;
    }
    // Everything is said: the process ends here. Qt's D-Bus thread would otherwise go on
    // taking the bus's last notices while the application object is taken apart, and warn
    // of invalid types under the answer.
    std::fflush(nullptr);
    std::_Exit(status);
}
