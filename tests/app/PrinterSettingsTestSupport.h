#pragma once

// What the printers' settings dialog tests share: a device entry to edit, and acting on a
// dialog as the user would.
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>

#include <functional>
#include <memory>

#include "app/configuration/QNBDeviceConfig.h"
#include "tests/app/TestApplication.h"

// A printer connection of that device type with those options.
inline QNBSlotDeviceConfig PrinterEntry(int deviceType, const QNBDeviceOptions& options)
{
    QNBSlotDeviceConfig device;
    device.SetDeviceType(deviceType);
    device.SetOptions(std::make_shared<const QNBDeviceOptions>(options));
    return device;
}

// Acts on the dialog once it runs, then presses one of its buttons.
inline void WhenShown(std::function<void(QWidget&)> act, QDialogButtonBox::StandardButton which)
{
    TestApplication::WhenModalWindowShows([act, which](QWidget* dialog) {
        act(*dialog);
        dialog->findChild<QDialogButtonBox*>()->button(which)->click();
    });
}

inline QComboBox* Popup(QWidget& dialog, const char* name) { return dialog.findChild<QComboBox*>(name); }
inline QCheckBox* Check(QWidget& dialog, const char* name) { return dialog.findChild<QCheckBox*>(name); }
