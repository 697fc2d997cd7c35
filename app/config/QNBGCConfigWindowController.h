#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "libs/gamecontroller/KXGCAction.h"

class KXGCConfigurationManager;
class KXHIDDevice;
class KXHIDElement;
class QCheckBox;
class QDialog;
class QLabel;
class QListView;
class QPushButton;
class QTableView;
class QNBGameControlManager;
struct Notification;

// The game-controller window: the connected controllers, the controls of the chosen one
// and the application's actions, where the user links a control to an action or unlinks
// it, reverses a stick, resets a controller to its default mapping and calibrates it. It
// edits a copy of the manager's store; OK hands the copy back, Cancel drops it. While it
// is open Joyvane reports raw values (a control the user moves or presses selects itself)
// and no mapped ones (the emulated machines ignore the controllers meanwhile). Main thread.
class QNBGCConfigWindowController {
public:
    static constexpr int kElementsTableTag = 1;
    static constexpr int kActionsTableTag = 2;
    static constexpr int kLinkTag = 1;
    static constexpr int kUnlinkTag = 2;
    static constexpr int kResponseOK = 1;
    static constexpr int kResponseCancel = 0;
    // While the window is open a stick is reported only after a clear movement, so that
    // a resting stick's jitter cannot snatch the selection from the control the user means.
    static constexpr double kWindowHysteresis = 0.2;
    static constexpr int kRowHeight = 17;

    // Runs the window modally over a copy of the manager's store and returns the edited
    // copy when the user ends with OK, for the caller to install with setConfigManager;
    // null on Cancel, when the application quits meanwhile, or at once when no window can
    // be made. Joyvane's reporting switches are back as the manager keeps them whichever
    // way it returns.
    static std::shared_ptr<KXGCConfigurationManager> runConfigurationDialogWithGcManager(
        QNBGameControlManager& gcManager);

    explicit QNBGCConfigWindowController(QNBGameControlManager& gcManager);
    ~QNBGCConfigWindowController();
    QNBGCConfigWindowController(const QNBGCConfigWindowController&) = delete;
    QNBGCConfigWindowController& operator=(const QNBGCConfigWindowController&) = delete;

    // Made and set up on first use; null when no window can be made (no widget application).
    QDialog* window();

    // The buttons' actions.
    void onOK();
    void onCancel();
    void onLinkButton();
    void onReverseDirectionButton();
    void onResetToDefaults();
    void onCalibrate();

    // Observers of the manager's notifications, registered when the window is made.
    void gameDeviceConnected(const Notification& notification);
    void gameDeviceDisconnected(const Notification& notification);
    void rawValueChanged(const Notification& notification);

    // What the device list and the tables (told apart by tag) show.
    int numberOfItems() const;
    std::string itemText(int item) const;
    int numberOfRowsInTableView(int tag) const;
    std::optional<std::string> objectValue(int tag, int row) const;
    void tableViewSelectionDidChange(int tag);
    void collectionViewSelectionDidChange();

    // The window's parts, once it is made.
    QTableView* gamePadElementsTable() const { return mGamePadElementsTable; }
    QTableView* appleIIActionsTable() const { return mAppleIIActionsTable; }
    QListView* connectedDevicesView() const { return mConnectedDevicesView; }
    QLabel* elementMappingText() const { return mElementMappingText; }
    QLabel* actionMappingText() const { return mActionMappingText; }
    QCheckBox* reverseDirectionChoice() const { return mReverseDirectionChoice; }
    QPushButton* linkButton() const { return mLinkButton; }
    QPushButton* resetToDefaultsButton() const { return mResetToDefaultsButton; }
    QPushButton* calibrateButton() const { return mCalibrateButton; }
    const std::shared_ptr<KXGCConfigurationManager>& workConfiguration() const { return mWorkConfiguration; }

private:
    class DeviceListModel;
    class TableModel;
    using ElementList = std::vector<std::shared_ptr<KXHIDElement>>;

    void buildWindow();
    void windowDidLoad();
    void closeWindow();

    std::shared_ptr<KXHIDDevice> selectedDevice() const;
    const ElementList* elementsOfDevice(const KXHIDDevice* device) const;
    void configurableElements(const KXHIDDevice& device);
    std::shared_ptr<KXHIDElement> elementAtRow(int row, const KXHIDDevice* device) const;
    std::shared_ptr<KXHIDElement> selectedElement() const;
    std::vector<KXGCAction> sortedActions() const;
    std::optional<KXGCAction> actionAtRow(int row) const;

    void elementSelectionChanged();
    void updateMappingControls();
    void updateDeviceButtons();
    void selectDeviceItem(int item);
    void reloadTables();

    QNBGameControlManager& mGcManager;
    std::map<std::string, ElementList> mDeviceElements; // by instance ID
    std::optional<std::vector<std::string>> mAppleIIActionNames;
    std::shared_ptr<KXGCConfigurationManager> mWorkConfiguration;
    std::set<std::string> mMovingElementsThatSentValues;
    std::vector<uint64_t> mObservers;

    std::unique_ptr<QDialog> mWindow;
    QTableView* mGamePadElementsTable = nullptr;
    QTableView* mAppleIIActionsTable = nullptr;
    QListView* mConnectedDevicesView = nullptr;
    QLabel* mElementMappingText = nullptr;
    QLabel* mActionMappingText = nullptr;
    QCheckBox* mReverseDirectionChoice = nullptr;
    QPushButton* mLinkButton = nullptr;
    QPushButton* mResetToDefaultsButton = nullptr;
    QPushButton* mCalibrateButton = nullptr;
    DeviceListModel* mDeviceListModel = nullptr;
    TableModel* mElementsModel = nullptr;
    TableModel* mActionsModel = nullptr;
};
