// The configuration archive: a keyed archive whose top-level keys begin with "QNBConf"
// (two older ones with "QNB" only), each slot and fixed device entry as a keyed archive of
// its own, and each slot's card options as the bytes of a state stream.
#include "app/configuration/QNBConfiguration.h"

#include <cstdio>
#include <filesystem>
#include <limits>

#include "app/configuration/QNBPrinterDefaults.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/AppIdentity.h"
#include "platform/PlatformFiles.h"
#include "platform/archive/KXKeyedArchiver.h"
#include "platform/archive/KXKeyedUnarchiver.h"

namespace {

constexpr const char* kVersionKey = "QNBConfVersionNo";
constexpr const char* kMonitorColorKey = "QNBConfMonitorColor";
constexpr const char* kShowScanlinesKey = "QNBConfShowScanlines";
constexpr const char* kRamSizeKey = "QNBConfRamSize";
constexpr const char* kROMPathKey = "QNBConfROMPath";
constexpr const char* kCanDisplayLowercaseKey = "QNBConfCanDisplayLowercase";
constexpr const char* kCanTypeLowercaseKey = "QNBConfCanTypeLowercase";
constexpr const char* kShiftConnectedToPB2Key = "QNBConfShiftConnectedToPB2";
constexpr const char* kSlotContentsKey = "QNBConfSlotContents";
constexpr const char* kVideoSwitchEnabledKey = "QNBConfVideoSwitchEnabled";
constexpr const char* kBuiltInVideoPrimaryKey = "QNBConfBuiltInVideoPrimary";
constexpr const char* kCassetteInAmpThresholdKey = "QNBConfCassetteInAmpThreshold";
constexpr const char* kSlotDevicesKey = "QNBConfSlotDevices";
constexpr const char* kCardOptionsKey = "QNBConfCardOptions";
constexpr const char* kFixedDevicesKey = "QNBConfFixedDevices";
constexpr const char* kAnalogGameControlKey = "QNBConfAnalogGameControl";
constexpr const char* kGameMouseAccelerationKey = "QNBConfGameMouseAcceleration";
constexpr const char* kPBControlKey = "QNBConfPBControl";
constexpr const char* kComputerTypeKey = "QNBConfComputerType";
constexpr const char* kUseSpecificROMKey = "QNBConfUseSpecificROM";
constexpr const char* kMainProcessorTypeKey = "QNBConfMainProcessorType";
constexpr const char* kAuxSlotContentsKey = "QNBConfAuxSlotContents";
constexpr const char* kZ80MHzKey = "QNBConfZ80MHz";
constexpr const char* k6502MHzKey = "QNBConf6502MHz";
constexpr const char* kBackspaceIsLeftArrowKey = "QNBConfBackspaceIsLeftArrow";
constexpr const char* kVideoScanFreqKey = "QNBVideoScanFreq";
constexpr const char* kRamWorksBanksKey = "QNBRamWorksBanks";
constexpr const char* kPhosphorRedKey = "QNBConfPhosphorRed";
constexpr const char* kPhosphorGreenKey = "QNBConfPhosphorGreen";
constexpr const char* kPhosphorBlueKey = "QNBConfPhosphorBlue";
constexpr const char* kCurrentCharSetKey = "QNBConfCurrentCharSet";
constexpr const char* kCurrentCharSetNameKey = "QNBConfCurrentCharSetName";
constexpr const char* kSpeakerVolumeKey = "QNBConfSpeakerVolume";
constexpr const char* kTopSpeedModeKey = "QNBConfTopSpeedMode";
constexpr const char* kHasNoSlotClockKey = "QNBConfHasNoSlotClock";
constexpr const char* kUseArrowKeysKey = "QNBConfUseArrowKeysForGameControl";
constexpr const char* kInvertVerticalArrowsKey = "QNBConfInvertVerticalArrows";
constexpr const char* kSlowDownWhenIdleKey = "QNBConfSlowDownWhenIdle";
constexpr const char* kGamePaddleAnalogOffsetKey = "QNBConfGamePaddleAnalogOffset";
// Older archives only: whether the speaker sounded, before it had a volume.
constexpr const char* kSpeakerIsConnectedKey = "QNBConfSpeakerIsConnected";

// Keys of a device entry's own archive.
constexpr const char* kDeviceTypeKey = "QNBConfDeviceType";
constexpr const char* kOptionsKey = "QNBConfOptions";
// Marks a serial connection written since its saved state took the layout the serial code
// now reads; it reaches the serial code as an option of the same name.
constexpr const char* kSavedAsModernSerialPortKey = "QNBConfSavedAsModernSerialPort";

// Key names of the document archive.
constexpr const char* kDocumentIdentifierKey = "QNBDocID";
constexpr const char* kDocumentConfigurationKey = "QNBConfig";

// Card type 2 belonged to a card that no longer exists; its slot cannot be rebuilt.
constexpr int32_t kRetiredCardType = 2;
// Archives up to this version kept the language as a character-set picture.
constexpr int32_t kLastCharSetPictureVersion = 6;
constexpr int32_t kIIe = 2;

std::string Indexed(const char* key, int index) { return std::string(key) + "[" + std::to_string(index) + "]"; }

std::string Indexed(const char* key, int first, int second)
{
    return Indexed(key, first) + "[" + std::to_string(second) + "]";
}

std::vector<uint8_t> EncodeEntry(const QNBDeviceConfig& entry, bool modernSerialPort)
{
    KXKeyedArchiver out;
    out.EncodeInt32(kDeviceTypeKey, entry.GetDeviceType());
    if (entry.GetOptions())
        out.EncodeDictionary(kOptionsKey, *entry.GetOptions());
    if (modernSerialPort)
        out.EncodeBool(kSavedAsModernSerialPortKey, true);
    return out.Finish();
}

std::shared_ptr<const QNBDeviceOptions> DecodeOptions(const KXKeyedUnarchiver& in)
{
    std::optional<QNBDeviceOptions> options = in.DecodeDictionary(kOptionsKey);
    if (!options)
        return nullptr;
    return std::make_shared<const QNBDeviceOptions>(std::move(*options));
}

AIIDictionary DecodeCardOptions(const std::vector<uint8_t>& bytes)
{
    if (bytes.size() > size_t(std::numeric_limits<int>::max()))
        throw KXException("AIIStream", 2);
    AIIStream stream(bytes.data(), int(bytes.size()));
    AIIDictionary options;
    options.Deserialize(stream);
    return options;
}

// The IIe has Open-Apple and Closed-Apple keys on push buttons 0 and 1, which the
// configuration maps to the host's Command and Option keys; archives written for another
// model may carry other wiring.
int32_t IIePushButtonSources(int button, int32_t mask)
{
    constexpr int32_t kCommand = QNBConfiguration::kCommandKey;
    constexpr int32_t kOption = QNBConfiguration::kOptionKey;
    switch (button) {
    case 0:
        return (mask | kCommand) & ~kOption;
    case 1:
        return (mask | kOption) & ~kCommand;
    default:
        return mask & ~(kCommand | kOption);
    }
}

// The configuration data of a machine document file.
std::vector<uint8_t> DocumentConfigurationData(const std::string& path)
{
    // Only a regular file, never with a wait (a FIFO), and no more than a document holds.
    bool longer = false;
    std::optional<std::vector<uint8_t>> bytes =
        PlatformFiles::ReadFile(path, QNBConfiguration::kMaxDocumentFileBytes, longer);
    if (!bytes)
        throw KXException("QNBConfiguration", 1, path.c_str());
    try {
        if (longer)
            throw KXException("QNBConfiguration", 2, path.c_str());
        const KXKeyedUnarchiver document(*bytes);
        const std::optional<std::string> identifier = document.DecodeString(kDocumentIdentifierKey);
        std::optional<std::vector<uint8_t>> configuration = document.DecodeData(kDocumentConfigurationKey);
        if (identifier != kApplicationIdentifier || !configuration)
            throw KXException("QNBConfiguration", 2, path.c_str());
        return std::move(*configuration);
    } catch (const KXException& failure) {
        // Bytes that are no keyed archive, or keys of other kinds, are no document of ours.
        if (std::string_view(failure.GetContext() ? failure.GetContext() : "") == "KXKeyedUnarchiver")
            throw KXException("QNBConfiguration", 2, path.c_str());
        throw;
    }
}

} // namespace

