#pragma once

#include <memory>

#include "app/config/QNBConfigUIProtocol.h"

namespace Ui {
class ConfigSlot;
}

// The slot editor: which card sits in a slot (the IIe's auxiliary slot included), with
// the card's one option where it has one (the Grappler+'s transparent mode, the
// Thunderclock's enable switch) and the Super Serial Card's switches behind the configure
// button. Choosing a card rebuilds the slot's outline item at once; the configuration
// takes the card when the editor commits. The first card change counts one restart.
class QNBConfigSlotController : public QNBConfigEditor {
public:
    QNBConfigSlotController(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController, int slot,
                            int connection);
    ~QNBConfigSlotController() override;

    std::unique_ptr<QNBConfigurableItem> commitConfiguration() override;

    static constexpr int kEntryCount = 23;
    // The card type of a pop-up entry (0 for the empty entry and the separators), and the
    // entry of a card type (-1 for types without one).
    static int CardTypeForIndex(int index);
    static int IndexForCardType(int cardType);
    static bool IsSeparator(int index);
    static const char* PictureForIndex(int index);

private:
    void onCardChoice(int index);
    void onConfigureButton();
    void showPicture(int index);
    void showHideExtras(int index);
    void enableEntries();
    bool isAuxiliarySlot() const;

    std::unique_ptr<Ui::ConfigSlot> mUi;
    int mSlot;
    int mLastChoice = 0;
    bool mDidChangeCards = false;
};
