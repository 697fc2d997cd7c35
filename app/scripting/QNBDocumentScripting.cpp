/*
 * Answers scripts that read, change or command one emulated machine document. Get and Set pick a
 * branch by the key's text and translate between script values (four-character codes, booleans,
 * reals, lists) and the machine's own numbers. The command functions check their preconditions
 * first, report a refusal through the command object, and only then hand over to the document, its
 * actions or an inspector. The device functions read the configuration instead of the running
 * machine. The document's computer pointer may be null: reads have a fallback value for that, and
 * code that acts on the machine tests the pointer before using it.
 */
#include "app/scripting/QNBDocumentScripting.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBDocumentActions.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/printers/QNBPrinter.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/scripting/QNBScriptCommand.h"
#include "app/scripting/QNBScriptingTerms.h"
#include "app/shell/QNBAppDelegate.h"
#include "core/AIIComputer.h"
#include "core/AIIInspector.h"
#include "core/AIIPrefs.h"
#include "core/AIIRGBValue.h"
#include "core/IAIIInspectorEventHandler.h"
#include "core/MemoryBankConfiguration.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/ShownText.h"

namespace QNBDocumentScripting {

namespace {

using QNBScriptingTerms::kCharacterSets;
using QNBScriptingTerms::kSpeeds;

// The speed enumeration's order is regular, high, maximum; the machine numbers them
// 0 regular, 2 high, 1 maximum.
constexpr int kSpeedModeForIndex[] = {0, 2, 1};
// Codes and modes are matched by position, so a speed code added to that list without a mode here
// has to stop the build.
static_assert(std::size(kSpeedModeForIndex) == std::size(QNBScriptingTerms::kSpeedCodes));
// The longest wait between two pasted keys a script may ask for, in seconds.
constexpr int kMaxKeyboardDelaySeconds = 60;

// A mode outside the enumeration reads as regular speed.
uint32_t SpeedCode(int mode)
{
    // Searches the table backwards, from mode to position: mode 2 sits at position 1 and gives the
    // second code, mode 1 sits at position 2 and gives the third.
    const auto found = std::find(std::begin(kSpeedModeForIndex), std::end(kSpeedModeForIndex), mode);
    return kSpeeds.codes[found == std::end(kSpeedModeForIndex) ? 0 : size_t(found - std::begin(kSpeedModeForIndex))];
}

// Folds the machine's mode number and its two flags into one code. Mode 0 looks only at the
// 80-column flag, modes 1 to 4 only at the double-resolution flag.
uint32_t ScreenModeCode(AIIComputer& computer)
{
    bool doubleResolution = false;
    bool eightyColumns = false;
    const int mode = computer.GetScreenMode(doubleResolution, eightyColumns);
    if (mode == 0)
        return eightyColumns ? FourCharCode("SM10") : FourCharCode("SM01");
    // The sum counts up the last character of the code: mode 1 gives SM02 and mode 4 SM05, with
    // double resolution SM06 and SM09. It must not pass 9, since adding does not carry into the
    // character before it; SM10 is therefore spelled out above.
    if (mode >= 1 && mode <= 4)
        return FourCharCode("SM01") + uint32_t(mode + (doubleResolution ? 4 : 0));
    // A mode outside 0 to 4 reads like mode 0 without 80 columns.
    return FourCharCode("SM01");
}

// Types 1 and 2 have codes of their own; any other number, including the 0 that Get passes without
// a machine, gives CT01.
uint32_t ComputerTypeCode(int type)
{
    return type == 1 ? FourCharCode("CT02") : type == 2 ? FourCharCode("CT03") : FourCharCode("CT01");
}

// The temporary inspector of a memory dump looks, it never stops the machine.
class PassiveInspectorHandler final : public IAIIInspectorEventHandler {
public:
    int CheckInstruction(uint16_t) override { return 0; }
    bool CheckIOFetch(uint16_t) override { return false; }
    bool CheckIOPut(uint16_t, uint8_t) override { return false; }
    void OnEnteredBreak(int) override {}
    void OnResumedFromBreak() override {}
    bool GetTrailSettings(int*) override { return false; }
};

// Every line gets a line feed, the last one too: "A" and "B" become "A\nB\n", and an empty list
// gives an empty text.
QString Joined(const std::vector<QString>& lines)
{
    QString text;
    for (const QString& line : lines)
        text += line + '\n';
    return text;
}

} // namespace

// Kept in step with the branches of Get by hand: a key added there has to be added here as well.
// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<const char*>& PropertyKeys()
{
    static const std::vector<const char*> keys = {
        "speed",         "monochromeScreen", "softCapsLock",  "tint",       "scanlines",
        "speakerVolume", "charSet",          "secondaryVideo", "textScreen", "compactTextScreen",
        "screenMode",    "computerType",     "printToClipboard", "keyboardDelay"};
    return keys;
}

// Filtered once from the scripting terms, so the table there decides what is listed, while the
// branches of Set decide what works. A new settable key needs both.
const std::vector<const char*>& SettableKeys()
{
    static const std::vector<const char*> keys = [] {
        std::vector<const char*> machine;
        // Only the bare character pointer is kept, without a length, so each key in the table must
        // end in a zero character and the table must outlive this list.
        for (const QNBScriptingTerms::SettableProperty& property : QNBScriptingTerms::kSettableProperties)
            if (property.object == "machine")
                machine.push_back(property.key.data());
        return machine;
    }();
    return keys;
}

bool FailedAsSwitchedOff(const QNBDocument& document, QNBScriptCommand& command)
{
    // A false result promises a non-null computer, which callers rely on when they use the pointer
    // straight afterwards. After true the command already carries its error and the caller has
    // only to return.
    if (document.computer())
        return false;
    command.failWithText(SwitchedOffText(document.displayName()));
    return true;
}

std::string SwitchedOffText(const std::string& machineName)
{
    return Format(LocalizedFormat("ASMachineSwitchedOffErr"), ShownName(machineName));
}

std::optional<std::vector<QString>> ScreenLines(QNBDocument& document, bool compact)
{
    // No value means no machine, which is different from an empty list: a compact read of a blank
    // screen may have no lines.
    AIIComputer* computer = document.computer();
    if (!computer)
        return std::nullopt;
    std::vector<QString> lines;
    for (const std::u16string& line : AppleIIScreenView::screenTextLinesFor(computer, compact, compact,
                                                                           document.keyboardTranslationTable()))
        lines.push_back(QString::fromStdU16String(line));
    return lines;
}

// Tries the keys one after another. An empty optional means that the key is unknown, not that the
// machine is off; each known key gives a value in both cases.
std::optional<QVariant> Get(QNBDocument& document, const QString& key)
{
    AIIComputer* computer = document.computer();
    if (key == "speed")
        return FourCharText(computer ? SpeedCode(computer->GetSpeedMode()) : FourCharCode("Spe1"));
    if (key == "monochromeScreen")
        return computer && computer->IsMonochromeMonitor();
    // The property is the reverse of the machine's flag: the lock is on when lowercase cannot be
    // entered. The null test stands outside the negation, so a missing machine reads as false.
    if (key == "softCapsLock")
        return computer && !computer->CanEnterLowercase();
    if (key == "tint") {
        // The stored word holds the colour's bytes in memory order.
        const AIIRGBValue color =
            computer ? std::bit_cast<AIIRGBValue>(computer->GetMonochromeColor()) : AIIRGBValue{0, 0, 0, 255};
        // Each byte is scaled to 0 ... 1, so 128 reads as about 0.502. Alpha is reported as 1
        // whatever the stored word holds.
        return QVariantList{color.r / 255.0, color.g / 255.0, color.b / 255.0, 1.0};
    }
    if (key == "scanlines")
        return computer && computer->GetShowScanlines();
    if (key == "speakerVolume")
        return computer ? double(computer->GetSpeakerVolume()) : 0.0;
    if (key == "charSet") {
        // Character sets are numbered from 1 and the code table from 0: number 1 takes the first
        // code. Number 0, which also stands for a missing machine, and numbers past the table give
        // CStX.
        const int number = computer ? computer->GetCharacterSetNumber() : 0;
        return FourCharText(number >= 1 && size_t(number) <= kCharacterSets.codes.size()
                                ? kCharacterSets.codes[size_t(number) - 1]
                                : FourCharCode("CStX"));
    }
    // Computer type 2 always reads false here, matching Set, which refuses to turn the property on
    // for it.
    if (key == "secondaryVideo")
        return computer && computer->GetComputerType() <= 1 && !computer->IsShowingBuiltInVideo();
    if (key == "textScreen" || key == "compactTextScreen") {
        const std::optional<std::vector<QString>> lines = ScreenLines(document, key == "compactTextScreen");
        // Without a machine the screen reads as an empty text, not as a missing value, so the key
        // still counts as known.
        return lines ? QVariant(Joined(*lines)) : QVariant(QString());
    }
    if (key == "screenMode")
        return FourCharText(computer ? ScreenModeCode(*computer) : FourCharCode("SM01"));
    if (key == "computerType")
        return FourCharText(ComputerTypeCode(computer ? computer->GetComputerType() : 0));
    if (key == "printToClipboard") {
        // Asks the printer and not the computer, because the document can have a printer while it
        // has no machine.
        QNBPrinter* printer = document.getLowestPrinter();
        return printer && printer->IsClipboardMode();
    }
    if (key == "keyboardDelay")
        return computer ? double(computer->GetKeyboardDelay()) : 0.0;
    return std::nullopt;
}

// True means that the key was recognised, even if the command has failed; only an unknown key
// gives false. Each branch checks the value before the machine, so a value of the wrong kind is
// reported as such on a switched-off machine too. The caller has to look at the command to learn
// whether the change took place.
bool Set(QNBDocument& document, const QString& key, const QVariant& value, QNBScriptCommand& command)
{
    AIIComputer* computer = document.computer();
    if (key == "speed") {
        const std::optional<uint32_t> code = ScriptCode(value);
        // A value that is no code at all ends up at the same end position as an unknown code, so
        // one test covers both.
        const auto found = code ? std::find(kSpeeds.codes.begin(), kSpeeds.codes.end(), *code) : kSpeeds.codes.end();
        if (found == kSpeeds.codes.end()) {
            command.failNotEnumerationMember();
            return true;
        }
        // The reverse of SpeedCode: the second code, at position 1, becomes mode 2.
        const int mode = kSpeedModeForIndex[found - kSpeeds.codes.begin()];
        if (FailedAsSwitchedOff(document, command))
            return true;
        // The document is told only of a real change, and only after the machine has the new mode.
        if (mode != computer->GetSpeedMode()) {
            computer->SetSpeedMode(mode);
            document.scriptChangedSpeedMode();
        }
        return true;
    }
    if (key == "charSet") {
        const std::optional<uint32_t> code = ScriptCode(value);
        const auto found =
            code ? std::find(kCharacterSets.codes.begin(), kCharacterSets.codes.end(), *code) : kCharacterSets.codes.end();
        if (found == kCharacterSets.codes.end()) {
            command.failNotEnumerationMember();
            return true;
        }
        // Undoes the offset in Get: the first code is character set 1.
        const int number = int(found - kCharacterSets.codes.begin()) + 1;
        if (FailedAsSwitchedOff(document, command))
            return true;
        // The change goes through the document and not straight to the computer; setting the
        // current number again does nothing.
        if (number != computer->GetCharacterSetNumber())
            document.UseLanguageNumber(number);
        return true;
    }
    if (key == "monochromeScreen" || key == "softCapsLock" || key == "scanlines" || key == "secondaryVideo" ||
        key == "printToClipboard") {
        // The five on/off keys share this conversion, so anything that cannot be read as a boolean
        // fails before a branch below runs.
        const std::optional<bool> wanted = ScriptBool(value);
        if (!wanted) {
            command.failWrongKindOfValue();
            return true;
        }
        if (key == "printToClipboard") {
            // A printer kept through a restart that could not start the machine takes it, as
            // the window's Print to Clipboard does; not printing to the clipboard is what a
            // machine without a printer does already.
            QNBPrinter* printer = document.getLowestPrinter();
            if (!printer) {
                // Turning it on without a printer fails with one of two errors: the machine is
                // off, or it is on and has no printer. Turning it off succeeds silently.
                if (*wanted && !FailedAsSwitchedOff(document, command))
                    command.failWithKey(TEXT_KEY("ASNoPrinterErr"));
                return true;
            }
            // Leaving here when nothing changes also keeps the application delegate from being
            // told twice.
            if (printer->IsClipboardMode() == *wanted)
                return true;
            // The delegate hears only of switching on, and before the printer changes its mode.
            if (*wanted) {
                if (QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate())
                    delegate->didEnabledClipboardModeForDoc();
            }
            printer->SetClipboardMode(*wanted);
            return true;
        }
        if (FailedAsSwitchedOff(document, command))
            return true;
        if (key == "monochromeScreen") {
            // The setter takes a number and the getter is compared as one: 1 for monochrome, 0 for
            // colour.
            const int kind = *wanted ? 1 : 0;
            if (kind != int(computer->IsMonochromeMonitor()))
                computer->SetMonochromeMonitor(kind);
        } else if (key == "softCapsLock") {
            // Reversed as in Get. With the lock wanted and lowercase still possible, true differs
            // from false, and lowercase is switched off.
            if (computer->CanEnterLowercase() != !*wanted)
                computer->SetCanEnterLowercase(!*wanted);
        } else if (key == "scanlines") {
            // The machine and the view are each given the setting, so both calls are needed; a
            // document without a view changes the machine alone.
            if (computer->GetShowScanlines() != *wanted) {
                computer->SetShowScanlines(*wanted);
                if (AppleIIScreenView* view = document.appleIIScreenView())
                    view->setShowScanlines(*wanted);
            }
        } else if (*wanted) {
            // Only secondaryVideo is left at this point. The computer type is tested before the
            // card, so type 2 is told that the property is unsupported and not that a card is
            // missing.
            if (computer->GetComputerType() > 1)
                command.failWithKey(TEXT_KEY("ASNotSupportedOn2eErr"));
            else if (!computer->Has80ColumnCard())
                command.failWithKey(TEXT_KEY("ASNo80ColumnCardErr"));
            else
                computer->Show80ColumnVideo();
        } else {
            // Turning it off has no condition on type or card, unlike turning it on.
            computer->ShowBuiltInVideo();
        }
        return true;
    }
    if (key == "tint") {
        // A value that is no list converts to an empty one, leaves all three components unset and
        // fails below. Entries after the third are ignored, so the four numbers that Get returns
        // can be passed back.
        const QVariantList components = value.toList();
        std::optional<double> rgb[3];
        for (int i = 0; i < 3 && i < components.size(); ++i)
            rgb[i] = ScriptReal(components[i]);
        if (!rgb[0] || !rgb[1] || !rgb[2]) {
            command.failWrongKindOfValue();
            return true;
        }
        if (FailedAsSwitchedOff(document, command))
            return true;
        // Clamped first: a component outside 0 ... 1 would overflow its byte.
        auto byte = [](double component) {
            // Adding 0.5 before the cut to a byte rounds to the nearest step: 0.5 gives 128, and
            // 1.0 gives 255.5, cut to 255. NaN is caught first because clamping would let it
            // through and converting it to an integer is undefined.
            return uint8_t(std::isnan(component) ? 0 : std::clamp(component, 0.0, 1.0) * 255 + 0.5);
        };
        const AIIRGBValue color{byte(*rgb[0]), byte(*rgb[1]), byte(*rgb[2]), 0xFF};
        // Packs the bytes the way Get unpacks them; the two conversions have to change together.
        computer->SetMonochromeColor(std::bit_cast<uint32_t>(color));
        return true;
    }
    if (key == "speakerVolume" || key == "keyboardDelay") {
        const std::optional<double> number = ScriptReal(value);
        if (!number) {
            command.failWrongKindOfValue();
            return true;
        }
        if (key == "keyboardDelay") {
            // Seconds between pasted keys: a negative delay is none, and a number beyond a
            // float (1e300) would make the conversion undefined.
            if (!(*number >= 0 && *number <= kMaxKeyboardDelaySeconds)) {
                // The test is a negated range so that NaN, which fails both comparisons, lands
                // here as well. Both 0 and 60 are accepted.
                command.failWithText(
                    Format(LocalizedFormat("ASKeyboardDelayOutOfRangeErr"), kMaxKeyboardDelaySeconds));
                return true;
            }
            if (!FailedAsSwitchedOff(document, command))
                computer->SetKeyboardDelay(float(*number));
            return true;
        }
        // Any number is clamped to 0 ... 1; a NaN is no volume at all.
        if (std::isnan(*number)) {
            command.failWithKey(TEXT_KEY("ASSpeakerVolumeNotANumberErr"));
            return true;
        }
        if (FailedAsSwitchedOff(document, command))
            return true;
        const float volume = float(std::clamp(*number, 0.0, 1.0));
        const float current = computer->GetSpeakerVolume();
        // Compared as floats, after the narrowing, so that setting the value already in force
        // causes no call.
        if (std::isnan(current) || volume != current)
            computer->SetSpeakerVolume(volume);
        return true;
    }
    return false;
}

// ---- commands ----

namespace {

// Common path of reset and restart. The frozen test uses the computer, so it must follow the
// switched-off test. The action is then run by name through the document's actions.
void PerformMachineCommand(QNBDocument& document, QNBScriptCommand& command, const char* action)
{
    if (FailedAsSwitchedOff(document, command))
        return;
    if (document.computer()->IsFrozen()) {
        command.failWithKey(TEXT_KEY("ASCantDoWhileFrozenErr"));
        return;
    }
    QNBDocumentActions::Perform(document, action);
}

} // namespace

void resetAS(QNBDocument& document, QNBScriptCommand& command) { PerformMachineCommand(document, command, "OnReset"); }

void restartAS(QNBDocument& document, QNBScriptCommand& command)
{
    // A machine left switched off starts as Machine > Restart starts it; when it cannot,
    // the alert that says why is the command's answer.
    if (!document.computer()) {
        // Goes straight to the action, since PerformMachineCommand would refuse a document without
        // a computer.
        QNBDocumentActions::Perform(document, "OnRestart");
        return;
    }
    PerformMachineCommand(document, command, "OnRestart");
}

void freezeAS(QNBDocument& document, QNBScriptCommand& command)
{
    if (FailedAsSwitchedOff(document, command))
        return;
    // A machine stopped in a break is refused; unfreezeAS has no such test.
    if (document.isInBreak()) {
        command.failWithKey(TEXT_KEY("ASCantDoWhileInBreakErr"));
        return;
    }
    document.FreezeMachine();
}

void unfreezeAS(QNBDocument& document, QNBScriptCommand& command)
{
    if (!FailedAsSwitchedOff(document, command))
        document.UnfreezeMachine();
}

// Works in a fixed order: check the arguments, find an inspector, cut the length to the memory
// present, copy the bytes under the machine's lock, and write the file after unlocking. Nothing is
// written unless every check before it has passed.
void dumpMemoryAS(QNBDocument& document, QNBScriptCommand& command)
{
    // Set first, so that every early return below leaves 0 bytes as the result.
    command.setResult(qlonglong(0));
    if (FailedAsSwitchedOff(document, command))
        return;
    AIIComputer* computer = document.computer();
    const std::optional<QString> destination = ScriptString(command.argument("DestinationFile"));
    if (!destination) {
        command.failWithKey(TEXT_KEY("ASWriteFileWrongParamErr"));
        return;
    }
    const QString path = ExpandTilde(*destination);
    // Only the folder that is to hold the file is tested here; trouble with the file itself shows
    // when it is saved.
    if (!QFileInfo(QFileInfo(path).absolutePath()).isDir()) {
        command.failWithKey(TEXT_KEY("ASWriteFileNoDirErr"));
        return;
    }
    const std::optional<int64_t> start = ScriptInteger(command.argument("StartAddress"));
    // The start must lie below the I/O addresses, which begin at 0xC000 on this machine; the top
    // address computed below keeps the end of the dump out of them too.
    if (!start || *start < 0 || *start >= 0xC000) {
        command.failWithKey(TEXT_KEY("ASDumpMemoryInvalidStartAddress"));
        return;
    }
    // There is no upper limit, because a length that is too long is cut later. Zero is accepted
    // and gives an empty file.
    const std::optional<int64_t> length = ScriptInteger(command.argument("Length"));
    if (!length || *length < 0) {
        command.failWithKey(TEXT_KEY("ASDumpMemoryInvalidLength"));
        return;
    }

    // The inspector window's own inspector when it has one, else one for this dump only.
    // The machine takes an inspector only with a handler; this one outlives it.
    PassiveInspectorHandler handler;
    AIIInspector* inspector = nullptr;
    std::unique_ptr<AIIInspector> temporary;
    // A controller without an inspector leaves the pointer null, and the temporary one is made as
    // if there were no controller.
    if (QNBInspectorController* controller = document.inspectorController())
        inspector = controller->mInspector();
    if (!inspector) {
        temporary.reset(computer->CreateInspector(&handler));
        inspector = temporary.get();
    }
    if (!inspector) {
        command.failWithKey(TEXT_KEY("ASFileCannotWrite"));
        return;
    }

    int mainKB = 0;
    int extraKB = 0;
    inspector->GetMemoryBankCounts(&mainKB, &extraKB);
    // Type 2 has one bank plus one for each full 64 KB of extra memory: 64 KB extra makes two,
    // numbered 0 and 1. The other types have bank 0 only.
    const int64_t bankCount = computer->GetComputerType() == 2 ? extraKB / 64 + 1 : 1;
    // Last readable address: 16 KB gives 0x3FFF and 48 KB gives 0xBFFF, which also caps larger
    // memories.
    const int64_t top = mainKB <= 48 ? int64_t(mainKB) * 1024 - 1 : 0xBFFF;
    std::optional<int64_t> bank;
    if (command.hasArgument("MemoryBank")) {
        bank = ScriptInteger(command.argument("MemoryBank"));
        if (!bank || *bank < 0 || *bank >= bankCount) {
            // The message names the highest valid bank, hence one less than the count.
            command.failWithText(Format(LocalizedFormat("ASDumpMemoryInvalidBank"), int(bankCount - 1)));
            return;
        }
    }
    // Cut at the top address; the sum cannot overflow since Length is cut first.
    int64_t count = std::min<int64_t>(*length, top - *start + 1);
    // A start above the memory present makes the difference negative: with 16 KB and start 0x8000
    // it is -16384. It is raised to 0, and the dump is empty instead of failing.
    count = std::max<int64_t>(count, 0);

    // Allocated before the lock is taken, so that running out of memory here cannot leave the
    // machine locked.
    std::vector<uint8_t> bytes(size_t(count), 0);
    // The bank selection and the bytes are read under one lock, so that they belong together.
    computer->Lock();
    MemoryBankConfiguration banks;
    inspector->GetCurrentBankSelection(&banks);
    // A bank named by the script replaces all four selections, whatever the address range; without
    // one the machine's current selection stands.
    if (bank)
        banks.mZPBank = banks.mVideoTextBank = banks.mVideoHiResBank = banks.mMainMemoryBank = uint32_t(*bank);
    // Both casts fit: the start is below 0xC000 and the count is at most 0xC000.
    if (count > 0)
        inspector->ReadBankedMemory(bytes.data(), uint16_t(*start), unsigned(count), banks);
    computer->Unlock();
    // From here on the inspector pointer may dangle, so it must not be used while the file is
    // written.
    temporary.reset();

    // Written whole before it takes the file's place, and never into a FIFO or a device:
    // a write that fails (a full disk) is reported, never counted as done, in the words of
    // the inspector's memory dump.
    if (const int error = PlatformFiles::SaveFile(path.toStdString(), bytes); error != 0) {
        command.failWithText(
            Format(LocalizedFormat("DumpMemoryWriteError"), path.toStdString(), LocalizedFileErrorText(error)));
        return;
    }
    // The count after cutting, which can be less than the length asked for.
    command.setResult(qlonglong(count));
}

// ---- devices ----

std::vector<DeviceRef> orderedDevices(const QNBDocument& document)
{
    std::vector<DeviceRef> devices;
    // Taken from the configuration, so the devices are listed for a switched-off machine too;
    // without a configuration the list is empty.
    const QNBConfiguration* configuration = document.configuration();
    if (!configuration)
        return devices;
    for (int slot = 7; slot >= 1; --slot) {
        // Decides only the form of the name: a card with two connections in slot 6 gives S6D1 and
        // S6D2, another card in slot 1 gives S1.
        const bool twoConnections =
            AIIPrefs::NumberOfConnectionsForCardType(configuration->GetSlotContents(slot)) == 2;
        for (int connection = 0; connection < 2; ++connection) {
            const int type = configuration->SlotDevice(slot, connection).GetDeviceType();
            // Types without an object class of their own (the cassette recorder's type in a
            // slot, unknown types) are left out with the empty entries.
            if (type != QNBDeviceSimplePrinter && type != QNBDeviceDiskII && type != QNBDeviceHardDisk &&
                type != QNBDeviceEpsonFX80 && type != QNBDeviceImageWriterII && type != QNBDeviceSerial)
                continue;
            DeviceRef device;
            device.name = twoConnections ? "S" + std::to_string(slot) + "D" + std::to_string(connection + 1)
                                         : "S" + std::to_string(slot);
            device.slot = slot;
            device.connection = connection;
            device.deviceType = type;
            devices.push_back(device);
        }
    }
    // Slot and connection keep their default of 0, so the fixed flag is what marks this entry.
    if (configuration->FixedDevice(0).GetDeviceType() == QNBDeviceCassette) {
        DeviceRef recorder;
        recorder.name = "cassette recorder";
        recorder.fixed = true;
        recorder.deviceType = QNBDeviceCassette;
        devices.push_back(recorder);
    }
    return devices;
}

// Builds the list anew on each call and compares the whole name, case included: "s6d1" does not
// find "S6D1". The result is a copy that later configuration changes do not touch.
std::optional<DeviceRef> deviceNamed(const QNBDocument& document, const std::string& name)
{
    for (const DeviceRef& device : orderedDevices(document))
        if (device.name == name)
            return device;
    return std::nullopt;
}

} // namespace QNBDocumentScripting