// Starts from the empty configuration: the plain machine record, every entry empty.
QNBConfiguration::QNBConfiguration(std::span<const uint8_t> archive, const QNBCharSetConversion& conversion)
{
    Read(KXKeyedUnarchiver(archive), conversion);
}

QNBConfiguration::QNBConfiguration(const std::string& documentPath, const QNBCharSetConversion& conversion)
    : QNBConfiguration(DocumentConfigurationData(documentPath), conversion)
{
}

std::vector<uint8_t> QNBConfiguration::EncodeSlotDevice(int slot, int connection) const
{
    const QNBSlotDeviceConfig& entry = SlotDevice(slot, connection);
    return EncodeEntry(entry, entry.GetDeviceType() == QNBDeviceSerial);
}

std::vector<uint8_t> QNBConfiguration::EncodeFixedDevice(int index) const
{
    return EncodeEntry(FixedDevice(index), false);
}

void QNBConfiguration::DecodeSlotDevice(int slot, int connection, const std::optional<std::vector<uint8_t>>& archive)
{
    QNBSlotDeviceConfig& entry = SlotDevice(slot, connection);
    entry = QNBSlotDeviceConfig();
    if (!archive)
        return;
    const KXKeyedUnarchiver in(*archive);
    const int32_t type = in.DecodeInt32(kDeviceTypeKey);
    if (type == QNBDeviceEpsonFX80 && !EpsonFX80PaperSupported()) {
        entry = MakeDefaultPrinterConfig(QNBDeviceSimplePrinter);
        return;
    }
    entry.SetDeviceType(type);
    entry.SetOptions(DecodeOptions(in));
    if (type == QNBDeviceSerial && in.DecodeBool(kSavedAsModernSerialPortKey))
        entry.SetOption(kSavedAsModernSerialPortKey, true);
}

