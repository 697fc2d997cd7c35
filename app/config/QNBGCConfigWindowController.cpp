#include "app/config/QNBGCConfigWindowController.h"

#include <QAbstractListModel>
#include <QAbstractTableModel>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

#include "app/config/QNBGCConfigDeviceItemController.h"
#include "app/config/QNBGameControlManager.h"
#include "libs/gamecontroller/KXGCConfigurationManager.h"
#include "libs/gamecontroller/KXGCHIDManager.h"
#include "libs/gamecontroller/KXHIDDevice.h"
#include "platform/Alerts.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"

namespace {

int SelectedRow(const QTableView* table)
{
    if (!table->selectionModel())
        return -1;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

void SelectRowAlone(QTableView* table, int row)
{
    const QModelIndex index = table->model()->index(row, 0);
    table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    table->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

void DeselectAll(QTableView* table)
{
    if (table->selectionModel())
        table->selectionModel()->clearSelection();
}

QTableView* MakeTable(QWidget* parent, int tag, const std::string& toolTipKey)
{
    auto* table = new QTableView(parent);
    table->setProperty("tag", tag);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    table->verticalHeader()->setMinimumSectionSize(QNBGCConfigWindowController::kRowHeight);
    table->verticalHeader()->setDefaultSectionSize(QNBGCConfigWindowController::kRowHeight);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setSectionsClickable(false);
    table->setToolTip(QString::fromStdString(LocalizedText(toolTipKey)));
    return table;
}

} // namespace

// The tables' Qt face: every question goes to the controller by the table's tag.
class QNBGCConfigWindowController::TableModel : public QAbstractTableModel {
public:
    TableModel(QNBGCConfigWindowController& controller, int tag, QString title, QObject* parent)
        : QAbstractTableModel(parent), mController(controller), mTag(tag), mTitle(std::move(title))
    {
    }
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : mController.numberOfRowsInTableView(mTag);
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (auto value = mController.objectValue(mTag, index.row()))
            return QString::fromStdString(*value);
        return {};
    }
    QVariant headerData(int, Qt::Orientation orientation, int role) const override
    {
        return orientation == Qt::Horizontal && role == Qt::DisplayRole ? QVariant(mTitle) : QVariant();
    }
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    QNBGCConfigWindowController& mController;
    int mTag;
    QString mTitle;
};

// The device list's Qt face: one item per connected controller, with its kind's picture.
class QNBGCConfigWindowController::DeviceListModel : public QAbstractListModel {
public:
    DeviceListModel(QNBGCConfigWindowController& controller, QObject* parent)
        : QAbstractListModel(parent), mController(controller),
          mGamepadPicture(QString::fromStdString(AppFolders::ResourcePath("GamepadPicture.png"))),
          mJoystickPicture(QString::fromStdString(AppFolders::ResourcePath("JoystickPicture.png")))
    {
    }
    int rowCount(const QModelIndex& parent) const override
    {
        return parent.isValid() ? 0 : mController.numberOfItems();
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole)
            return QString::fromStdString(mController.itemText(index.row()));
        if (role == Qt::DecorationRole) {
            const auto devices = mController.mGcManager.gameDevices();
            const size_t item = static_cast<size_t>(index.row());
            const bool joystick = item < devices.size() && devices[item]->kind() == "Joystick";
            return joystick ? mJoystickPicture : mGamepadPicture;
        }
        return {};
    }
    void reload()
    {
        beginResetModel();
        endResetModel();
    }

private:
    QNBGCConfigWindowController& mController;
    QPixmap mGamepadPicture;
    QPixmap mJoystickPicture;
};

