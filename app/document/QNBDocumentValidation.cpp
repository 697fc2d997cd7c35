// The enabling predicates the window's menus and toolbar share: whether a command can act
// now, and whether its item is ticked. They read the machine through its queries, without
// the machine lock.
#include "app/document/QNBDocument.h"

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocumentDeviceLinks.h"
#include "core/AIIComputer.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBHardDisk.h"

void QNBDocument::CanEnterLowercaseEnabled(bool& enabled, int& state) const
{
    enabled = _computer != nullptr;
    state = _computer && !_computer->CanEnterLowercase() ? 1 : 0;
}

void QNBDocument::ToggleColorScreenEnabled(bool& enabled, int& state) const
{
    enabled = _computer != nullptr;
    state = _computer && !_computer->IsMonochromeMonitor() ? 1 : 0;
}

void QNBDocument::ShowScanlinesEnabled(bool& enabled, int& state) const
{
    enabled = _computer != nullptr;
    state = _computer && _computer->GetShowScanlines() ? 1 : 0;
}

void QNBDocument::SpeedEnabledForMode(int mode, bool& enabled, int& state) const
{
    enabled = _computer != nullptr;
    state = _computer && _computer->GetSpeedMode() == mode ? 1 : 0;
}

void QNBDocument::FreezeEnabled(bool& enabled, int& state) const
{
    enabled = _computer && !isInBreak();
    state = enabled && _computer->IsFrozen() ? 1 : 0;
}

void QNBDocument::ResetEnabled(bool& enabled) const
{
    enabled = _computer && !_computer->IsFrozen() && !isInBreak();
}

void QNBDocument::SpeakerVolumeChangeEnabled(bool& enabled, float& value) const
{
    // Above 1 MHz the machine makes no sound, so its volume means nothing.
    enabled = _computer && _configuration->Get6502MHz() == 1;
    value = _computer ? _computer->GetSpeakerVolume() : _configuration->GetSpeakerVolume();
}

void QNBDocument::ChangeMonochromeColorEnabled(bool& enabled) const
{
    if (_computer)
        enabled = _computer->IsMonochromeMonitor();
}

// A machine that could not be built or started is mended through its configuration, and
// started again.
void QNBDocument::EditConfigurationEnabled(bool& enabled) const
{
    enabled = _computer ? !isInBreak() : _configuration != nullptr;
}

void QNBDocument::RestartEnabled(bool& enabled) const
{
    if (_computer)
        ResetEnabled(enabled);
    else
        enabled = _configuration != nullptr;
}

bool QNBDocument::hasLoadedDisk(int tag) const
{
    if (tag == 0 || !_configuration)
        return false;
    const int slot = tag / 10;
    const int connection = tag % 10 - 1;
    if (!ValidDrive(slot, connection))
        return false;
    const QNBSlotDeviceConfig& entry = _configuration->SlotDevice(slot, connection);
    if (entry.GetDeviceType() == QNBDeviceHardDisk)
        if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(entry.GetImplementer()))
            return hardDisk->HasVolume();
    if (entry.GetDeviceType() == QNBDeviceDiskII)
        if (auto* drive = dynamic_cast<QNBDiskDrive*>(entry.GetImplementer()))
            return drive->HasDiskette();
    return false;
}