void QNBConfiguration::DecodeFixedDevice(int index, const std::optional<std::vector<uint8_t>>& archive)
{
    QNBFixedDeviceConfig& entry = FixedDevice(index);
    entry = QNBFixedDeviceConfig();
    if (!archive)
        return;
    const KXKeyedUnarchiver in(*archive);
    entry.SetDeviceType(in.DecodeInt32(kDeviceTypeKey));
    entry.SetOptions(DecodeOptions(in));
}

void QNBConfiguration::ConvertCharSet(const KXKeyedUnarchiver& archive, int32_t version,
                                      const QNBCharSetConversion& conversion)
{
    int number = archive.DecodeInt32(kCurrentCharSetKey);
    std::string name = archive.DecodeString(kCurrentCharSetNameKey).value_or(std::string());
    if (version <= kLastCharSetPictureVersion) {
        int languageNumber = 0;
        std::string languageName;
        if (conversion)
            conversion(number, name, languageNumber, languageName);
        else
            languageNumber = number == kCustomLanguage ? 1 : number;
        number = languageNumber;
        name = languageName;
    }
    SetCurrentCharSet(number, name);
}

std::vector<uint8_t> QNBConfiguration::DataRepresentation() const
{
    KXKeyedArchiver out;
    out.EncodeInt32(kVersionKey, kArchiveVersion);
    out.EncodeInt32(kMonitorColorKey, GetMonitorColor());
    out.EncodeBool(kShowScanlinesKey, GetShowScanlines());
    out.EncodeInt32(kRamSizeKey, GetRamSize());
    out.EncodeString(kROMPathKey, ROMPathForArchive());
    out.EncodeBool(kCanDisplayLowercaseKey, GetCanDisplayLowercase());
    out.EncodeBool(kCanTypeLowercaseKey, GetCanTypeLowercase());
    out.EncodeBool(kShiftConnectedToPB2Key, GetShiftConnectedToPB2());
    for (int slot = 0; slot < kSlotCount; ++slot)
        out.EncodeInt32(Indexed(kSlotContentsKey, slot), GetSlotContents(slot));
    out.EncodeBool(kVideoSwitchEnabledKey, GetVideoSwitchEnabled());
    out.EncodeBool(kBuiltInVideoPrimaryKey, GetBuiltInVideoPrimary());
    out.EncodeInt32(kCassetteInAmpThresholdKey, GetCassetteInAmpThreshold());
    for (int slot = 0; slot < kSlotCount; ++slot) {
        for (int connection = 0; connection < kConnectionCount; ++connection)
            out.EncodeData(Indexed(kSlotDevicesKey, slot, connection), EncodeSlotDevice(slot, connection));
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        AIIStream stream;
        GetCardOptions(slot).Serialize(stream);
        out.EncodeData(Indexed(kCardOptionsKey, slot), stream.GetContents());
    }
    for (int index = 0; index < kFixedDeviceCount; ++index)
        out.EncodeData(Indexed(kFixedDevicesKey, index), EncodeFixedDevice(index));
    for (int paddle = 0; paddle < kGameControlCount; ++paddle)
        out.EncodeInt32(Indexed(kAnalogGameControlKey, paddle), GetAnalogGameControl(paddle));
    out.EncodeFloat(kGameMouseAccelerationKey, GetGameMouseAcceleration());
    for (int button = 0; button < kPushButtonCount; ++button)
        out.EncodeInt32(Indexed(kPBControlKey, button), GetPBControl(button));
    out.EncodeInt32(kComputerTypeKey, GetComputerType());
    out.EncodeBool(kUseSpecificROMKey, GetUseSpecificROM());
    out.EncodeInt32(kMainProcessorTypeKey, GetMainProcessorType());
    out.EncodeInt32(kAuxSlotContentsKey, GetAuxSlotContents());
    out.EncodeInt32(kZ80MHzKey, GetZ80MHz());
    out.EncodeInt32(k6502MHzKey, Get6502MHz());
    out.EncodeBool(kBackspaceIsLeftArrowKey, GetBackspaceIsLeftArrow());
    out.EncodeInt32(kVideoScanFreqKey, int32_t(GetVideoScanFreq()));
    out.EncodeInt32(kRamWorksBanksKey, GetRamWorksBanks());
    const AIIRGBValue phosphor = GetPhosphorColor();
    out.EncodeInt32(kPhosphorRedKey, phosphor.r);
    out.EncodeInt32(kPhosphorGreenKey, phosphor.g);
    out.EncodeInt32(kPhosphorBlueKey, phosphor.b);
    out.EncodeInt32(kCurrentCharSetKey, mCharSetNumber);
    out.EncodeString(kCurrentCharSetNameKey, mCharSetName);
    out.EncodeFloat(kSpeakerVolumeKey, GetSpeakerVolume());
    out.EncodeInt32(kTopSpeedModeKey, GetTopSpeedMode());
    out.EncodeBool(kHasNoSlotClockKey, GetHasNoSlotClock());
    out.EncodeBool(kUseArrowKeysKey, GetUseArrowKeysForGameControl());
    out.EncodeBool(kInvertVerticalArrowsKey, GetInvertVerticalArrows());
    out.EncodeBool(kSlowDownWhenIdleKey, GetSlowDownWhenIdle());
    for (int paddle = 0; paddle < kPaddleCount; ++paddle)
        out.EncodeDouble(Indexed(kGamePaddleAnalogOffsetKey, paddle), GetGamePaddleAnalogOffset(paddle));
    return out.Finish();
}

