// The document file and the saved machine state.
//
// The file is a keyed archive: "QNBDocID", "QNBVersionNo", "QNBConfig", and, when saved
// with the machine's state, "QNBState" followed by the inspector's window flag and
// settings and a picture of the screen. "QNBState" is an AIIStream of, in order: the host
// state's version, from version 2 whether the user had paused the machine, whether a tape
// deck exists and then its block, the whole machine, the screen view's block and the
// devices drawer's block.
#include "app/document/QNBDocument.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QMainWindow>

#include <cstdio>
#include <exception>
#include <mutex>
#include <string_view>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/IDevicesViewState.h"
#include "app/document/ITapeDeckState.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBDocumentController.h"
#include "core/AIIComputer.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBStreamFactory.h"
#include "platform/Alerts.h"
#include "platform/AppIdentity.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/archive/KXKeyedArchiver.h"
#include "platform/archive/KXKeyedUnarchiver.h"

namespace {

constexpr const char* kDocIDKey = "QNBDocID";
constexpr const char* kVersionNoKey = "QNBVersionNo";
constexpr const char* kConfigKey = "QNBConfig";
constexpr const char* kStateKey = "QNBState";
constexpr const char* kInspectorWindowOpenKey = "QNBInspectorWindowOpen";
constexpr const char* kInspectorStateKey = "QNBInspectorState";
constexpr const char* kScreenSnapKey = "QNBScreenSnap";
constexpr int32_t kDocumentVersion = 2;
constexpr int32_t kHostStateVersion = 2;

// Machine documents carry our type and creator codes.
constexpr uint32_t kDocumentFileType = FourCharCode("Qnby");
constexpr uint32_t kDocumentFileCreator = FourCharCode("QNBC");

// The devices drawer's block as an empty drawer writes it (no mounted disks, no tape, no
// buttons), for a window that has no drawer: a state saved there reads back in a window
// with one, and one saved with a drawer reads back here.
constexpr int32_t kDevicesViewStateVersion = 1;

void WriteEmptyDevicesViewState(AIIStream& stream)
{
    stream.WriteInt32(kDevicesViewStateVersion);
    stream.WriteInt32(0);
    stream.WriteInt32(0);
    stream.WriteBool(false);
}

bool ReadEmptyDevicesViewState(AIIStream& stream)
{
    try {
        if (stream.ReadInt32() != kDevicesViewStateVersion)
            return false;
        stream.ReadInt32();
        stream.ReadInt32();
        stream.ReadBool();
        // The blocks of buttons this window does not have are left unread: the drawer's
        // block is the state's last.
        return true;
    } catch (const KXException&) {
        return false;
    }
}

void ShowStateError(QWidget* window, const KXException& error)
{
    RunCriticalAlert(window, std::nullopt, "%@", std::nullopt, std::nullopt, LocalizedTextForException(error));
}

// The screen picture as TIFF with LZW compression, as the file viewers expect it.
std::optional<std::vector<uint8_t>> TIFFOfScreen(const QImage& picture)
{
    if (picture.isNull())
        return std::nullopt;
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "tiff");
    writer.setCompression(1); // LZW
    if (!writer.write(picture))
        return std::nullopt;
    const QByteArray& bytes = buffer.data();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

} // namespace

// ---- writing ------------------------------------------------------------------------------

std::optional<std::vector<uint8_t>> QNBDocument::dataOfType(const std::string&, std::string& whyNot)
{
    if (!_computer) {
        whyNot = LocalizedText("DocumentHasNoMachine");
        return std::nullopt;
    }
    // Nothing of the machine changes while its configuration and state are written; a
    // machine the user paused stays paused afterwards.
    const bool froze = !_computer->IsFrozen();
    // Paused by the user, not by the close question that leads to this save.
    const bool pausedByUser = !froze && !mDidFreezeBeforeClose;
    if (froze)
        _computer->Freeze(true);
    KXKeyedArchiver archive;
    archive.EncodeString(kDocIDKey, kApplicationIdentifier);
    archive.EncodeInt32(kVersionNoKey, kDocumentVersion);
    archive.EncodeData(kConfigKey, _configuration->DataRepresentation());
    mDocHadSavedMachineState = mDocHasSavedMachineState;
    mDocHasSavedMachineState = false;
    if (mMustSaveState) {
        try {
            AIIStream stream;
            writeSavedMachineState(stream, pausedByUser);
            archive.EncodeData(kStateKey, stream.GetContents());
            mDocHasSavedMachineState = true;
            // The inspector's settings travel with the state, its window open or not.
            const bool inspectorWindowOpen = _inspectorController && _inspectorController->isWindowLoaded() &&
                                             _inspectorController->window()->isVisible();
            archive.EncodeBool(kInspectorWindowOpenKey, inspectorWindowOpen);
            if (_inspectorController)
                archive.EncodeData(kInspectorStateKey, _inspectorController->mInspectorSettings()->Archive());
            // The picture is kept for the file viewers; copyScreenBitmap holds the frame as
            // the machine drew it.
            if (_appleIIScreenView)
                if (std::optional<std::vector<uint8_t>> snap = TIFFOfScreen(_appleIIScreenView->copyScreenBitmap()))
                    archive.EncodeData(kScreenSnapKey, *snap);
        } catch (const KXException& error) {
            // The state was asked for: a file without it would lose the one the file
            // holds now (a close that saves with the state writes over it), so nothing is
            // written and the caller says why.
            mDocHasSavedMachineState = mDocHadSavedMachineState;
            if (froze)
                _computer->Unfreeze(false);
            whyNot = LocalizedTextForException(error);
            return std::nullopt;
        }
    }
    std::vector<uint8_t> bytes = archive.Finish();
    if (froze)
        _computer->Unfreeze(false);
    return bytes;
}