std::shared_ptr<KXGCConfigurationManager> QNBGCConfigWindowController::runConfigurationDialogWithGcManager(
    QNBGameControlManager& gcManager)
{
    QNBGCConfigWindowController controller(gcManager);
    QDialog* dialog = controller.window();
    if (!dialog)
        return nullptr;

    KXGCHIDManager& hid = gcManager.hidManager();
    hid.startLimitedValueReportingWithHysteresis(kWindowHysteresis);
    const bool wasModal = hid.modalMode();
    hid.setReportRawValues(true);
    hid.setReportMappedValues(false);
    hid.setModalMode(true);
    // The manager's switches come back on every way out of the loop: OK, Cancel, the
    // window closed, the application quitting under it. Fixed values, not the ones found:
    // only this window ever changes them.
    struct RestoreReporting {
        KXGCHIDManager& hid;
        bool wasModal;
        ~RestoreReporting()
        {
            hid.setModalMode(wasModal);
            hid.setReportRawValues(false);
            hid.setReportMappedValues(true);
            hid.endLimitedValueReporting();
        }
    } restore{hid, wasModal};

    const int response = dialog->exec();
    controller.closeWindow();
    return response == kResponseOK ? controller.mWorkConfiguration : nullptr;
}

QNBGCConfigWindowController::QNBGCConfigWindowController(QNBGameControlManager& gcManager)
    : mGcManager(gcManager), mWorkConfiguration(gcManager.configManager()->copy())
{
}

QNBGCConfigWindowController::~QNBGCConfigWindowController()
{
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
}

QDialog* QNBGCConfigWindowController::window()
{
    if (!mWindow && qobject_cast<QApplication*>(QCoreApplication::instance())) {
        buildWindow();
        windowDidLoad();
    }
    return mWindow.get();
}

void QNBGCConfigWindowController::buildWindow()
{
    mWindow = std::make_unique<QDialog>();
    QDialog* window = mWindow.get();
    window->setWindowTitle(QString::fromStdString(LocalizedText("GCConfigWindowTitle")));
    window->setWindowModality(Qt::ApplicationModal);

    mConnectedDevicesView = new QListView(window);
    mConnectedDevicesView->setViewMode(QListView::IconMode);
    mConnectedDevicesView->setFlow(QListView::LeftToRight);
    mConnectedDevicesView->setWrapping(false);
    mConnectedDevicesView->setMovement(QListView::Static);
    mConnectedDevicesView->setSelectionMode(QAbstractItemView::SingleSelection);
    mConnectedDevicesView->setUniformItemSizes(true);
    mConnectedDevicesView->setSpacing(2);
    mConnectedDevicesView->setFixedHeight(QNBGCConfigDeviceItemController::kItemHeight + 24);
    mConnectedDevicesView->setItemDelegate(new QNBGCConfigDeviceItemController(mConnectedDevicesView));
    mDeviceListModel = new DeviceListModel(*this, window);
    mConnectedDevicesView->setModel(mDeviceListModel);

    mGamePadElementsTable = MakeTable(window, kElementsTableTag, "ElementsToolTip");
    mElementsModel = new TableModel(*this, kElementsTableTag, QString::fromStdString(LocalizedText("GCElementsColumn")), window);
    mGamePadElementsTable->setModel(mElementsModel);
    mAppleIIActionsTable = MakeTable(window, kActionsTableTag, "ActionsToolTip");
    mActionsModel = new TableModel(*this, kActionsTableTag, QString::fromStdString(LocalizedText("GCActionsColumn")), window);
    mAppleIIActionsTable->setModel(mActionsModel);

    mElementMappingText = new QLabel(window);
    mActionMappingText = new QLabel(window);
    mLinkButton = new QPushButton(QString::fromStdString(LocalizedText("LinkElementToAction")), window);
    mLinkButton->setProperty("tag", kLinkTag);
    mLinkButton->setAutoDefault(false);
    mReverseDirectionChoice = new QCheckBox(QString::fromStdString(LocalizedText("GCReverseDirection")), window);
    mResetToDefaultsButton = new QPushButton(QString::fromStdString(LocalizedText("GCResetToDefaultsButton")), window);
    mResetToDefaultsButton->setAutoDefault(false);
    mCalibrateButton = new QPushButton(QString::fromStdString(LocalizedText("GCCalibrateButton")), window);
    mCalibrateButton->setAutoDefault(false);
    auto* cancel = new QPushButton(QString::fromStdString(LocalizedText("CancelButtonText")), window);
    cancel->setAutoDefault(false);
    auto* ok = new QPushButton(QString::fromStdString(LocalizedText("OKButtonText")), window);
    ok->setDefault(true);

    auto* tables = new QHBoxLayout;
    tables->addWidget(mGamePadElementsTable);
    tables->addWidget(mAppleIIActionsTable);
    // The mapping reads as a sentence: "X Axis [Link] Paddle 0".
    auto* mapping = new QHBoxLayout;
    mapping->addWidget(mElementMappingText);
    mapping->addWidget(mLinkButton);
    mapping->addWidget(mActionMappingText);
    mapping->addSpacing(12);
    mapping->addWidget(mReverseDirectionChoice);
    mapping->addStretch();
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(mResetToDefaultsButton);
    buttons->addWidget(mCalibrateButton);
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(mConnectedDevicesView);
    layout->addLayout(tables, 1);
    layout->addLayout(mapping);
    layout->addLayout(buttons);
    window->resize(560, 460);

    QObject::connect(ok, &QPushButton::clicked, [this] { onOK(); });
    QObject::connect(cancel, &QPushButton::clicked, [this] { onCancel(); });
    QObject::connect(mLinkButton, &QPushButton::clicked, [this] { onLinkButton(); });
    QObject::connect(mReverseDirectionChoice, &QCheckBox::clicked, [this] { onReverseDirectionButton(); });
    QObject::connect(mResetToDefaultsButton, &QPushButton::clicked, [this] { onResetToDefaults(); });
    QObject::connect(mCalibrateButton, &QPushButton::clicked, [this] { onCalibrate(); });
    QObject::connect(mConnectedDevicesView->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [this] { collectionViewSelectionDidChange(); });
    QObject::connect(mGamePadElementsTable->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [this] { tableViewSelectionDidChange(kElementsTableTag); });
    QObject::connect(mAppleIIActionsTable->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [this] { tableViewSelectionDidChange(kActionsTableTag); });
}

