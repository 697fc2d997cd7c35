#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/configuration/QNBDeviceConfig.h"
#include "core/AIIPrefs.h"

class IAIIDevice;
class KXKeyedUnarchiver;

// Turns the character-set pair of a configuration written before languages existed (where
// 1000 named a custom character-set picture by its file name) into a language number and
// name. The language tables do it (QNBInternational::convertCharSetNo); an empty function
// stands for tables without custom languages.
using QNBCharSetConversion =
    std::function<void(int oldNumber, const std::string& oldName, int& languageNumber, std::string& languageName)>;

// The complete configuration of one emulated machine as the application keeps it: the
// machine record the computer is built from, plus the host devices attached to each slot
// connection and to the cassette port, the game-control and keyboard settings, the
// language and the speed settings. Main thread only.
//
// Copies share the option dictionaries and the fixed entry's host object, and copy slot
// implementer pointers without counting them; the destructor never releases implementers.
// Slot, connection, entry, paddle and button indexes outside their ranges are a caller's
// fault and throw std::out_of_range.
class QNBConfiguration : public AIIPrefs {
public:
    static constexpr int kConnectionCount = 2;
    static constexpr int kFixedDeviceCount = 1;
    static constexpr int kGameControlCount = 4;
    static constexpr int kPushButtonCount = 3;
    static constexpr int kArchiveVersion = 9;
    // The language number of a custom language, which its name then identifies.
    static constexpr int32_t kCustomLanguage = 1000;
    // A machine document holds at most two folder volumes' blocks, the memory of the
    // largest RAM card and a screen picture: a larger file is no document, and is not read.
    static constexpr size_t kMaxDocumentFileBytes = 256 * 1024 * 1024;

    // Push-button sources, bits of a mask.
    static constexpr int32_t kLeftMouseButton = 1;
    static constexpr int32_t kRightMouseButton = 2;
    static constexpr int32_t kControlKey = 4;
    static constexpr int32_t kOptionKey = 8;
    static constexpr int32_t kCommandKey = 16;

    // The default configuration of machine type 0 (Apple II), 1 (II Plus) or 2 (IIe).
    explicit QNBConfiguration(int computerType);
    // Reads a configuration archive (DataRepresentation). Throws KXException:
    // ("QNBConfiguration", 3) for a slot holding card type 2, the keyed archive's own
    // errors for damaged bytes, ("AIIComputerPart", 1) and ("AIIStream", 2) for damaged
    // card options.
    QNBConfiguration(std::span<const uint8_t> archive, const QNBCharSetConversion& conversion);
    // Reads the configuration of a machine document file. Besides the errors above it
    // throws ("QNBConfiguration", 1) when the file cannot be opened for reading (also when
    // it is no regular file) and ("QNBConfiguration", 2) when it is not a machine document
    // of this application (a file that is no keyed archive, or larger than any document,
    // included) or holds no configuration; both carry the path as their text.
    QNBConfiguration(const std::string& documentPath, const QNBCharSetConversion& conversion);
    QNBConfiguration(const QNBConfiguration&) = default;
    QNBConfiguration& operator=(const QNBConfiguration&) = default;
    ~QNBConfiguration() override = default;

    // The configuration archive: every key, always.
    std::vector<uint8_t> DataRepresentation() const;

    // ROM path. The empty path for an empty text.
    void SetROMPath(const std::string& path);
    // The specific ROM path, standardised, when one is stored and in use; else empty.
    std::string GetROMPathString() const;
    // A relative specific ROM path is taken as beside the application and stored as the
    // full path; an absolute or empty one stays as it is.
    void ResolveROMPath();
    // The fallback ROM: "Default.rom" among the resources.
    void SetDefaultROMPath();
    // The ROM image CreateROMCandidateList finds for the machine type; none when none fits.
    static std::optional<std::string> ROMPathForMachineType(int computerType);
    // The specific ROM path as the archive keeps it: empty unless a specific ROM is used.
    std::string ROMPathForArchive() const;

