#pragma once

#include <QDialog>

#include <array>

#include "core/MemoryBankConfiguration.h"

class AIIInspector;
class QAbstractButton;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QNBInspectorController;
class QPushButton;
class QSpinBox;

// The memory banks sheet: which memory the inspector's memory, disassembly and stack views
// read where one address can hold several (the IIe's auxiliary banks, card ROMs in $C100-
// $CFFF, the language cards at $D000-$FFFF). It starts from the views' selection and on OK
// hands the new one to the inspector, which notes when it is not the processor's. Opened
// in a break only, window-modal over the inspector window; it deletes itself once closed.
class QNBInspectorMemoryBanksController : public QDialog {
    Q_OBJECT
public:
    // The choices' tags, in each group.
    static constexpr int kSlotROMTag = 1;
    static constexpr int kInternalROMTag = 2;
    static constexpr int kLanguageCardIIeRAMTag = 1;
    static constexpr int kLanguageCardROMTag = 2;
    static constexpr int kLanguageCardSlotTag = 3;
    static constexpr int kBank1Tag = 1;
    static constexpr int kBank2Tag = 2;

    struct Outlets {
        QLabel* description = nullptr;
        QLineEdit* zpBank = nullptr;
        QSpinBox* zpBankStepper = nullptr;
        QLineEdit* mainMemTextVideoBank = nullptr;
        QSpinBox* mainMemTextVideoBankStepper = nullptr;
        QLineEdit* mainMemHiresVideoBank = nullptr;
        QSpinBox* mainMemHiresVideoBankStepper = nullptr;
        QLineEdit* mainMemBank = nullptr;
        QSpinBox* mainMemBankStepper = nullptr;
        QButtonGroup* cardRom = nullptr;
        QButtonGroup* c3CardRom = nullptr;
        QButtonGroup* expansionRomChoice = nullptr;
        // The internal-ROM choice, which only the IIe has.
        QAbstractButton* expansionRomRadio = nullptr;
        QLineEdit* expansionRomCard = nullptr;
        QSpinBox* expansionRomCardStepper = nullptr;
        QButtonGroup* langCardRamRom = nullptr;
        QComboBox* langCardSlotNo = nullptr;
        QLabel* langCard16KBankCaption = nullptr;
        QLineEdit* langCard16KBankNo = nullptr;
        QSpinBox* langCard16KBankNoStepper = nullptr;
        QButtonGroup* langCard4KBank = nullptr;
        QPushButton* currentSettingsButton = nullptr;
        QPushButton* okButton = nullptr;
        QPushButton* cancelButton = nullptr;
    };

    static QNBInspectorMemoryBanksController* memoryBanksControllerForInspectorController(
        QNBInspectorController* controller);

    // Begins the sheet on the window; OK or Cancel end it.
    void doIt(QWidget* window);
    void onOK();
    void onCancel();
    // The processor's own selection.
    void onCurrentSettings();

    void setupWithMemBankConfig(const MemoryBankConfiguration* banks);
    void fillMemBankConfig(MemoryBankConfiguration* banks) const;

    const Outlets& outlets() const { return mOutlets; }
    AIIInspector* inspector() const;

private:
    explicit QNBInspectorMemoryBanksController(QNBInspectorController* controller);
    void windowDidLoad();
    void setupDescription();
    void enableDisable();
    bool selectedSlotHoldsSaturnCard() const;
    int selectedSlot() const;
    void sheetDidEnd(int returnCode);

    QNBInspectorController* mInspectorController; // owns the window this sheet is on
    std::array<int, 8> mCardTypes{};
    int mLowestSlotWithLanguageCard = -1;
    Outlets mOutlets;
};