void QNBGCConfigWindowController::windowDidLoad()
{
    std::vector<std::string> names;
    for (const KXGCAction& action : sortedActions())
        names.push_back(LocalizedText(action.rawValue));
    mAppleIIActionNames = std::move(names);
    mActionsModel->reload();

    NotificationCenter& center = NotificationCenter::Default();
    mObservers.push_back(center.AddObserver(QNBGameControlManager::gameDeviceConnectedNotification(), &mGcManager,
                                            [this](const Notification& n) { gameDeviceConnected(n); }));
    mObservers.push_back(center.AddObserver(QNBGameControlManager::gameDeviceDisconnectedNotification(),
                                            &mGcManager,
                                            [this](const Notification& n) { gameDeviceDisconnected(n); }));
    mObservers.push_back(center.AddObserver(QNBGameControlManager::kGameDeviceElementValueNotification,
                                            &mGcManager, [this](const Notification& n) { rawValueChanged(n); }));

    for (const auto& device : mGcManager.gameDevices())
        configurableElements(*device);
    mDeviceListModel->reload();
    if (mGcManager.numConnectedGameDevices() >= 1)
        selectDeviceItem(0);
    updateMappingControls();
    updateDeviceButtons();
}

void QNBGCConfigWindowController::closeWindow()
{
    if (!mWindow)
        return;
    mGamePadElementsTable->setModel(nullptr);
    mAppleIIActionsTable->setModel(nullptr);
    mWindow->close();
}

void QNBGCConfigWindowController::onOK()
{
    if (mWindow)
        mWindow->done(kResponseOK);
}

