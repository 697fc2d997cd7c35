#pragma once

#include <QDialog>

#include <vector>

#include "app/configuration/QNBDeviceConfig.h"

class QCheckBox;
class QComboBox;
class QSpinBox;
class QNBDipSwitchBankView;

// The ImageWriter II's settings: its switch bank 1 as ordinary controls, drawn as the
// controls set it, and the form length. Window-modal over the configuration sheet; changes
// nothing unless closed with OK. The device editor's configure button runs it through the
// registry:
//     QNBConfigEditorRegistry::RegisterPrinterSettingsDialog("QNBIWIIConfigController",
//                                                             QNBIWIIConfigController::RunSettingsDialog);
//
// "IWII_Switches1": bits 0-2 the national character set, bit 3 the 12-inch form (set from
// the form length), bit 4 skip over the perforation, bits 5-6 the pitch, bit 7 a line feed
// after each carriage return. "IWII_Switches2" and every other key pass through unchanged.
class QNBIWIIConfigController : public QDialog {
    Q_OBJECT
public:
    // Over the device entry's options.
    explicit QNBIWIIConfigController(const QNBSlotDeviceConfig& device, QWidget* parent = nullptr);

    // Runs the dialog. On OK (1) `out` becomes the edited entry with "PageLength",
    // "IWII_Switches1" and "IWII_Switches2" from the controls; on Cancel (0) it is left alone.
    int doItAndputResultIn(QNBSlotDeviceConfig& out);
    // The registry's form of the above: true on OK.
    static bool RunSettingsDialog(QWidget* parent, const QNBSlotDeviceConfig& device, QNBSlotDeviceConfig& result);

    // Switch `number` (1-8) of bank 1 ("IWII_Switches1") or 2 ("IWII_Switches2"): bit
    // number-1 of the bank's number; false for another bank or a missing key.
    static bool getSwitch(int number, int bank, const QNBDeviceOptions& options);
    // Another bank is left alone.
    static void setSwitch(int number, int bank, QNBDeviceOptions& options, bool on);
    // The pitch tag switches 1-6 and 1-7 select: 1 (10 cpi), 2 (12 cpi), 5 (17 cpi) or 7
    // (proportional, 160 dots per inch).
    static int getPitchFromConfigDict(const QNBDeviceOptions& options);
    // The national set of switches 1-1 to 1-3.
    static int getCharSetFromConfigDict(const QNBDeviceOptions& options);

    // The banks the controls describe, over the edited entry's.
    void setupSwitchesBank1(int& bank1, int& bank2) const;
    // What the switch pictures show: entry n-1 is switch n of bank 1.
    const std::vector<bool>& SwitchesShown() const;

public slots:
    void onOK();
    void onCancel();
    void onAutoLFChoice();
    void onAutoSkipChoice();
    void onCharacterSetChoice();
    void onPitchChoice();
    void onPageLengthStepper();

private:
    void windowDidLoad();
    void adjustDipSwitchPictures();
    void adjustDipSwitchPicturesToBank1(int bank1, int bank2);

    const QNBSlotDeviceConfig mPrinterConfig;
    QCheckBox* mAutoLFCheck;
    QCheckBox* mAutoSkipCheck;
    QComboBox* mCharacterSetChoice;
    QComboBox* mPrintPitchChoice;
    // The stepper and its field in one.
    QSpinBox* mPageLengthStepper;
    QNBDipSwitchBankView* mSwitchBank1;
};
