#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "app/printers/QNBConfigSerialDeviceModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

// The configuration sheet's editor of what a Super Serial Card is wired to: nothing, a
// host serial device, or the named pipes in a folder, with the line options. It edits a
// copy of the device entry's options; commitConfiguration gives the entry's new options
// for the sheet's working copy. The device list is read again each time the pop-up opens.
class QNBConfigSerialDeviceController : public QWidget {
    Q_OBJECT
public:
    // Fills the model's device menu: Portwell's devices and the ports it holds unless a
    // test gives its own.
    using DeviceSource = std::function<void(QNBConfigSerialDeviceModel& model)>;

    // options: those of the slot's device entry in the working copy; documentName: the
    // machine document's display name, for the proposed folder.
    QNBConfigSerialDeviceController(const QNBDeviceOptions& options, const std::string& documentName, int slot,
                                    QWidget* parent = nullptr, DeviceSource devices = {});

    // The title of the named-pipes entry.
    static QString serialPipesMenuItemTitle();

    // The sheet's part of choosing a device: it replaces the outline item of this slot's
    // serial device with one titled after the choice.
    std::function<void(const std::string& title)> deviceChosen;

    // The entry's new options, from the editor's values.
    QNBDeviceOptions commitConfiguration();

    void fillDevicesPopup();
    void enableDisable();

    QComboBox* devicePopup() const { return mSerialDeviceMenu; }
    QLineEdit* serialFilePathField() const { return mSerialFilePathField; }

public slots:
    void onChooseDevice(int index);

private:
    void ReadControls();

    const DeviceSource mDevices;
    QNBConfigSerialDeviceModel mModel;

    QComboBox* mSerialDeviceMenu;
    QLabel* mSerialFilePathCaption;
    QLineEdit* mSerialFilePathField;
    QCheckBox* mForceCTSChoice;
    QCheckBox* mForceDCDChoice;
    QCheckBox* mForceDSRChoice;
    QCheckBox* mUseAsyncSend;
};