void QNBGCConfigWindowController::onCancel()
{
    if (mWindow)
        mWindow->done(kResponseCancel);
}

std::shared_ptr<KXHIDDevice> QNBGCConfigWindowController::selectedDevice() const
{
    if (!mConnectedDevicesView)
        return nullptr;
    const QModelIndexList selected = mConnectedDevicesView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return nullptr;
    const int item = std::min_element(selected.begin(), selected.end())->row();
    const auto devices = mGcManager.gameDevices();
    if (item < 0 || static_cast<size_t>(item) >= devices.size())
        return nullptr;
    return devices[static_cast<size_t>(item)];
}

const QNBGCConfigWindowController::ElementList* QNBGCConfigWindowController::elementsOfDevice(
    const KXHIDDevice* device) const
{
    if (!device)
        return nullptr;
    auto found = mDeviceElements.find(device->userPrefIDs().instanceID);
    return found == mDeviceElements.end() ? nullptr : &found->second;
}

void QNBGCConfigWindowController::configurableElements(const KXHIDDevice& device)
{
    ElementList elements;
    for (const auto& element : device.ownedElements().value_or(KXHIDElementList{}))
        if (element->isMovingControl() || element->isPushButton() || element->isConsumerElement())
            elements.push_back(element);
    mDeviceElements[device.userPrefIDs().instanceID] = std::move(elements);
}

std::shared_ptr<KXHIDElement> QNBGCConfigWindowController::elementAtRow(int row, const KXHIDDevice* device) const
{
    const ElementList* elements = elementsOfDevice(device);
    if (!elements || row < 0 || static_cast<size_t>(row) >= elements->size())
        return nullptr;
    return (*elements)[static_cast<size_t>(row)];
}

std::shared_ptr<KXHIDElement> QNBGCConfigWindowController::selectedElement() const
{
    if (!mGamePadElementsTable)
        return nullptr;
    return elementAtRow(SelectedRow(mGamePadElementsTable), selectedDevice().get());
}

std::vector<KXGCAction> QNBGCConfigWindowController::sortedActions() const
{
    std::vector<KXGCAction> actions = mWorkConfiguration->allActions();
    std::sort(actions.begin(), actions.end());
    return actions;
}

std::optional<KXGCAction> QNBGCConfigWindowController::actionAtRow(int row) const
{
    const std::vector<KXGCAction> actions = sortedActions();
    if (row < 0 || static_cast<size_t>(row) >= actions.size())
        return std::nullopt;
    return actions[static_cast<size_t>(row)];
}

int QNBGCConfigWindowController::numberOfItems() const
{
    return static_cast<int>(mGcManager.numConnectedGameDevices());
}

std::string QNBGCConfigWindowController::itemText(int item) const
{
    const auto devices = mGcManager.gameDevices();
    if (item < 0 || static_cast<size_t>(item) >= devices.size())
        return {};
    return devices[static_cast<size_t>(item)]->productName().value_or(LocalizedText("UnnamedGamepad"));
}

int QNBGCConfigWindowController::numberOfRowsInTableView(int tag) const
{
    if (tag == kElementsTableTag) {
        const auto device = selectedDevice();
        const ElementList* elements = elementsOfDevice(device.get());
        return elements ? static_cast<int>(elements->size()) : 0;
    }
    if (tag == kActionsTableTag)
        return mAppleIIActionNames && selectedDevice() ? static_cast<int>(mAppleIIActionNames->size()) : 0;
    return 0;
}

std::optional<std::string> QNBGCConfigWindowController::objectValue(int tag, int row) const
{
    if (tag == kElementsTableTag) {
        const auto device = selectedDevice();
        if (const auto element = elementAtRow(row, device.get()))
            return element->name();
        return std::nullopt;
    }
    if (tag == kActionsTableTag && mAppleIIActionNames && row >= 0 &&
        static_cast<size_t>(row) < mAppleIIActionNames->size())
        return (*mAppleIIActionNames)[static_cast<size_t>(row)];
    return std::nullopt;
}