    // Device entries: slot 0-7, connection 0-1, fixed index 0.
    QNBSlotDeviceConfig& SlotDevice(int slot, int connection);
    const QNBSlotDeviceConfig& SlotDevice(int slot, int connection) const;
    // Copies type, options (shared) and implementer pointer, without counting.
    void SetSlotDevice(int slot, int connection, const QNBSlotDeviceConfig& entry);
    // Releases the entry's reference-counted implementer (deleting it when that was the
    // last reference) or forgets one that is not counted, then holds the new one, taking a
    // reference when it is counted. The caller never passes the implementer the entry
    // already holds: its release could delete it before it is taken again.
    void SetSlotDeviceImplementer(int slot, int connection, IAIIDevice* device);
    // The entry's implementer, which the entry forgets; its reference passes to the caller.
    IAIIDevice* TakeSlotDeviceImplementer(int slot, int connection);
    // The first entry (slots in order, connection 0 before 1) holding that implementer.
    QNBSlotDeviceConfig* FindSlotDeviceByImplementer(const IAIIDevice* device);
    bool HasSlotDeviceOfType(int32_t deviceType) const;
    QNBFixedDeviceConfig& FixedDevice(int index);
    const QNBFixedDeviceConfig& FixedDevice(int index) const;
    // Copies type, options and host object, all shared.
    void SetFixedDevice(int index, const QNBFixedDeviceConfig& entry);
    void SetFixedDeviceHost(int index, std::shared_ptr<QNBFixedDeviceHost> host);
    std::shared_ptr<QNBFixedDeviceHost> TakeFixedDeviceHost(int index);
    // Forgets every implementer without counting and lets go of the fixed host: for a
    // configuration taken over from a copy whose machine devices belong to someone else.
    void ClearDeviceImplementers();
    // Gives every Super Serial Card without a device on connection 0 a serial connection
    // to nothing, which the serial code expects there.
    void AddMissingDefaultDevices();
    // A printer entry without implementer for a printer kind: 5 Epson FX-80, 6 ImageWriter
    // II, anything else a text printer writing to the desktop.
    static QNBSlotDeviceConfig MakeDefaultPrinterConfig(int printerKind);

    // Which pointer axis drives paddle n: 0 none, 1 horizontal, 2 horizontal inverted,
    // 3 vertical, 4 vertical inverted.
    int32_t GetAnalogGameControl(int paddle) const { return mAnalogGameControls.at(size_t(paddle)); }
    void SetAnalogGameControl(int paddle, int32_t code) { mAnalogGameControls.at(size_t(paddle)) = code; }
    // Percent.
    float GetGameMouseAcceleration() const { return mGameMouseAcceleration; }
    void SetGameMouseAcceleration(float percent) { mGameMouseAcceleration = percent; }
    // Bit mask of the host inputs (k...Button, k...Key) that press push button n.
    int32_t GetPBControl(int button) const { return mPBControls.at(size_t(button)); }
    void SetPBControl(int button, int32_t mask) { mPBControls.at(size_t(button)) = mask; }
    bool GetBackspaceIsLeftArrow() const { return mBackspaceIsLeftArrow; }
    void SetBackspaceIsLeftArrow(bool value) { mBackspaceIsLeftArrow = value; }
    // The language: a built-in number 1-9, or 1000 with the custom language's name. The
    // name is filled in when asked for.
    int32_t GetCurrentCharSet(std::string* name = nullptr) const;
    // 1000 without a name changes nothing. Otherwise the display of lower case follows:
    // off for language 2 (upper case only), on for every other.
    void SetCurrentCharSet(int32_t number, const std::string& name);
    // 0 regular, 1 maximum, 2 high.
    int32_t GetTopSpeedMode() const { return mTopSpeedMode; }
    void SetTopSpeedMode(int32_t mode) { mTopSpeedMode = mode; }
    bool GetSlowDownWhenIdle() const { return mSlowDownWhenIdle; }
    void SetSlowDownWhenIdle(bool value) { mSlowDownWhenIdle = value; }
    bool GetUseArrowKeysForGameControl() const { return mUseArrowKeysForGameControl; }
    void SetUseArrowKeysForGameControl(bool value) { mUseArrowKeysForGameControl = value; }
    bool GetInvertVerticalArrows() const { return mInvertVerticalArrows; }
    void SetInvertVerticalArrows(bool value) { mInvertVerticalArrows = value; }

    // The archive of one entry, and reading one back into the entry. An absent archive
    // (none) reads as an empty entry.
    std::vector<uint8_t> EncodeSlotDevice(int slot, int connection) const;
    std::vector<uint8_t> EncodeFixedDevice(int index) const;
    void DecodeSlotDevice(int slot, int connection, const std::optional<std::vector<uint8_t>>& archive);
    void DecodeFixedDevice(int index, const std::optional<std::vector<uint8_t>>& archive);
    // Reads the language of an archive of that version, converting an old pair.
    void ConvertCharSet(const KXKeyedUnarchiver& archive, int32_t version, const QNBCharSetConversion& conversion);

private:
    void SetGameDefaults();
    void Read(const KXKeyedUnarchiver& archive, const QNBCharSetConversion& conversion);

    std::array<std::array<QNBSlotDeviceConfig, kConnectionCount>, kSlotCount> mSlotDevices;
    std::array<QNBFixedDeviceConfig, kFixedDeviceCount> mFixedDevices;
    std::array<int32_t, kGameControlCount> mAnalogGameControls{};
    float mGameMouseAcceleration = 0.0f;
    std::array<int32_t, kPushButtonCount> mPBControls{};
    bool mBackspaceIsLeftArrow = false;
    int32_t mCharSetNumber = 2;
    std::string mCharSetName;
    int32_t mTopSpeedMode = 0;
    bool mSlowDownWhenIdle = true;
    bool mUseArrowKeysForGameControl = false;
    bool mInvertVerticalArrows = false;
};
