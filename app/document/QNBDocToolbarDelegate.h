#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell/QNBActions.h"

class QAction;
class QSlider;
class QTimer;
class QToolBar;
class QWidget;
class UserDefaults;

// The machine document as its toolbar sees it: its commands by name, the machine's speed
// mode (AIIComputer::GetSpeedMode), none without a machine, and whether it is frozen.
class IDocToolbarTarget : public IActionTarget {
public:
    virtual std::optional<int> speedMode() const = 0;
    virtual bool isFrozen() const = 0;
};

// One item of the toolbar: its control, and the QAction that is both the command of the
// control and its menu form (the form a toolbar too narrow for it shows in its extension
// menu). validate() enables both as the matching menu command would be.
struct QNBToolbarItem {
    enum class Kind {
        Command,     // validated by the document's menu rule for the command
        Freeze,      // enabled by that rule; shown pressed while the machine is frozen
        Application, // a command of the application delegate
        Gamepad,     // the application delegate's configGameControllerEnabled
        PerfMon,     // always enabled
        Speed,       // the speed slider
        SpeakerVolume,
        Separator,
        Space,
        FlexibleSpace,
    };

    std::string identifier;
    Kind kind = Kind::Command;
    QString label;
    QString paletteLabel;
    QString toolTip;
    QPointer<QWidget> view;
    QPointer<QAction> action; // the command and menu form; null for sliders and spaces
    QPointer<QSlider> slider; // the speed slider (tag 100) or the volume slider (tag 1)
};

// The machine window's toolbar "QNBDocToolbar": its items mirror the most used machine
// commands, each enabled as its menu command is. The user shows and hides items from the
// toolbar's context menu; the shown identifiers are kept in the user defaults under the
// toolbar's identifier. None of its controls takes the keyboard: after a click on any of
// them what the user types goes on to the machine. Main thread only; lives as long as its
// document.
class QNBDocToolbarDelegate : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kToolbarIdentifier = "QNBDocToolbar";
    static constexpr const char* kSeparator = "NSToolbarSeparatorItem";
    static constexpr const char* kSpace = "NSToolbarSpaceItem";
    static constexpr const char* kFlexibleSpace = "NSToolbarFlexibleSpaceItem";
    static constexpr int kPhosphorTag = 1000;
    static constexpr int kSpeedSliderTag = 100;
    static constexpr int kVolumeSliderTag = 1;

    // Fills the toolbar with the shown items (the default set when the user chose none).
    static std::unique_ptr<QNBDocToolbarDelegate> CreateDocToolbarDelegateFor(
        QToolBar& toolbar, std::unique_ptr<IDocToolbarTarget> document);
    QNBDocToolbarDelegate(QToolBar& toolbar, std::unique_ptr<IDocToolbarTarget> document);
    ~QNBDocToolbarDelegate() override;

    static const std::vector<std::string>& toolbarAllowedItemIdentifiers();
    static const std::vector<std::string>& toolbarDefaultItemIdentifiers();
    // A new item; none for an unknown identifier.
    std::unique_ptr<QNBToolbarItem> itemForItemIdentifier(const std::string& identifier);

    // The slider's three stops: 0 high speed, 1 maximum, 2 regular (value + 0.5, truncated;
    // positions above 2 are high speed too).
    static const char* SpeedActionForSliderValue(double value);
    void onSpeedSlider(double value);

    // Validates every item on the toolbar (also done twice a second).
    void validateItems();
    void validate(QNBToolbarItem& item);

    // The identifiers on the toolbar, in order.
    std::vector<std::string> shownItemIdentifiers() const;
    // Rebuilds the toolbar with these items and remembers the choice.
    void setShownItemIdentifiers(const std::vector<std::string>& identifiers);
    // The item on the toolbar with that identifier (the first, for spaces).
    QNBToolbarItem* item(const std::string& identifier) const;
    QToolBar* toolbar() const;
    IDocToolbarTarget& document() const { return *mDocument; }

private:
    void rebuild(const std::vector<std::string>& identifiers);
    void clearToolbar();
    void showCustomizationMenu(const QPoint& position);
    void perform(const QNBActionItem& sender, QNBToolbarItem::Kind kind);

    QPointer<QToolBar> mToolbar;
    std::unique_ptr<IDocToolbarTarget> mDocument;
    std::vector<std::unique_ptr<QNBToolbarItem>> mItems;
    QTimer* mValidationTimer = nullptr;
};
