#include "app/printers/QNBConfigSerialDeviceController.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// A pop-up that reads the devices again just before it opens, as a menu of the host's
// ports must: adapters come and go.
class DevicePopup : public QComboBox {
public:
    std::function<void()> aboutToPopup;

protected:
    void showPopup() override
    {
        if (aboutToPopup)
            aboutToPopup();
        QComboBox::showPopup();
    }
};

} // namespace

QNBConfigSerialDeviceController::QNBConfigSerialDeviceController(const QNBDeviceOptions& options,
                                                                 const std::string& documentName, int slot,
                                                                 QWidget* parent, DeviceSource devices)
    : QWidget(parent),
      mDevices(devices ? std::move(devices)
                       : DeviceSource([](QNBConfigSerialDeviceModel& model) { model.FillDevicesFromPortwell(); })),
      mModel(options, documentName, slot),
      mSerialDeviceMenu(new DevicePopup),
      mSerialFilePathCaption(new QLabel(LocalizedQText("ConfigSerialPipeFolder"))),
      mSerialFilePathField(new QLineEdit),
      mForceCTSChoice(new QCheckBox(LocalizedQText("ConfigSerialForceCTS"))),
      mForceDCDChoice(new QCheckBox(LocalizedQText("ConfigSerialForceDCD"))),
      mForceDSRChoice(new QCheckBox(LocalizedQText("ConfigSerialForceDSR"))),
      mUseAsyncSend(new QCheckBox(LocalizedQText("ConfigSerialAsyncSend")))
{
    setObjectName("ConfigSerialDevice");
    mSerialFilePathField->setMinimumWidth(320);
    mSerialDeviceMenu->setObjectName("mSerialDeviceMenu");
    mSerialFilePathField->setObjectName("serialFilePathField");
    mForceCTSChoice->setObjectName("mForceCTSChoice");
    mForceDCDChoice->setObjectName("mForceDCDChoice");
    mForceDSRChoice->setObjectName("mForceDSRChoice");
    mUseAsyncSend->setObjectName("mUseAsyncSend");

    auto* form = new QFormLayout;
    form->addRow(LocalizedQText("ConfigSerialDevice"), mSerialDeviceMenu);
    form->addRow(mSerialFilePathCaption, mSerialFilePathField);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    for (QCheckBox* box : {mForceCTSChoice, mForceDCDChoice, mForceDSRChoice, mUseAsyncSend})
        layout->addWidget(box);
    layout->addStretch();

    mForceCTSChoice->setChecked(mModel.forceCTS);
    mForceDCDChoice->setChecked(mModel.forceDCD);
    mForceDSRChoice->setChecked(mModel.forceDSR);
    mUseAsyncSend->setChecked(mModel.asyncSend);
    mSerialFilePathField->setText(QString::fromStdString(mModel.path));
    fillDevicesPopup();
    enableDisable();

    static_cast<DevicePopup*>(mSerialDeviceMenu)->aboutToPopup = [this] {
        fillDevicesPopup();
        enableDisable();
    };
    connect(mSerialDeviceMenu, qOverload<int>(&QComboBox::activated), this,
            &QNBConfigSerialDeviceController::onChooseDevice);
}

QString QNBConfigSerialDeviceController::serialPipesMenuItemTitle()
{
    return QString::fromStdString(QNBConfigSerialDeviceModel::SerialPipesMenuItemTitle());
}

void QNBConfigSerialDeviceController::fillDevicesPopup()
{
    ReadControls();
    mDevices(mModel);
    QSignalBlocker blocker(mSerialDeviceMenu);
    mSerialDeviceMenu->clear();
    auto* items = qobject_cast<QStandardItemModel*>(mSerialDeviceMenu->model());
    for (const QNBConfigSerialDeviceModel::Item& item : mModel.Items()) {
        if (item.separator) {
            mSerialDeviceMenu->insertSeparator(mSerialDeviceMenu->count());
            continue;
        }
        mSerialDeviceMenu->addItem(QString::fromStdString(item.title));
        const int index = mSerialDeviceMenu->count() - 1;
        if (item.namedPipes)
            mSerialDeviceMenu->setItemData(index, LocalizedQText("UnixFilesSerialPortToolTip"), Qt::ToolTipRole);
        if (items && !item.enabled)
            items->item(index)->setEnabled(false);
    }
    mSerialDeviceMenu->setCurrentIndex(mModel.Selected() ? int(*mModel.Selected()) : -1);
}

void QNBConfigSerialDeviceController::ReadControls()
{
    mModel.path = mSerialFilePathField->text().toStdString();
    mModel.forceCTS = mForceCTSChoice->isChecked();
    mModel.forceDCD = mForceDCDChoice->isChecked();
    mModel.forceDSR = mForceDSRChoice->isChecked();
    mModel.asyncSend = mUseAsyncSend->isChecked();
}

void QNBConfigSerialDeviceController::enableDisable()
{
    ReadControls();
    const QNBConfigSerialDeviceModel::Enabling enabling = mModel.Enable();
    for (QCheckBox* box : {mForceCTSChoice, mForceDCDChoice, mForceDSRChoice})
        box->setEnabled(enabling.forceLines);
    mSerialFilePathCaption->setVisible(enabling.pathVisible);
    mSerialFilePathField->setVisible(enabling.pathVisible);
    mUseAsyncSend->setChecked(mModel.asyncSend);
    mUseAsyncSend->setEnabled(enabling.asyncSend);
}

void QNBConfigSerialDeviceController::onChooseDevice(int index)
{
    mModel.Select(index >= 0 ? std::optional<size_t>(size_t(index)) : std::nullopt);
    if (deviceChosen)
        deviceChosen(mModel.SelectedTitle());
    enableDisable();
}

QNBDeviceOptions QNBConfigSerialDeviceController::commitConfiguration()
{
    ReadControls();
    return mModel.Commit();
}
