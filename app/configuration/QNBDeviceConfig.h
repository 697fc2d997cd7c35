#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/archive/KXPlistValue.h"

class IAIIDevice;

// The options of a device entry: text keys to property-list values, as the archive keeps
// them.
using QNBDeviceOptions = KXPlistValue::Dictionary;

// What a device entry holds, by device type.
enum QNBDeviceType : int32_t {
    QNBDeviceNone = 0,
    QNBDeviceSimplePrinter = 1,  // a text file printer (printer cards)
    QNBDeviceDiskII = 2,         // both connections of a Disk II card
    QNBDeviceCassette = 3,       // the fixed entry
    QNBDeviceHardDisk = 4,       // both connections of a ProDOS block-device card
    QNBDeviceEpsonFX80 = 5,      // printer cards
    QNBDeviceImageWriterII = 6,  // the serial printer card
    QNBDeviceSerial = 7,         // connection 0 of a Super Serial Card
};

// The common part of a configuration's device entries: a device type and its options.
// Options are never changed in place: every change makes a new dictionary, so copies of a
// configuration share them safely until one of them writes.
class QNBDeviceConfig {
public:
    int32_t GetDeviceType() const { return mDeviceType; }
    void SetDeviceType(int32_t type) { mDeviceType = type; }

    // None when the entry has no options (which is not the same as empty options).
    const std::shared_ptr<const QNBDeviceOptions>& GetOptions() const { return mOptions; }
    void SetOptions(std::shared_ptr<const QNBDeviceOptions> options) { mOptions = std::move(options); }

    // Replaces the options by a copy that holds key → value besides the other keys.
    void SetOption(const std::string& key, KXPlistValue value);
    // None when the key is absent or the entry has no options.
    std::optional<KXPlistValue> GetOption(const std::string& key) const;
    // Replaces the options by a copy without the key; false, with the options left as
    // they are (the same dictionary), when there are none or they lack the key.
    bool RemoveOption(const std::string& key);

private:
    int32_t mDeviceType = QNBDeviceNone;
    std::shared_ptr<const QNBDeviceOptions> mOptions;
};

// An entry of one slot connection, with the host device attached to it while a machine
// runs. The entry does not own the implementer: reference-counted ones (serial
// connections) are counted by QNBConfiguration::SetSlotDeviceImplementer; the document
// owns the rest. Copying an entry copies the pointer without counting.
class QNBSlotDeviceConfig : public QNBDeviceConfig {
public:
    QNBSlotDeviceConfig() = default;

    IAIIDevice* GetImplementer() const { return mImplementer; }
    void SetImplementer(IAIIDevice* implementer) { mImplementer = implementer; }

private:
    IAIIDevice* mImplementer = nullptr;
};

// The host object behind a built-in device (the cassette recorder's tape deck).
class QNBFixedDeviceHost {
public:
    virtual ~QNBFixedDeviceHost() = default;
};

// The entry of a built-in device; copies share its host object.
class QNBFixedDeviceConfig : public QNBDeviceConfig {
public:
    QNBFixedDeviceConfig() = default;

    const std::shared_ptr<QNBFixedDeviceHost>& GetHost() const { return mHost; }
    void SetHost(std::shared_ptr<QNBFixedDeviceHost> host) { mHost = std::move(host); }

private:
    std::shared_ptr<QNBFixedDeviceHost> mHost;
};
