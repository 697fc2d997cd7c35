#include "app/config/QNBConfigROMController.h"

#include <QButtonGroup>

#include <filesystem>

#include "app/config/QNBConfigEnvironment.h"
#include "app/config/QNBConfigFileChooser.h"
#include "app/config/QNBConfigurationPanelController.h"
#include "app/configuration/QNBConfiguration.h"
#include "core/FindMatchingROMFile.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigROMController.h"

namespace {

constexpr int kAutomatic = 0;
constexpr int kSpecific = 1;

} // namespace

QNBConfigROMController::QNBConfigROMController(QNBConfiguration& configuration,
                                               QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigROM>())
{
    mUi->setupUi(mView);
    mUi->mSelectButton->setText(QString::fromStdString(LocalizedText("SelectButtonText")));
    mUseSpecific = new QButtonGroup(mView);
    mUseSpecific->addButton(mUi->mAutomaticROM, kAutomatic);
    mUseSpecific->addButton(mUi->mSpecificROM, kSpecific);

    mUi->mFilename->setText(QString::fromStdString(mConfiguration.GetROMPathString()));
    mLastSelectedTag = mConfiguration.GetUseSpecificROM() ? kSpecific : kAutomatic;
    mUseSpecific->button(mLastSelectedTag)->setChecked(true);
    enableFileControls(mLastSelectedTag == kSpecific);
    connect(mUseSpecific, &QButtonGroup::idClicked, this, [this](int tag) { onUseSpecific(tag); });
    connect(mUi->mSelectButton, &QPushButton::clicked, this, [this] { onSelectFile(); });
}

QNBConfigROMController::~QNBConfigROMController() = default;

void QNBConfigROMController::enableFileControls(bool specific)
{
    mUi->mSelectButton->setEnabled(specific);
    mUi->mFilename->setEnabled(specific);
}

void QNBConfigROMController::onUseSpecific(int tag)
{
    if (tag == mLastSelectedTag)
        return;
    mMainController.applyChoiceRule(mLastSelectedTag == kSpecific, tag == kSpecific,
                                    mConfiguration.GetUseSpecificROM());
    enableFileControls(tag == kSpecific);
    mLastSelectedTag = tag;
}

void QNBConfigROMController::onSelectFile()
{
    const std::optional<std::string> chosen = QNBConfigEnvironment::FileChooser().ChooseFile(
        mView, LocalizedText("SelectButtonText"), {"rom", "ROM"});
    if (!chosen)
        return;
    const std::string shown = mUi->mFilename->text().toStdString();
    if (*chosen == shown)
        return;
    // A file of a size no model takes would run as garbage. One whose size cannot be had
    // is left to the machine, which says so when it cannot read it.
    std::error_code failure;
    const uintmax_t size = std::filesystem::file_size(*chosen, failure);
    if (!failure && !IsMotherboardROMSize(size)) {
        RunCriticalAlert(mView ? mView->window() : nullptr, std::nullopt, LocalizedFormat("ROMImageWrongSize"),
                         std::nullopt, std::nullopt, *chosen, size, MotherboardROMSizesText());
        return;
    }
    mMainController.applyChoiceRule(shown, *chosen, mConfiguration.GetROMPathString());
    mUi->mFilename->setText(QString::fromStdString(*chosen));
}

std::unique_ptr<QNBConfigurableItem> QNBConfigROMController::commitConfiguration()
{
    mConfiguration.SetROMPath(mUi->mFilename->text().toStdString());
    mConfiguration.SetUseSpecificROM(mUseSpecific->checkedId() == kSpecific);
    return nullptr;
}