void QNBConfiguration::Read(const KXKeyedUnarchiver& in, const QNBCharSetConversion& conversion)
{
    const int32_t version = in.DecodeInt32(kVersionKey);
    SetMonitorColor(in.DecodeInt32(kMonitorColorKey));
    SetShowScanlines(in.DecodeBool(kShowScanlinesKey));
    SetRamSize(in.DecodeInt32(kRamSizeKey));
    // Archives from before the choice existed always named the ROM to use.
    SetUseSpecificROM(in.ContainsKey(kUseSpecificROMKey) ? in.DecodeBool(kUseSpecificROMKey) : true);
    SetROMPath(in.DecodeString(kROMPathKey).value_or(std::string()));
    SetCanDisplayLowercase(in.DecodeBool(kCanDisplayLowercaseKey));
    SetCanTypeLowercase(in.DecodeBool(kCanTypeLowercaseKey));
    SetShiftConnectedToPB2(in.DecodeBool(kShiftConnectedToPB2Key));

    for (int slot = 0; slot < kSlotCount; ++slot) {
        const int32_t cardType = in.DecodeInt32(Indexed(kSlotContentsKey, slot));
        if (cardType == kRetiredCardType)
            throw KXException("QNBConfiguration", 3);
        SetSlotContents(slot, cardType);
    }
    for (int slot = 0; slot < kSlotCount; ++slot) {
        for (int connection = 0; connection < kConnectionCount; ++connection)
            DecodeSlotDevice(slot, connection, in.DecodeData(Indexed(kSlotDevicesKey, slot, connection)));
        const std::optional<std::vector<uint8_t>> cardOptions = in.DecodeData(Indexed(kCardOptionsKey, slot));
        SetCardOptions(slot, cardOptions ? DecodeCardOptions(*cardOptions) : AIIDictionary());
    }
    for (int index = 0; index < kFixedDeviceCount; ++index)
        DecodeFixedDevice(index, in.DecodeData(Indexed(kFixedDevicesKey, index)));
    ResolveROMPath();
    SetDefaultROMPath();

    if (in.ContainsKey(kVideoSwitchEnabledKey))
        SetVideoSwitchEnabled(in.DecodeBool(kVideoSwitchEnabledKey));
    if (in.ContainsKey(kBuiltInVideoPrimaryKey))
        SetBuiltInVideoPrimary(in.DecodeBool(kBuiltInVideoPrimaryKey));
    if (in.ContainsKey(kCassetteInAmpThresholdKey))
        SetCassetteInAmpThreshold(in.DecodeInt32(kCassetteInAmpThresholdKey));

    SetGameDefaults();
    for (int paddle = 0; paddle < kGameControlCount; ++paddle) {
        if (const std::string key = Indexed(kAnalogGameControlKey, paddle); in.ContainsKey(key))
            SetAnalogGameControl(paddle, in.DecodeInt32(key));
    }
    if (in.ContainsKey(kGameMouseAccelerationKey))
        SetGameMouseAcceleration(in.DecodeFloat(kGameMouseAccelerationKey));
    for (int button = 0; button < kPushButtonCount; ++button) {
        if (const std::string key = Indexed(kPBControlKey, button); in.ContainsKey(key))
            SetPBControl(button, in.DecodeInt32(key));
    }

    if (in.ContainsKey(kComputerTypeKey))
        SetComputerType(in.DecodeInt32(kComputerTypeKey));
    if (in.ContainsKey(kMainProcessorTypeKey))
        SetMainProcessorType(in.DecodeInt32(kMainProcessorTypeKey));
    if (in.ContainsKey(kAuxSlotContentsKey))
        SetAuxSlotContents(in.DecodeInt32(kAuxSlotContentsKey));
    if (in.ContainsKey(kZ80MHzKey))
        SetZ80MHz(in.DecodeInt32(kZ80MHzKey));
    if (in.ContainsKey(k6502MHzKey))
        Set6502MHz(in.DecodeInt32(k6502MHzKey));
    if (in.ContainsKey(kBackspaceIsLeftArrowKey))
        SetBackspaceIsLeftArrow(in.DecodeBool(kBackspaceIsLeftArrowKey));
    if (GetComputerType() == kIIe) {
        for (int button = 0; button < kPushButtonCount; ++button)
            SetPBControl(button, IIePushButtonSources(button, GetPBControl(button)));
    }

    if (in.ContainsKey(kVideoScanFreqKey))
        SetVideoScanFreq(uint32_t(in.DecodeInt32(kVideoScanFreqKey)));
    if (in.ContainsKey(kRamWorksBanksKey))
        SetRamWorksBanks(in.DecodeInt32(kRamWorksBanksKey));
    if (in.ContainsKey(kPhosphorRedKey) && in.ContainsKey(kPhosphorGreenKey) && in.ContainsKey(kPhosphorBlueKey))
        SetPhosphorColor({uint8_t(in.DecodeInt32(kPhosphorRedKey)), uint8_t(in.DecodeInt32(kPhosphorGreenKey)),
                          uint8_t(in.DecodeInt32(kPhosphorBlueKey)), 255});

    if (in.ContainsKey(kCurrentCharSetKey)) {
        ConvertCharSet(in, version, conversion);
    } else {
        // Before languages the lowercase switch alone chose between the two Latin sets.
        mCharSetNumber = GetCanDisplayLowercase() ? 1 : 2;
        mCharSetName.clear();
    }
    if (in.ContainsKey(kSpeakerVolumeKey))
        SetSpeakerVolume(in.DecodeFloat(kSpeakerVolumeKey));
    else
        SetSpeakerVolume(in.DecodeBool(kSpeakerIsConnectedKey) ? 1.0f : 0.0f);

    if (in.ContainsKey(kTopSpeedModeKey))
        SetTopSpeedMode(in.DecodeInt32(kTopSpeedModeKey));
    if (in.ContainsKey(kHasNoSlotClockKey))
        SetHasNoSlotClock(in.DecodeBool(kHasNoSlotClockKey));
    if (in.ContainsKey(kUseArrowKeysKey))
        SetUseArrowKeysForGameControl(in.DecodeBool(kUseArrowKeysKey));
    if (in.ContainsKey(kInvertVerticalArrowsKey))
        SetInvertVerticalArrows(in.DecodeBool(kInvertVerticalArrowsKey));
    if (in.ContainsKey(kSlowDownWhenIdleKey))
        SetSlowDownWhenIdle(in.DecodeBool(kSlowDownWhenIdleKey));
    for (int paddle = 0; paddle < kPaddleCount; ++paddle) {
        if (const std::string key = Indexed(kGamePaddleAnalogOffsetKey, paddle); in.ContainsKey(key))
            SetGamePaddleAnalogOffset(paddle, in.DecodeDouble(key));
    }
}
