#include "app/config/QNBConfigComputer.h"

#include <QButtonGroup>

#include "app/config/QNBConfigDataSource.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"
#include "ui_QNBConfigComputer.h"

QNBConfigComputer::QNBConfigComputer(QNBConfiguration& configuration, QNBConfigurationPanelController& mainController,
                                     int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigComputer>())
{
    mUi->setupUi(mView);
    mComputerType = new QButtonGroup(mView);
    QRadioButton* const cells[] = {mUi->mAppleII, mUi->mAppleIIPlus, mUi->mAppleIIe};
    for (int type = 0; type < 3; ++type) {
        cells[type]->setText(QString::fromStdString(LocalizedText(Format("CfgMachine%d", type))));
        mComputerType->addButton(cells[type], type);
    }
    mLastSelectedComputerTypeTag = mConfiguration.GetComputerType();
    if (QAbstractButton* cell = mComputerType->button(mLastSelectedComputerTypeTag))
        cell->setChecked(true);
    updateROMPathText();
    connect(mComputerType, &QButtonGroup::idClicked, this, [this](int tag) { onComputerType(tag); });
}

QNBConfigComputer::~QNBConfigComputer() = default;

void QNBConfigComputer::onComputerType(int tag)
{
    if (tag == mLastSelectedComputerTypeTag)
        return;
    // Counted for every change, also back to the type the sheet began with: the new
    // type's defaults replaced every setting, so the machine is never the old one again.
    mMainController.incrementRestartNeeded();
    mLastSelectedComputerTypeTag = tag;
    mConfiguration = QNBConfiguration(tag);
    mMainController.replaceCurrentOutlineItem(QNBConfigDataSource::buildTreeForConfiguration(mConfiguration));
    updateROMPathText();
}

void QNBConfigComputer::showROMPath(const QString& path)
{
    mUi->mMatchingROMFile->setText(ShownName(path));
    mUi->mMatchingROMFile->setToolTip(path);
}

void QNBConfigComputer::updateROMPathText()
{
    QLabel* text = mUi->mMatchingROMFile;
    QPalette palette = mView->palette();
    if (mConfiguration.GetUseSpecificROM()) {
        mUi->mRomPathBox->setTitle(QString::fromStdString(LocalizedText("ExplicitlyConfiguredROMHeader")));
        showROMPath(QString::fromStdString(mConfiguration.GetROMPathString()));
    } else {
        mUi->mRomPathBox->setTitle(QString::fromStdString(LocalizedText("AutomaticallyDetectedROMHeader")));
        if (auto path = QNBConfiguration::ROMPathForMachineType(mConfiguration.GetComputerType())) {
            showROMPath(QString::fromStdString(*path));
        } else {
            text->setText(QString::fromStdString(LocalizedText("NoSuitableROMDetectedWarning")));
            text->setToolTip(QString());
            palette.setColor(QPalette::WindowText, QColor::fromRgbF(0.8f, 0.0f, 0.0f));
        }
    }
    text->setPalette(palette);
}

std::unique_ptr<QNBConfigurableItem> QNBConfigComputer::commitConfiguration()
{
    const int type = mComputerType->checkedId();
    if (type >= 0 && type != mConfiguration.GetComputerType()) {
        mConfiguration.SetUseSpecificROM(false);
        mConfiguration.SetComputerType(type);
    }
    return nullptr;
}