void QNBDocument::writeSavedMachineState(AIIStream& stream, bool pausedByUser)
{
    stream.WriteInt32(kHostStateVersion);
    stream.WriteBool(pausedByUser);
    const std::shared_ptr<QNBFixedDeviceHost>& tapeDeck = _configuration->FixedDevice(0).GetHost();
    stream.WriteBool(tapeDeck != nullptr);
    if (tapeDeck) {
        auto* deck = dynamic_cast<ITapeDeckState*>(tapeDeck.get());
        if (!deck || !deck->SerializeStateToStream(stream))
            throw KXException("AIIStream", 3);
    }
    // The machine freezes itself around this; the machine lock must not be held here.
    _computer->Serialize(stream);
    if (!_appleIIScreenView || !_appleIIScreenView->SerializeStateToStream(stream))
        throw KXException("AIIStream", 3);
    if (auto* devices = dynamic_cast<IDevicesViewState*>(_devicesView.data())) {
        if (!devices->SerializeStateToStream(stream))
            throw KXException("AIIStream", 3);
    } else {
        WriteEmptyDevicesViewState(stream);
    }
}

void QNBDocument::didWriteFile(const std::string& path)
{
    PlatformFiles::SetHFSCodes(path, kDocumentFileType, kDocumentFileCreator);
    QNBDocumentController::shared().noteNewRecentDocument(path);
}

void QNBDocument::didFailToWriteFile()
{
    // The file keeps what it held before.
    mDocHasSavedMachineState = mDocHadSavedMachineState;
}

// ---- reading ------------------------------------------------------------------------------

bool QNBDocument::loadDataRepresentation(const std::vector<uint8_t>& data, const std::string&)
{
    try {
        const KXKeyedUnarchiver archive(data);
        const std::optional<std::string> identifier = archive.DecodeString(kDocIDKey);
        const std::optional<std::vector<uint8_t>> configuration = archive.DecodeData(kConfigKey);
        if (!identifier || *identifier != kApplicationIdentifier || !configuration)
            return false;
        _configuration.reset();
        _configuration = ReadConfiguration(*configuration);
        if (archive.ContainsKey(kStateKey)) {
            mStateData = archive.DecodeData(kStateKey);
            mSavedInspectorWindowWasOpen = archive.DecodeBool(kInspectorWindowOpenKey);
            mInspectorStateData = archive.DecodeData(kInspectorStateKey);
        }
        _inspectorWindowStatus.reset();
        return true;
    } catch (const KXException& error) {
        // A card this version does not have is worth saying; the rest is a damaged file,
        // which the opener reports.
        const char* context = error.GetContext();
        if (context && std::string_view(context) == "QNBConfiguration" && error.GetCode() == 3)
            RunCriticalAlert(alertWindow(), std::nullopt, "%@", std::nullopt, std::nullopt,
                             LocalizedTextForException(error));
        return false;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "Unhandled exception in [QNBDocument loadDataRepresentation]: %s\n", error.what());
        return false;
    } catch (...) {
        return false;
    }
}

bool QNBDocument::restoreSavedMachineState()
{
    if (!_computer || !mStateData)
        return false;
    const bool froze = !_computer->IsFrozen();
    if (froze)
        _computer->Freeze(true);
    try {
        AIIStream stream(mStateData->data(), int(mStateData->size()));
        stream.AddFactory(&QNBStreamFactory::Shared());
        readSavedMachineState(stream);
    } catch (const KXException& error) {
        // The machine stays frozen: its state may be half restored, and the caller
        // destroys it.
        ShowStateError(alertWindow(), error);
        return false;
    }
    if (!froze)
        return true;
    // A machine the user had paused opens paused, showing the screen it was saved with.
    if (mStatePausedByUser) {
        if (_appleIIScreenView)
            _appleIIScreenView->onFreeze();
        performanceDrawerOnFreeze();
    } else {
        _computer->Unfreeze(false);
    }
    return true;
}

void QNBDocument::readSavedMachineState(AIIStream& stream)
{
    // Version 1 did not say whether the user had paused the machine: it runs on.
    const int32_t version = stream.ReadInt32();
    if (version != 1 && version != kHostStateVersion)
        throw KXException("AIIStream", 6);
    mStatePausedByUser = version >= 2 && stream.ReadBool();
    // The state fits only a machine with the same tape deck, or without one on both sides.
    const std::shared_ptr<QNBFixedDeviceHost>& tapeDeck = _configuration->FixedDevice(0).GetHost();
    if (stream.ReadBool()) {
        if (!tapeDeck)
            throw KXException("AIIStream", 4);
        auto* deck = dynamic_cast<ITapeDeckState*>(tapeDeck.get());
        if (!deck || !deck->DeserializeStateFromStream(stream))
            throw KXException("QNBDocument", 1);
    } else if (tapeDeck) {
        throw KXException("AIIStream", 4);
    }
    _computer->Deserialize(stream);
    if (!_appleIIScreenView || !_appleIIScreenView->DeserializeStateFromStream(stream))
        throw KXException("AIIStream", 4);
    auto* devices = dynamic_cast<IDevicesViewState*>(_devicesView.data());
    if (!(devices ? devices->DeserializeStateFromStream(stream) : ReadEmptyDevicesViewState(stream)))
        throw KXException("AIIStream", 4);
    if (auto* deck = dynamic_cast<ITapeDeckState*>(tapeDeck.get()))
        deck->StateRestored();
}

void QNBDocument::invalidateSavedMachineState()
{
    std::lock_guard lock(mSavedMachineStateStillValidLock);
    mSavedMachineStateStillValid = false;
}
