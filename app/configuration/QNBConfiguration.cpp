#include "app/configuration/QNBConfiguration.h"

#include <cassert>

#include "app/configuration/QNBPrinterDefaults.h"
#include "cards/AIICardType.h"
#include "core/FindMatchingROMFile.h"
#include "core/IAIIDevice.h"
#include "core/Refcountable.h"
#include "platform/AppFolders.h"
#include "platform/ROMCandidateList.h"
#include "platform/StandardizedPath.h"

namespace {

constexpr int kDefaultLanguageIIe = 1;     // Latin, with lower case
constexpr int kDefaultLanguageIIPlus = 2;  // Latin, upper case only: the II's character ROM
constexpr int kUppercaseOnlyLanguage = 2;

constexpr int kDiskIISlot = 6;
constexpr int kPrinterSlot = 1;

} // namespace

QNBConfiguration::QNBConfiguration(int computerType) : AIIPrefs(computerType)
{
    mCharSetNumber = computerType == 2 ? kDefaultLanguageIIe : kDefaultLanguageIIPlus;
    if (GetSlotContents(kDiskIISlot) == AIICardDiskII) {
        SlotDevice(kDiskIISlot, 0).SetDeviceType(QNBDeviceDiskII);
        SlotDevice(kDiskIISlot, 1).SetDeviceType(QNBDeviceDiskII);
    }
    if (GetSlotContents(kPrinterSlot) == AIICardGrapplerPlus) {
        const int printer = EpsonFX80PaperSupported() ? QNBDeviceEpsonFX80 : QNBDeviceSimplePrinter;
        SetSlotDevice(kPrinterSlot, 0, MakeDefaultPrinterConfig(printer));
    }
    else if (GetSlotContents(kPrinterSlot) == AIICardSerialPrinter)
        SetSlotDevice(kPrinterSlot, 0, MakeDefaultPrinterConfig(QNBDeviceImageWriterII));
    mFixedDevices[0].SetDeviceType(QNBDeviceCassette);
    SetGameDefaults();
    ResolveROMPath();
    SetDefaultROMPath();
    AddMissingDefaultDevices();
}

void QNBConfiguration::SetGameDefaults()
{
    // The pointer stands in for a joystick on paddles 0 and 1; the mouse buttons and the
    // host keys in the places of the Open-Apple and Closed-Apple keys press its buttons.
    mAnalogGameControls = {1, 4, 0, 0};
    mGameMouseAcceleration = 50.0f;
    mPBControls = {kLeftMouseButton | kCommandKey, kRightMouseButton | kOptionKey, 0};
}

void QNBConfiguration::SetROMPath(const std::string& path) { AIIPrefs::SetROMPath(path.c_str()); }

std::string QNBConfiguration::GetROMPathString() const
{
    if (!GetUseSpecificROM() || *GetROMPath() == '\0')
        return std::string();
    return StandardizedPath(GetROMPath());
}

void QNBConfiguration::ResolveROMPath()
{
    const std::string path = GetROMPathString();
    if (!path.empty() && path.front() != '/')
        SetROMPath(StandardizedPath(AppFolders::ApplicationFolder() + "/" + path));
}

void QNBConfiguration::SetDefaultROMPath() { AIIPrefs::SetDefaultROMPath(DefaultROMPath().c_str()); }

std::optional<std::string> QNBConfiguration::ROMPathForMachineType(int computerType)
{
    std::string path = FindMatchingROMFile(computerType, CreateROMCandidateList());
    if (path.empty())
        return std::nullopt;
    return path;
}

std::string QNBConfiguration::ROMPathForArchive() const
{
    return GetUseSpecificROM() ? GetROMPathString() : std::string();
}

QNBSlotDeviceConfig& QNBConfiguration::SlotDevice(int slot, int connection)
{
    return mSlotDevices.at(size_t(slot)).at(size_t(connection));
}

const QNBSlotDeviceConfig& QNBConfiguration::SlotDevice(int slot, int connection) const
{
    return mSlotDevices.at(size_t(slot)).at(size_t(connection));
}

void QNBConfiguration::SetSlotDevice(int slot, int connection, const QNBSlotDeviceConfig& entry)
{
    SlotDevice(slot, connection) = entry;
}

