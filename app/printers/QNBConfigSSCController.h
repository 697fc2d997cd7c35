#pragma once

#include <QDialog>

#include <array>
#include <utility>

#include "app/printers/QNBConfigSSCSwitches.h"
#include "core/AIIDictionary.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;
class QNBSSCSwitchBankView;

// The Super Serial Card's switches as ordinary controls, with the two banks drawn as
// they would be set on the card. Modal; changes nothing unless closed with OK. The
// slot editor runs it from its configure button:
//     QNBConfigSSCController dialog(cardOptions, sheetWindow);
//     if (dialog.doSSCConfigDialogAndputResultIn(newCardOptions) == 1) ...
class QNBConfigSSCController : public QDialog {
    Q_OBJECT
public:
    // Over a copy of the card's options; both banks are the card's defaults unless the
    // options hold both.
    explicit QNBConfigSSCController(const AIIDictionary& cardOptions, QWidget* parent = nullptr);

    // Runs the dialog; on OK writes "SSCSwitchesBank1" and "SSCSwitchesBank2" into the
    // output options. 1 for OK, 0 for Cancel.
    int doSSCConfigDialogAndputResultIn(AIIDictionary& output);

    // The settings the controls show, and the banks they give.
    QNBSSCSettings Settings() const;
    std::pair<int, int> EncodedBanks() const;
    // The switch pictures: entry n-1 is switch n of the bank (1 or 2).
    std::array<bool, 7> SwitchesShown(int bank) const;

public slots:
    void onOK();
    void onCancel();
    void onOperationsModeChange();
    void onChooseDatabits();
    void onChooseParity();
    void onChooseStopbits();
    void onChooseBaudrate();
    void onAutoLF();
    void onEnableInterrupts();
    void onChooseCharsPerLine();
    void onChooseDelayAfterCR();

private:
    void ShowSettings(const QNBSSCSettings& settings);
    void enableDisable();
    void syncDipSwitchDisplay();

    // The banks as the dialog found them: the switches no control owns keep their state.
    int mInitialBank1 = 0;
    int mInitialBank2 = 0;

    QRadioButton* mCommunicationsMode;
    QRadioButton* mPrinterMode;
    QComboBox* mBaudratePopup;
    QComboBox* mDatabitsPopup;
    QComboBox* mParityPopup;
    QComboBox* mStopbitsPopup;
    QLabel* mDelayAfterCRCaption;
    QComboBox* mDelayAfterCR;
    QLabel* mCharsPerLineCaption;
    QComboBox* mCharsPerLine;
    QCheckBox* mAutoLFCheck;
    QCheckBox* mEnableInterruptsCheck;
    std::array<QNBSSCSwitchBankView*, 2> mSwitchBanks;
};
