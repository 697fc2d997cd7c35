#pragma once

#include <QDialog>

#include <vector>

#include "app/configuration/QNBDeviceConfig.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QNBDipSwitchBankView;

// The Epson FX-80's settings: its DIP switches as ordinary controls, with both banks drawn
// showing the switches the controls turn on, the form length and the 7- or 8-bit
// connection. Window-modal over the configuration sheet; changes nothing unless closed with
// OK. The device editor's configure button runs it through the registry:
//     QNBConfigEditorRegistry::RegisterPrinterSettingsDialog("QNBEpsonFX80ConfigController",
//                                                             QNBEpsonFX80ConfigController::RunSettingsDialog);
//
// Switches 1-3, 1-4, 2-1 and 2-2 have no control and keep their state; keys other than
// "Switches1", "Switches2", "PageLength" and "8thBit" pass through unchanged.
class QNBEpsonFX80ConfigController : public QDialog {
    Q_OBJECT
public:
    // Over the device entry's options.
    explicit QNBEpsonFX80ConfigController(const QNBSlotDeviceConfig& device, QWidget* parent = nullptr);

    // Runs the dialog. On OK (1) `out` becomes the edited entry with the four settings
    // written into its options; on Cancel (0) it is left alone.
    int doItAndputResultIn(QNBSlotDeviceConfig& out);
    // The registry's form of the above: true on OK.
    static bool RunSettingsDialog(QWidget* parent, const QNBSlotDeviceConfig& device, QNBSlotDeviceConfig& result);

    // Switch 1-8 of bank 1 ("Switches1") or 1-4 of bank 2 ("Switches2"): bit switch-1 of the
    // key's number; a missing key has every switch off.
    static bool getSwitch(int number, int bank, const QNBDeviceOptions& options);
    static void setSwitch(int number, int bank, QNBDeviceOptions& options, bool on);

    // The options the controls give, over the edited ones.
    QNBDeviceOptions EditedOptions() const;
    // What the switch pictures show: entry n-1 is switch n of the bank (1 or 2).
    std::vector<bool> SwitchesShown(int bank) const;

public slots:
    void onOK();
    void onCancel();
    void onAutoLFChoice();
    void onAutoSkipChoice();
    void onCharacterSetChoice();
    void onPitchChoice();
    void onSlashedZeroChoice();
    void onWeightChoice();

private:
    void windowDidLoad();
    void adjustDipSwitchPictures();

    const QNBSlotDeviceConfig mPrinterConfig;
    QCheckBox* mAutoLFCheck;
    QCheckBox* mAutoSkipCheck;
    QCheckBox* mSlashedZeroCheck;
    QComboBox* mCharacterSetChoice;
    QComboBox* mPrintPitchChoice;
    QComboBox* mPrintWeightChoice;
    QButtonGroup* mConnectionChoice;
    // The stepper and its field in one.
    QSpinBox* mPageLengthStepper;
    QNBDipSwitchBankView* mSwitchBank1;
    QNBDipSwitchBankView* mSwitchBank2;
};