void QNBConfiguration::SetSlotDeviceImplementer(int slot, int connection, IAIIDevice* device)
{
    QNBSlotDeviceConfig& entry = SlotDevice(slot, connection);
    assert((device == nullptr || device != entry.GetImplementer()) && "the entry holds this implementer already");
    if (auto* counted = dynamic_cast<Refcountable*>(entry.GetImplementer()))
        counted->Release();
    entry.SetImplementer(device);
    if (auto* counted = dynamic_cast<Refcountable*>(device))
        counted->AddRef();
}

IAIIDevice* QNBConfiguration::TakeSlotDeviceImplementer(int slot, int connection)
{
    QNBSlotDeviceConfig& entry = SlotDevice(slot, connection);
    IAIIDevice* device = entry.GetImplementer();
    entry.SetImplementer(nullptr);
    return device;
}

QNBSlotDeviceConfig* QNBConfiguration::FindSlotDeviceByImplementer(const IAIIDevice* device)
{
    for (auto& slot : mSlotDevices) {
        for (QNBSlotDeviceConfig& entry : slot) {
            if (entry.GetImplementer() == device)
                return &entry;
        }
    }
    return nullptr;
}

bool QNBConfiguration::HasSlotDeviceOfType(int32_t deviceType) const
{
    for (const auto& slot : mSlotDevices) {
        for (const QNBSlotDeviceConfig& entry : slot) {
            if (entry.GetDeviceType() == deviceType)
                return true;
        }
    }
    return false;
}

QNBFixedDeviceConfig& QNBConfiguration::FixedDevice(int index) { return mFixedDevices.at(size_t(index)); }

const QNBFixedDeviceConfig& QNBConfiguration::FixedDevice(int index) const { return mFixedDevices.at(size_t(index)); }

void QNBConfiguration::SetFixedDevice(int index, const QNBFixedDeviceConfig& entry) { FixedDevice(index) = entry; }

void QNBConfiguration::SetFixedDeviceHost(int index, std::shared_ptr<QNBFixedDeviceHost> host)
{
    FixedDevice(index).SetHost(std::move(host));
}

std::shared_ptr<QNBFixedDeviceHost> QNBConfiguration::TakeFixedDeviceHost(int index)
{
    QNBFixedDeviceConfig& entry = FixedDevice(index);
    std::shared_ptr<QNBFixedDeviceHost> host = entry.GetHost();
    entry.SetHost(nullptr);
    return host;
}

void QNBConfiguration::ClearDeviceImplementers()
{
    for (auto& slot : mSlotDevices) {
        for (QNBSlotDeviceConfig& entry : slot)
            entry.SetImplementer(nullptr);
    }
    for (QNBFixedDeviceConfig& entry : mFixedDevices)
        entry.SetHost(nullptr);
}

void QNBConfiguration::AddMissingDefaultDevices()
{
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (GetSlotContents(slot) == AIICardSuperSerial && SlotDevice(slot, 0).GetDeviceType() == QNBDeviceNone) {
            QNBSlotDeviceConfig serial;
            serial.SetDeviceType(QNBDeviceSerial);
            SetSlotDevice(slot, 0, serial);
        }
    }
}

QNBSlotDeviceConfig QNBConfiguration::MakeDefaultPrinterConfig(int printerKind)
{
    QNBSlotDeviceConfig entry;
    switch (printerKind) {
    case QNBDeviceImageWriterII:
        entry.SetDeviceType(QNBDeviceImageWriterII);
        entry.SetOptions(std::make_shared<const QNBDeviceOptions>(ImageWriterIIDefaultOptions()));
        break;
    case QNBDeviceEpsonFX80:
        entry.SetDeviceType(QNBDeviceEpsonFX80);
        entry.SetOptions(std::make_shared<const QNBDeviceOptions>(EpsonFX80DefaultOptions()));
        break;
    default:
        entry.SetDeviceType(QNBDeviceSimplePrinter);
        entry.SetOptions(std::make_shared<const QNBDeviceOptions>(QNBDeviceOptions{{"DirPath", "~/Desktop"}}));
        break;
    }
    return entry;
}

int32_t QNBConfiguration::GetCurrentCharSet(std::string* name) const
{
    if (name)
        *name = mCharSetName;
    return mCharSetNumber;
}

void QNBConfiguration::SetCurrentCharSet(int32_t number, const std::string& name)
{
    // A custom language is known only by its name.
    if (number == kCustomLanguage && name.empty())
        return;
    mCharSetName = name;
    mCharSetNumber = number;
    SetCanDisplayLowercase(number != kUppercaseOnlyLanguage);
}