void QNBGCConfigWindowController::tableViewSelectionDidChange(int tag)
{
    if (tag == kElementsTableTag)
        elementSelectionChanged();
    else if (tag == kActionsTableTag)
        updateMappingControls();
}

void QNBGCConfigWindowController::collectionViewSelectionDidChange()
{
    mConnectedDevicesView->viewport()->update();
    reloadTables();
    // Reloading a table drops its selection, so the mapping controls follow it.
    updateMappingControls();
    updateDeviceButtons();
}

void QNBGCConfigWindowController::reloadTables()
{
    mElementsModel->reload();
    mActionsModel->reload();
}

void QNBGCConfigWindowController::selectDeviceItem(int item)
{
    const QModelIndex index = mDeviceListModel->index(item, 0);
    mConnectedDevicesView->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
    mConnectedDevicesView->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    mConnectedDevicesView->scrollTo(index);
}

void QNBGCConfigWindowController::elementSelectionChanged()
{
    const auto element = selectedElement();
    if (SelectedRow(mGamePadElementsTable) >= 0 && element) {
        if (const auto action = mWorkConfiguration->action(*element)) {
            const std::vector<KXGCAction> actions = sortedActions();
            const auto found = std::find(actions.begin(), actions.end(), *action);
            if (found != actions.end()) {
                SelectRowAlone(mAppleIIActionsTable, static_cast<int>(found - actions.begin()));
                updateMappingControls();
                return;
            }
        }
    }
    DeselectAll(mAppleIIActionsTable);
    updateMappingControls();
}

void QNBGCConfigWindowController::updateMappingControls()
{
    const auto device = selectedDevice();
    const int elementRow = SelectedRow(mGamePadElementsTable);
    const int actionRow = SelectedRow(mAppleIIActionsTable);
    if (!device || elementRow < 0 || actionRow < 0) {
        mElementMappingText->hide();
        mActionMappingText->hide();
        mLinkButton->hide();
        mReverseDirectionChoice->hide();
        return;
    }
    const auto elementName = objectValue(kElementsTableTag, elementRow);
    const auto actionName = objectValue(kActionsTableTag, actionRow);
    if (!elementName || !actionName)
        return;
    mElementMappingText->show();
    mActionMappingText->show();
    mLinkButton->show();
    mElementMappingText->setText(QString::fromStdString(*elementName));
    mActionMappingText->setText(QString::fromStdString(*actionName));

    const auto element = selectedElement();
    const auto action = actionAtRow(actionRow);
    if (!element || !action)
        return;
    mReverseDirectionChoice->setVisible(element->isMovingControl());
    mReverseDirectionChoice->setChecked(false);

    // Asking gives a controller that the edited store does not know yet its default
    // mapping there.
    if (mWorkConfiguration->action(*element) == action) {
        mLinkButton->setText(QString::fromStdString(LocalizedText("UnlinkElementAndAction")));
        mLinkButton->setProperty("tag", kUnlinkTag);
        mLinkButton->setEnabled(true);
        const auto configuration = mWorkConfiguration->existingOrDefaultConfiguration(*device);
        const auto entry = configuration->elements().find(element->cookie());
        if (entry != configuration->elements().end()) {
            mReverseDirectionChoice->setChecked(entry->second.reversedDirection());
            mReverseDirectionChoice->setEnabled(true);
        }
    } else {
        mLinkButton->setText(QString::fromStdString(LocalizedText("LinkElementToAction")));
        mLinkButton->setProperty("tag", kLinkTag);
        mLinkButton->setEnabled(mWorkConfiguration->isElementCompatible(*element, *action));
        mReverseDirectionChoice->setEnabled(false);
    }
}

