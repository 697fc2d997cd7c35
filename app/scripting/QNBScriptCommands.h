#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "app/scripting/QNBDocumentScripting.h"

class QNBDocument;
class QNBScriptCommand;

// The script commands with classes of their own: inserting disks (an image, a blank disk,
// a download), playing and recording tapes, typing, and making a machine. The service
// resolves the object arguments ("TargetDevice", "TargetRecorder", "TargetMachine") into
// a ScriptObject before calling; a value that names no object comes as none. Main thread.
struct ScriptObject {
    std::shared_ptr<QNBDocument> document;
    // Set for a device object, none for the document itself.
    std::optional<QNBDocumentScripting::DeviceRef> device;
};

namespace QNBScriptCommands {

// Event codes: 'Inst' an image, 'InsB' a blank disk, 'IUrl' a download.
void QNBScriptInsert(const std::shared_ptr<QNBScriptCommand>& command, const std::optional<ScriptObject>& target);
// 'PlaT', 'RecT'.
void QNBScriptPlayRecord(QNBScriptCommand& command, const std::optional<ScriptObject>& recorder);
// 'TypT', 'TypL', 'TypC', 'TypK', 'TypO', 'TypA'; the machine is the target, else the
// frontmost document (none when there is none).
void QNBScriptTypeCommand(QNBScriptCommand& command, const std::optional<ScriptObject>& machine,
                          const std::shared_ptr<QNBDocument>& frontmost);
// A machine of one of the make command's classes (QNBScriptingTerms::kMachineClasses),
// switched on; none for another class, or when no machine could be made, built or
// started (its window closed again).
std::shared_ptr<QNBDocument> QNBCreateCommand(const QString& className);

// The file extension a blank disk gets for the drive ("dsk", "2mg").
QString assignFileExtensionTo(const QString& path, int deviceType);

} // namespace QNBScriptCommands
