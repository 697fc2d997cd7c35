/*
 * Carries out the script commands that insert media, run the cassette recorder, type on a
 * machine's keyboard and create machines. The insert, tape and typing entry points choose their
 * work by the command's event code, check the direct parameter and the target, and report failures
 * on the command itself. A medium goes in only after its drive has been looked up in the machine's
 * configuration and found ready and empty. Inserting from a URL outlives its handler: the command
 * is suspended, and downloadFinished checks the drive again before resuming it. Typing ends in the
 * document's mass input or, for single codes, in the keyboard feed.
 */
#include "app/scripting/QNBScriptCommands.h"

#include <QFileInfo>
#include <QMainWindow>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "app/cassette/QNBTapeDrive.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBDocumentDeviceLinks.h"
#include "app/media/QNBDownloadSheetController.h"
#include "app/scripting/QNBDeviceAS.h"
#include "app/scripting/QNBScriptCommand.h"
#include "app/scripting/QNBScriptingTerms.h"
#include "app/shell/QNBDocumentController.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBHDImage.h"
#include "media/QNBHardDisk.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBURLDisketteStorage.h"
#include "platform/LocalizedStrings.h"

using QNBDocumentScripting::DeviceRef;

namespace QNBScriptCommands {

namespace {

// The largest download a script may insert: a diskette image is far smaller.
constexpr uint32_t kMaxDownload = 256000;
// Blank hard disks, in KB.
constexpr int64_t kMinHardDiskKB = 400;
// Also the size of a blank hard disk when the script names none.
constexpr int64_t kMaxHardDiskKB = 32767;

// Finds the drive afresh by slot and connection, so no pointer to it is kept between commands.
// Both the document and the device of the object must be set. The result can be null, which is why
// the callers pass it through CanActOn before using it.
template <class Host>
Host* DriveHost(const ScriptObject& drive)
{
    return DriveAt<Host>(drive.document->configuration(), drive.device->slot, drive.device->connection);
}

// ---- inserting ----

// The drive's host when it can take a medium now: none (the command failing) when the
// machine is switched off, the drive could not be made or it holds one.
QNBDiskDrive* EmptyDiskII(const ScriptObject& drive, QNBScriptCommand& command)
{
    QNBDiskDrive* host = DriveHost<QNBDiskDrive>(drive);
    if (!QNBDeviceAS::CanActOn(*drive.document, host, command))
        return nullptr;
    // Asked only after CanActOn has accepted the host, since the lookup may have found none.
    if (host->HasDiskette()) {
        command.failWithKey(TEXT_KEY("ASInsertAlreadyLoadedErr"));
        return nullptr;
    }
    return host;
}

// The counterpart of EmptyDiskII for hard disks: the same order of checks, and the same message
// when a volume is already in.
QNBHardDisk* EmptyHardDisk(const ScriptObject& drive, QNBScriptCommand& command)
{
    QNBHardDisk* host = DriveHost<QNBHardDisk>(drive);
    if (!QNBDeviceAS::CanActOn(*drive.document, host, command))
        return nullptr;
    if (host->HasVolume()) {
        command.failWithKey(TEXT_KEY("ASInsertAlreadyLoadedErr"));
        return nullptr;
    }
    return host;
}

void insertInDiskII(const QString& path, const ScriptObject& drive, QNBScriptCommand& command)
{
    // A folder is refused before the drive is asked, so the script hears of the folder even when
    // the drive is also loaded or switched off.
    if (QFileInfo(path).isDir()) {
        command.failWithKey(TEXT_KEY("ASInsertNoDOSFolderErr"));
        return;
    }
    QNBDiskDrive* host = EmptyDiskII(drive, command);
    if (!host)
        return;
    // A KXException raised from here on is caught in QNBScriptInsert and becomes the command's
    // error.
    std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(
        drive.document->scriptMachineLock(), drive.document->scriptDiskOwner(), path.toStdString());
    host->InsertDiskette(diskette, false);
}

// Inserts a folder as a shared ProDOS disk and anything else as a hard disk image. The drive is
// checked first, so nothing is opened for one that cannot take a volume.
void insertInRivaDedi(const QString& path, const ScriptObject& drive, QNBScriptCommand& command)
{
    QNBHardDisk* host = EmptyHardDisk(drive, command);
    if (!host)
        return;
    std::unique_ptr<QNBBlockVolume> volume;
    if (QFileInfo(path).isDir()) {
        auto folder = std::make_unique<QNBProDosSharedDisk>(path.toStdString());
        folder->Open();
        volume = std::move(folder);
    } else {
        auto image = std::make_unique<QNBHDImage>(path.toStdString());
        // Any nonzero code means the image did not open. Returning here releases it and leaves the
        // drive empty.
        if (const int error = image->Open(); error != 0) {
            command.failWithText(HardDiskErrorText(error));
            return;
        }
        volume = std::move(image);
    }
    host->InsertVolume(volume);
}

void insertBlank(const QString& path, const ScriptObject& drive, const std::optional<QVariant>& size,
                 QNBScriptCommand& command)
{
    // Tested before the drive and the size, so a path already in use ends the command with nothing
    // created. The caller has added the extension by now, so this is the final name.
    if (QFileInfo::exists(path)) {
        command.failWithKey(TEXT_KEY("ASFileAlreadyExistsErr"));
        return;
    }
    if (drive.device->deviceType == QNBDeviceDiskII) {
        // A diskette has no choice of size: giving any "DiskSize" is an error, whatever its value.
        if (size) {
            command.failWithKey(TEXT_KEY("ASNoDiskSizeAllowedErr"));
            return;
        }
        QNBDiskDrive* host = EmptyDiskII(drive, command);
        if (!host)
            return;
        std::unique_ptr<QNBDiskette> diskette =
            CreateBlankDiskette(drive.document->scriptMachineLock(), drive.document->scriptDiskOwner(),
                                path.toStdString(), QNBDiskette::kFormatDSK);
        host->InsertDiskette(diskette, false);
        return;
    }
    if (drive.device->deviceType != QNBDeviceHardDisk)
        return;
    QNBHardDisk* host = EmptyHardDisk(drive, command);
    if (!host)
        return;
    // A size that is no number becomes none here and fails with the same range message as one out
    // of bounds. Fractions are cut off first: 400.9 is accepted as 400, while 399.9 becomes 399
    // and is refused.
    const std::optional<int64_t> kilobytes = size ? ScriptInteger(*size) : std::optional<int64_t>(kMaxHardDiskKB);
    if (!kilobytes || *kilobytes < kMinHardDiskKB || *kilobytes > kMaxHardDiskKB) {
        command.failWithText(
            Format(LocalizedFormat("ASNoDiskSizeOutOfRangeErr"), int(kMinHardDiskKB), int(kMaxHardDiskKB)));
        return;
    }
    std::string whyNot;
    // The size is passed in half kilobytes: 400 KB becomes 800, and the largest, 32767 KB, becomes
    // 65534. The range check above keeps the product positive before the cast to unsigned.
    std::unique_ptr<QNBHDImage> image = CreateBlankHardDisk(path.toStdString(), uint64_t(*kilobytes * 2), whyNot);
    if (!image) {
        command.failWithText(whyNot);
        return;
    }
    std::unique_ptr<QNBBlockVolume> volume = std::move(image);
    host->InsertVolume(volume);
}

// The download's end: the drive is looked up again by its name, since the machine may
// have been rebuilt, switched off or closed while the sheet was up; a diskette that cannot
// go in says why.
void downloadFinished(const std::shared_ptr<QNBScriptCommand>& command, const std::weak_ptr<QNBDocument>& weakDocument,
                      const std::string& machineName, const std::string& driveName, const std::string& url,
                      const std::optional<QNBDownloadError>& error, const std::vector<uint8_t>& data)
{
    // The strong pointer keeps the document alive until the diskette is in; the drive's name is
    // looked up only if the document still exists.
    const std::shared_ptr<QNBDocument> document = weakDocument.lock();
    const std::optional<DeviceRef> device =
        document ? QNBDocumentScripting::deviceNamed(*document, driveName) : std::nullopt;
    // The order decides which reason the script hears: a failed download comes before a closed
    // document, and that before a drive that is gone or is no longer a Disk II.
    if (error) {
        command->failWithText(Format("%@.", error->description));
    } else if (!document) {
        command->failWithText(QNBDocumentScripting::SwitchedOffText(machineName));
    } else if (!device || device->deviceType != QNBDeviceDiskII) {
        // EmptyDiskII reports its own error when it gives null, so that case needs no further
        // branch.
        command->failWithKey(TEXT_KEY("ASInsertWrongDriveArgumentErr"));
    } else if (QNBDiskDrive* host = EmptyDiskII({document, device}, *command)) {
        // Caught here because the handler in QNBScriptInsert, with its own catch, belongs to an
        // earlier call that does not enclose this callback.
        try {
            std::unique_ptr<QNBDiskette> diskette =
                CreateDisketteForStorage(document->scriptMachineLock(), document->scriptDiskOwner(),
                                         std::make_unique<QNBURLDisketteStorage>(url, data));
            host->InsertDiskette(diskette, false);
        } catch (const KXException& exception) {
            command->failWithException(exception);
        }
    }
    // The branches above all meet here, failed or not. Without this call the suspended command
    // would never send its reply.
    command->resumeExecutionWithResult(QVariant());
}

void insertURLWithString(const QString& text, const ScriptObject& drive,
                         const std::shared_ptr<QNBScriptCommand>& command)
{
    if (drive.device->deviceType != QNBDeviceDiskII) {
        command->failWithKey(TEXT_KEY("ASInsertURLWrongDevice"));
        return;
    }
    const QUrl url(text, QUrl::StrictMode);
    // A relative text such as "disk.dsk" can be a valid QUrl, so the scheme is tested separately.
    if (!url.isValid() || url.scheme().isEmpty()) {
        command->failWithKey(TEXT_KEY("ASInsertURLMalformedURL"));
        return;
    }
    // Nothing is fetched for a drive that cannot take it; the drive is asked again once the
    // diskette is here.
    if (!EmptyDiskII(drive, *command))
        return;
    const std::string urlText = url.toString().toStdString();
    // Held weakly, so a running download does not keep a closed document alive. The names are
    // copied as text because the callback needs them even when the document has gone.
    std::weak_ptr<QNBDocument> document = drive.document;
    const std::string machineName = drive.document->displayName();
    const std::string name = drive.device->name;
    // Must come before the download starts: resumeExecutionWithResult ignores a command that is
    // not suspended, so a callback arriving at once would otherwise lose its reply.
    command->suspendExecution();
    QNBDownloadSheetController::doItForWindow(
        drive.document->mainWindow(), urlText, kMaxDownload,
        [command, document, machineName, name, urlText](const std::optional<QNBDownloadError>& error,
                                                        const std::vector<uint8_t>& data) {
            // The callback's own shared pointer keeps the command alive after the handler has
            // returned.
            downloadFinished(command, document, machineName, name, urlText, error, data);
        });
}

// ---- typing ----

bool canPerformOn(QNBDocument& document, QNBScriptCommand& command)
{
    // Comes first because the checks after it ask the running computer. When several reasons
    // apply, the script hears the first: switched off, then frozen, then in break.
    if (QNBDocumentScripting::FailedAsSwitchedOff(document, command))
        return false;
    if (document.computer()->IsFrozen()) {
        command.failWithKey(TEXT_KEY("ASCantDoWhileFrozenErr"));
        return false;
    }
    if (document.isInBreak()) {
        command.failWithKey(TEXT_KEY("ASCantDoWhileInBreakErr"));
        return false;
    }
    return true;
}

// Takes the text by value, since the document is handed a writable pointer into it. An empty text
// is not passed on at all.
void massInput(QNBDocument& document, std::u16string text, bool upshift)
{
    if (!text.empty())
        document.massInputWithTranslate(text.data(), long(text.size()), upshift);
}

// Puts one code straight into the keyboard feed, without the translation and upshift of massInput.
// Nothing is typed when the machine has no feed.
void paste(QNBDocument& document, char16_t unit)
{
    const uint16_t code = unit;
    if (AIIKeyboardFeed* feed = document.computer()->GetKeyboardFeed())
        feed->PasteText(&code, 1);
}

// Upshift is requested only for machines that cannot enter lowercase.
void typeText(QNBDocument& document, const QString& text)
{
    massInput(document, text.toStdU16String(), !document.computer()->CanEnterLowercase());
}

// Turns letters into control codes by clearing their high bits: 'c' (0x63) and 'C' (0x43) both
// give 0x03, and '[' (0x5B) gives 0x1B, Escape. Characters outside the two ranges, digits for
// instance, are typed unchanged. Upshift stays off, as the codes are already final.
void typeCtrl(QNBDocument& document, const QString& text)
{
    std::u16string units = text.toStdU16String();
    for (char16_t& unit : units) {
        if (unit >= 'a' && unit <= 'z')
            unit &= ~0x60;
        else if (unit >= '@' && unit <= '_')
            unit &= ~0x40;
    }
    massInput(document, units, false);
}

// The special keys after Escape (SK01, typed as Control-[): the key index the keyboard
// feed translates, and whether only the IIe's keyboard has the key.
struct SpecialKey {
    uint32_t code;
    int keyIndex;
    bool iieOnly;
};
constexpr SpecialKey kSpecialKeys[] = {
    {FourCharCode("SK02"), 36, false}, // left arrow
    {FourCharCode("SK03"), 37, false}, // right arrow
    {FourCharCode("SK04"), 48, true},  // up arrow
    {FourCharCode("SK05"), 49, true},  // down arrow
};

void typeKey(QNBDocument& document, uint32_t code, QNBScriptCommand& command)
{
    // Escape has no entry in the table, so it must be handled before the search or it would be
    // reported as an unknown key.
    if (code == FourCharCode("SK01")) {
        typeCtrl(document, "[");
        return;
    }
    const auto key = std::find_if(std::begin(kSpecialKeys), std::end(kSpecialKeys),
                                  [code](const SpecialKey& special) { return special.code == code; });
    if (key == std::end(kSpecialKeys)) {
        command.failWithKey(TEXT_KEY("ASTypeWrongDirectParamErr"));
        return;
    }
    AIIComputer& computer = *document.computer();
    // Type 2 is the model treated as the IIe. On others the up and down arrows fail with a message
    // of their own, while left and right work everywhere.
    if (key->iieOnly && computer.GetComputerType() != 2) {
        command.failWithKey(TEXT_KEY("ASNoUpDownArrowKeysErr"));
        return;
    }
    // The feed turns the key index into a character, which then takes the same way as typed text,
    // without upshift. With no feed nothing is typed.
    if (AIIKeyboardFeed* feed = computer.GetKeyboardFeed())
        massInput(document, std::u16string(1, char16_t(feed->TranslateKey(key->keyIndex, false, false))), false);
}

// The apple keys are held through the text by the paste codes' arrows.
void typeWithAppleKey(QNBDocument& document, const QString& text, char16_t press, char16_t release,
                      const char* notOnThisModelKey, QNBScriptCommand& command)
{
    // Tested before anything is pasted, so a refusal never leaves the key held down.
    if (document.computer()->GetComputerType() != 2) {
        command.failWithKey(notOnThisModelKey);
        return;
    }
    // The three calls must keep this order: the text counts as typed with the key only between
    // press and release, and leaving out the release would keep the key down. An empty text still
    // presses and releases it.
    paste(document, press);
    typeText(document, text);
    paste(document, release);
}

} // namespace

// Adds the extension unless the path already ends in it, in any case: for a Disk II "games.DSK"
// stays as it is, while "games.v2" becomes "games.v2.dsk". Other device types get their path back
// unchanged.
QString assignFileExtensionTo(const QString& path, int deviceType)
{
    const QString extension = deviceType == QNBDeviceDiskII ? "dsk" : deviceType == QNBDeviceHardDisk ? "2mg" : "";
    if (extension.isEmpty() || QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0)
        return path;
    return path + "." + extension;
}

// Serves three events: "Inst" inserts an existing file or folder, "InsB" a new blank medium,
// "IUrl" a download. The checks run from the direct parameter to the target drive to the machine's
// power, and the first to fail gives the error.
void QNBScriptInsert(const std::shared_ptr<QNBScriptCommand>& command, const std::optional<ScriptObject>& target)
{
    const uint32_t event = command->eventCode();
    if (event != FourCharCode("Inst") && event != FourCharCode("InsB") && event != FourCharCode("IUrl"))
        return;
    // A missing parameter and one that is no text both become none, and so share one message.
    const std::optional<QString> direct =
        command->directParameter() ? ScriptString(*command->directParameter()) : std::nullopt;
    if (!direct) {
        command->failWithKey(event == FourCharCode("IUrl") ? TEXT_KEY("ASInsertURLWrongDirectParamErr")
                                                           : TEXT_KEY("ASInsertWrongDirectParamErr"));
        return;
    }
    // A target may be a machine without a device, which is refused here; the insert functions rely
    // on that and use the device unchecked.
    if (!target || !target->device || !QNBDeviceAS::IsDrive(*target->device)) {
        command->failWithKey(TEXT_KEY("ASInsertWrongDriveArgumentErr"));
        return;
    }
    if (QNBDocumentScripting::FailedAsSwitchedOff(*target->document, *command))
        return;
    // Leaves before the tilde is expanded, as the text is a URL and no path. The command may still
    // be suspended when this returns.
    if (event == FourCharCode("IUrl")) {
        insertURLWithString(*direct, *target, command);
        return;
    }
    QString path = ExpandTilde(*direct);
    try {
        if (event == FourCharCode("Inst")) {
            if (target->device->deviceType == QNBDeviceDiskII)
                insertInDiskII(path, *target, *command);
            else if (target->device->deviceType == QNBDeviceHardDisk)
                insertInRivaDedi(path, *target, *command);
        } else {
            // Added before insertBlank looks for an existing file, so the test applies to the name
            // that will be created.
            path = assignFileExtensionTo(path, target->device->deviceType);
            const std::optional<QVariant> size =
                command->hasArgument("DiskSize") ? std::optional(command->argument("DiskSize")) : std::nullopt;
            insertBlank(path, *target, size, *command);
        }
    } catch (const KXException& error) {
        command->failWithException(error);
    }
}

// Plays ("PlaT") or records ("RecT") a cassette file. Both need a text, a cassette recorder and a
// deck that can act, and neither replaces a tape that is already loaded.
void QNBScriptPlayRecord(QNBScriptCommand& command, const std::optional<ScriptObject>& recorder)
{
    const uint32_t event = command.eventCode();
    if (event != FourCharCode("PlaT") && event != FourCharCode("RecT"))
        return;
    const std::optional<QString> direct =
        command.directParameter() ? ScriptString(*command.directParameter()) : std::nullopt;
    if (!direct) {
        command.failWithKey(TEXT_KEY("ASInsertWrongDirectParamErr"));
        return;
    }
    if (!recorder || !recorder->device || !QNBDeviceAS::IsCassetteRecorder(*recorder->device)) {
        command.failWithKey(TEXT_KEY("ASInsertWrongCassArgumentErr"));
        return;
    }
    QNBTapeDrive* tape = recorder->document->tapeDrive();
    if (!QNBDeviceAS::CanActOn(*recorder->document, tape, command))
        return;
    // A tape the deck refuses is told in the words of the window's alert.
    QString path = ExpandTilde(*direct);
    if (event == FourCharCode("PlaT")) {
        if (tape->IsTapeLoaded())
            command.failWithKey(TEXT_KEY("ASTapeAlreadyLoadedErr"));
        else if (!tape->PlayCassetteFile(path.toStdString()))
            command.failWithText(QNBTapeDrive::CannotPlayText(path.toStdString()));
        return;
    }
    // The case of the extension does not matter: "song.CASS" is kept, while "song.wav" becomes
    // "song.wav.cass". Only recording does this; a file to play is taken as named.
    if (QFileInfo(path).suffix().compare("cass", Qt::CaseInsensitive) != 0)
        path += ".cass";
    // Follows the extension step, so the name tested is the one to be recorded. An existing file
    // stops the command before the deck is touched.
    if (QFileInfo::exists(path))
        command.failWithKey(TEXT_KEY("ASFileAlreadyExistsErr"));
    else if (tape->IsTapeLoaded())
        command.failWithKey(TEXT_KEY("ASTapeAlreadyLoadedErr"));
    else if (!tape->RecordCassetteFile(path.toStdString()))
        command.failWithText(QNBTapeDrive::CannotRecordText(path.toStdString(), errno));
}

// Types into the machine named by "TargetMachine" or, without that argument, into the frontmost
// one.
void QNBScriptTypeCommand(QNBScriptCommand& command, const std::optional<ScriptObject>& machine,
                          const std::shared_ptr<QNBDocument>& frontmost)
{
    const uint32_t event = command.eventCode();
    const std::optional<QVariant>& direct = command.directParameter();
    const std::optional<QString> text = direct ? ScriptString(*direct) : std::nullopt;
    // A key is read only from a value that is no text, so at most one of the two is set. Even the
    // text "SK02" is therefore no key here.
    const std::optional<uint32_t> key = direct && !text ? ScriptCode(*direct) : std::nullopt;
    // "TypK" needs the key, and the other events the text. The branches below rely on this when
    // they use either without a further check.
    if (event == FourCharCode("TypK") ? !key : !text) {
        command.failWithKey(TEXT_KEY("ASTypeWrongDirectParamErr"));
        return;
    }
    // A device object is no machine.
    std::shared_ptr<QNBDocument> document;
    // A target that was given but is unusable leaves the document null and fails; it does not fall
    // back to the frontmost machine, where the text would land in the wrong place.
    if (command.hasArgument("TargetMachine"))
        document = machine && !machine->device ? machine->document : nullptr;
    else
        document = frontmost;
    if (!document) {
        command.failWithKey(TEXT_KEY("ASTypeWrongMachineArgumentErr"));
        return;
    }
    if (!canPerformOn(*document, command))
        return;
    if (event == FourCharCode("TypT")) {
        typeText(*document, *text);
    } else if (event == FourCharCode("TypL")) {
        typeText(*document, *text);
        // Code 13, the carriage return, is pasted after the text, so the line is entered once it
        // is complete.
        paste(*document, 13);
    } else if (event == FourCharCode("TypC")) {
        typeCtrl(*document, *text);
    } else if (event == FourCharCode("TypK")) {
        typeKey(*document, *key, command);
    } else if (event == FourCharCode("TypO")) {
        // The first arrow is the press and the second the release. The message key names the apple
        // key that the model lacks.
        typeWithAppleKey(*document, *text, 0x21E9, 0x21E7, TEXT_KEY("ASNoOpenAppleKeyErr"), command);
    } else if (event == FourCharCode("TypA")) {
        typeWithAppleKey(*document, *text, 0x2B07, 0x2B06, TEXT_KEY("ASNoClosedAppleKeyErr"), command);
    }
}

// Makes and shows a new machine of the named class. Null means that the class is unknown, no
// document was opened, or the machine did not switch on.
std::shared_ptr<QNBDocument> QNBCreateCommand(const QString& className)
{
    const QNBScriptingTerms::MachineClass* machineClass = QNBScriptingTerms::FindMachineClass(className.toStdString());
    if (!machineClass)
        return nullptr;
    QNBDocumentController& controller = QNBDocumentController::shared();
    // The type has to be prepared before the document is opened, since
    // openUntitledDocumentAndDisplay is not told which machine is wanted.
    if (machineClass->machineType == QNBScriptingTerms::kDefaultMachine)
        controller.prepareNewDefaultMachine();
    else
        controller.prepareNewMachineType(machineClass->machineType);
    std::shared_ptr<QNBDocument> document = controller.openUntitledDocumentAndDisplay(true);
    // The script hears of the machine once it runs. One that could not be built or started
    // leaves no window behind, only the alert that says why: the script made it, and has
    // nothing to mend it with.
    if (document && !document->switchOnIfDue()) {
        document->close();
        return nullptr;
    }
    return document;
}

} // namespace QNBScriptCommands