void QNBGCConfigWindowController::updateDeviceButtons()
{
    const bool anySelected = mConnectedDevicesView->selectionModel()->hasSelection();
    mCalibrateButton->setEnabled(anySelected);
    mResetToDefaultsButton->setEnabled(anySelected);
}

void QNBGCConfigWindowController::onLinkButton()
{
    const auto element = selectedElement();
    if (!element)
        return;
    if (mLinkButton->property("tag").toInt() == kUnlinkTag) {
        mWorkConfiguration->clearMapping(*element);
        updateMappingControls();
    } else if (const auto action = actionAtRow(SelectedRow(mAppleIIActionsTable))) {
        mWorkConfiguration->setMapping(*element, *action);
        updateMappingControls();
    }
}

void QNBGCConfigWindowController::onReverseDirectionButton()
{
    if (const auto element = selectedElement())
        mWorkConfiguration->setReverseDirection(mReverseDirectionChoice->isChecked(), *element);
}

void QNBGCConfigWindowController::onResetToDefaults()
{
    const auto device = selectedDevice();
    if (!device)
        return;
    mWorkConfiguration->makeAndRegisterDefaultConfiguration(*device);
    updateMappingControls();
    DeselectAll(mGamePadElementsTable);
    DeselectAll(mAppleIIActionsTable);
}

void QNBGCConfigWindowController::onCalibrate()
{
    const auto device = selectedDevice();
    if (!device)
        return;
    const std::string title = LocalizedText("GCCalibrationTitle") + " " + device->productName().value_or("");
    KXGCHIDManager& hid = mGcManager.hidManager();
    const bool wasModal = hid.modalMode();
    hid.setModalMode(true);
    // Values keep arriving inside the alert's loop; they widen each stick's range.
    hid.startCalibration();
    RunAlert(title, LocalizedText("GCCalibrationInfo"), std::nullopt, std::nullopt, AlertStyle::Informational);
    hid.endCalibration();
    hid.setModalMode(wasModal);
}

void QNBGCConfigWindowController::rawValueChanged(const Notification& notification)
{
    const auto element = QNBGameControlManager::GameDeviceElementOf(notification);
    const auto device = element ? element->device() : nullptr;
    if (!device || device != selectedDevice())
        return;
    // A stick's first report after the window opened may be nothing but where it rests;
    // only a later one, a real movement, picks it.
    if (element->isMovingControl()) {
        const std::string key = device->userPrefIDs().instanceID + std::to_string(element->cookie());
        if (mMovingElementsThatSentValues.insert(key).second)
            return;
    }
    const ElementList* elements = elementsOfDevice(device.get());
    if (!elements)
        return;
    const int64_t cookie = element->cookie();
    const auto found = std::find_if(elements->begin(), elements->end(),
                                    [cookie](const auto& candidate) { return candidate->cookie() == cookie; });
    if (found == elements->end())
        return;
    mGamePadElementsTable->setFocus();
    SelectRowAlone(mGamePadElementsTable, static_cast<int>(found - elements->begin()));
}

void QNBGCConfigWindowController::gameDeviceConnected(const Notification& notification)
{
    const auto device = QNBGameControlManager::GameDeviceOf(notification);
    if (!device)
        return;
    configurableElements(*device);
    device->startLimitedValueReportingWithHysteresis(kWindowHysteresis);
    mDeviceListModel->reload();
    const auto devices = mGcManager.gameDevices();
    const auto found = std::find(devices.begin(), devices.end(), device);
    if (found != devices.end())
        selectDeviceItem(static_cast<int>(found - devices.begin()));
    updateMappingControls();
}

void QNBGCConfigWindowController::gameDeviceDisconnected(const Notification& notification)
{
    const auto device = QNBGameControlManager::GameDeviceOf(notification);
    if (!device)
        return;
    mDeviceElements.erase(device->userPrefIDs().instanceID);
    mDeviceListModel->reload();
    reloadTables();
    updateMappingControls();
    updateDeviceButtons();
}
