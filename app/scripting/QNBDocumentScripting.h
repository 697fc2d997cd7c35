#pragma once

#include <QString>
#include <QVariant>

#include <optional>
#include <string>
#include <vector>

class QNBDocument;
class QNBScriptCommand;

// A machine document's side of scripting: its properties, the commands it handles and its
// list of devices. Nothing is cached: every read asks the running machine, and no setter
// stores the value in the configuration or marks the document changed. Without a machine
// a read gives the value the key names for that case, and a setter or a command fails
// with FailedAsSwitchedOff's words; only the restart (which starts the machine) and
// printToClipboard (which a printer kept through a failed restart takes, as the window's
// menu item does) act. Main thread only.
namespace QNBDocumentScripting {

// True when the document's machine is switched off (it could not be built or started, or
// it stopped); the command then fails with words that name the machine and say so. A
// command to the machine or one of its devices asks this before it acts: without a
// machine nothing would happen, and the script must not hear that as done.
bool FailedAsSwitchedOff(const QNBDocument& document, QNBScriptCommand& command);
// Those words, for the machine of that name.
std::string SwitchedOffText(const std::string& machineName);

// The plain-valued keys: "speed", "monochromeScreen", "softCapsLock", "tint",
// "scanlines", "speakerVolume", "charSet", "secondaryVideo", "textScreen",
// "compactTextScreen", "screenMode", "computerType", "printToClipboard", "keyboardDelay".
// Enumerations come as their four characters, the tint as red, green, blue and alpha
// (0 ... 1), the screen texts as their lines joined by line feeds. None for another key.
std::optional<QVariant> Get(QNBDocument& document, const QString& key);
// False for a key that cannot be set; errors go to the command.
bool Set(QNBDocument& document, const QString& key, const QVariant& value, QNBScriptCommand& command);
// The keys Get answers, and those of them Set takes.
const std::vector<const char*>& PropertyKeys();
const std::vector<const char*>& SettableKeys();

// The screen's text rows (trailing spaces kept, empty rows kept unless compact); none
// without a machine.
std::optional<std::vector<QString>> ScreenLines(QNBDocument& document, bool compact);

// ---- commands ----
void resetAS(QNBDocument& document, QNBScriptCommand& command);
// A switched-off machine is started, as Machine > Restart starts it.
void restartAS(QNBDocument& document, QNBScriptCommand& command);
void freezeAS(QNBDocument& document, QNBScriptCommand& command);
void unfreezeAS(QNBDocument& document, QNBScriptCommand& command);
// Writes emulated memory to "DestinationFile" from "StartAddress" for "Length" bytes
// (from "MemoryBank" on a IIe); the result is the number of bytes written.
void dumpMemoryAS(QNBDocument& document, QNBScriptCommand& command);

// ---- devices ----
// One device of the machine as the device list names it.
struct DeviceRef {
    std::string name;   // "S6D1", "S1", "cassette recorder"
    int slot = 0;       // 0 for the cassette recorder
    int connection = 0; // 0 or 1
    bool fixed = false; // the cassette recorder (the configuration's fixed device 0)
    int deviceType = 0;
};
// Slots 7 down to 1, connection 1 before 2, entries of type 0 left out (and types that
// make no device object), then the cassette recorder when one is configured.
std::vector<DeviceRef> orderedDevices(const QNBDocument& document);
std::optional<DeviceRef> deviceNamed(const QNBDocument& document, const std::string& name);

} // namespace QNBDocumentScripting
