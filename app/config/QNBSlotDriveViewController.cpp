#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QStandardItemModel>

#include "app/config/QNBDiskOpenPanel.h"
#include "app/configuration/QNBConfiguration.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBHardDisk.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// The format menu's tags: 1 a sector image ("dsk"), 2 a bit-stream image ("woz").
constexpr int kSectorImageTag = 1;
constexpr int kBitStreamImageTag = 2;

} // namespace

QNBSlotDriveViewController::Availability
QNBSlotDriveViewController::DetermineDriveAvailability(const QNBConfiguration& configuration, int deviceType)
{
    Availability availability{};
    for (int slot = 0; slot < AIIPrefs::kSlotCount; ++slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            const QNBSlotDeviceConfig& entry = configuration.SlotDevice(slot, connection);
            if (entry.GetDeviceType() != deviceType)
                continue;
            int& state = availability[size_t(slot)][size_t(connection)];
            if (auto* drive = dynamic_cast<QNBDiskDrive*>(entry.GetImplementer()); drive && deviceType == QNBDeviceDiskII)
                state = drive->HasDiskette() ? 1 : 2;
            else if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(entry.GetImplementer());
                     hardDisk && deviceType == QNBDeviceHardDisk)
                state = hardDisk->HasVolume() ? 1 : 2;
        }
    }
    return availability;
}

QNBSlotDriveViewController::QNBSlotDriveViewController(const QNBConfiguration& configuration, int deviceType,
                                                       bool forSavePanel, Layout layout, QWidget* parent)
    : QWidget(parent), mAvailability(DetermineDriveAvailability(configuration, deviceType))
{
    setObjectName("QNBSlotDriveView");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(LocalizedQText(TEXT_KEY("DiskPanelSlotCaption"))), 0, 0);
    mSlotChoice = new QComboBox;
    grid->addWidget(mSlotChoice, 0, 1);
    mDrive1Choice = new QRadioButton(LocalizedQText(TEXT_KEY("DiskPanelDrive1")));
    mDrive2Choice = new QRadioButton(LocalizedQText(TEXT_KEY("DiskPanelDrive2")));
    grid->addWidget(mDrive1Choice, 0, 2);
    grid->addWidget(mDrive2Choice, 0, 3);
    int row = 1;
    if (layout == kCapacityView) {
        grid->addWidget(new QLabel(LocalizedQText(TEXT_KEY("DiskPanelCapacityCaption"))), row, 0);
        mCapacity = new QComboBox;
        for (uint64_t blocks : kCapacities)
            mCapacity->addItem(QString::number(double(blocks) / 2048.0, 'f', blocks % 2048 == 0 ? 0 : 2) + " MB");
        grid->addWidget(mCapacity, row++, 1, 1, 3);
    }
    // Only a new diskette has a format to choose.
    if (deviceType == QNBDeviceDiskII && forSavePanel) {
        grid->addWidget(new QLabel(LocalizedQText(TEXT_KEY("DiskPanelFormatCaption"))), row, 0);
        mFileTypeChoice = new QComboBox;
        mFileTypeChoice->addItem(LocalizedQText(TEXT_KEY("DiskPanelSectorImage")), kSectorImageTag);
        mFileTypeChoice->addItem(LocalizedQText(TEXT_KEY("DiskPanelBitStreamImage")), kBitStreamImageTag);
        grid->addWidget(mFileTypeChoice, row++, 1, 1, 3);
        connect(mFileTypeChoice, &QComboBox::currentIndexChanged, this, [this] {
            if (onTypeChoice)
                onTypeChoice();
        });
    }
    mPartOfConfiguration = new QCheckBox(LocalizedQText(TEXT_KEY("DiskPanelPartOfConfiguration")));
    grid->addWidget(mPartOfConfiguration, row, 0, 1, 4);

    auto* items = qobject_cast<QStandardItemModel*>(mSlotChoice->model());
    int lastEnabled = -1;
    for (int slot = 1; slot < AIIPrefs::kSlotCount; ++slot) {
        const auto& connections = mAvailability[size_t(slot)];
        if (connections[0] == 0 && connections[1] == 0)
            continue;
        mSlotChoice->addItem(QString::number(slot));
        const bool free = connections[0] == 2 || connections[1] == 2;
        if (items)
            items->item(mSlotChoice->count() - 1)->setEnabled(free);
        if (free)
            lastEnabled = mSlotChoice->count() - 1;
    }
    if (lastEnabled < 0) {
        mDrive1Choice->setEnabled(false);
        mDrive2Choice->setEnabled(false);
    } else {
        mSlotChoice->setCurrentIndex(lastEnabled);
        OnChangeSlot();
    }
    connect(mSlotChoice, &QComboBox::currentIndexChanged, this, [this] { OnChangeSlot(); });
}

void QNBSlotDriveViewController::OnChangeSlot()
{
    const int slot = slotNo();
    if (mSlotChoice->currentText().size() != 1)
        return;
    const bool free1 = mAvailability[size_t(slot)][0] == 2;
    const bool free2 = mAvailability[size_t(slot)][1] == 2;
    mDrive1Choice->setEnabled(free1);
    mDrive2Choice->setEnabled(free2);
    (free1 ? mDrive1Choice : mDrive2Choice)->setChecked(true);
}

int QNBSlotDriveViewController::slotNo() const
{
    const QString title = mSlotChoice->currentText();
    return title.size() == 1 && title[0].isDigit() ? title[0].digitValue() : 0;
}

int QNBSlotDriveViewController::driveNo() const { return mDrive1Choice->isChecked() ? 0 : 1; }

uint64_t QNBSlotDriveViewController::numBlocks() const
{
    if (!mCapacity || mCapacity->currentIndex() < 0)
        return 0;
    return kCapacities[size_t(mCapacity->currentIndex())];
}

bool QNBSlotDriveViewController::makePartOfConfiguration() const { return mPartOfConfiguration->isChecked(); }

int QNBSlotDriveViewController::fileType() const
{
    if (!mFileTypeChoice)
        return 0;
    switch (mFileTypeChoice->currentData().toInt()) {
    case kSectorImageTag: return 1;
    case kBitStreamImageTag: return 5;
    default: return 0;
    }
}
