#include "app/config/QNBConfigGamecontController.h"

#include <cmath>

#include "app/config/QNBConfigEnvironment.h"
#include "app/configuration/QNBConfiguration.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "ui_QNBConfigGamecontController.h"

namespace {

constexpr const char* kGameDeviceConnected = "QNBGameDeviceConnected";
constexpr const char* kGameDeviceDisconnected = "QNBGameDeviceDisConnected";

constexpr int32_t kAnalogValues[] = {1, 2, 3, 4, 0};
constexpr int kAnalogValueIndexes[] = {4, 0, 1, 2, 3};

// The host inputs of a push button, by bit: their check boxes are named "mPB<button><suffix>".
constexpr const char* kInputSuffixes[] = {"LeftMouse", "RightMouse", "CtrlKey", "OptionKey", "CmdKey"};
constexpr int kInputs = 5;
constexpr int kOptionInput = 3;
constexpr int kCommandInput = 4;
constexpr int kShiftButton = 2;

} // namespace

int32_t QNBConfigGamecontController::AnalogValueForIndex(int index)
{
    return index >= 0 && index < 5 ? kAnalogValues[index] : 0;
}

int QNBConfigGamecontController::IndexForAnalogValue(int32_t value)
{
    return value >= 0 && value < 5 ? kAnalogValueIndexes[value] : kAnalogValueIndexes[0];
}

QNBConfigGamecontController::QNBConfigGamecontController(QNBConfiguration& configuration,
                                                         QNBConfigurationPanelController& mainController, int, int)
    : QNBConfigEditor(configuration, mainController), mUi(std::make_unique<Ui::ConfigGamecont>())
{
    mUi->setupUi(mView);
    const QStringList sources = {"Mouse left and right", "Mouse right and left", "Mouse up and down",
                                 "Mouse down and up", "Not driven by the mouse"};
    for (int paddle = 0; paddle < QNBConfiguration::kGameControlCount; ++paddle) {
        mAnalog(paddle)->addItems(sources);
        mAnalog(paddle)->setCurrentIndex(IndexForAnalogValue(mConfiguration.GetAnalogGameControl(paddle)));
    }
    mShownMouseSpeed = std::isfinite(mConfiguration.GetGameMouseAcceleration())
                           ? int(std::lround(mConfiguration.GetGameMouseAcceleration()))
                           : 0;
    mUi->mMouseSpeed->setValue(mShownMouseSpeed);
    for (int button = 0; button < QNBConfiguration::kPushButtonCount; ++button)
        for (int input = 0; input < kInputs; ++input)
            mPBKey(input, button)->setChecked(mConfiguration.GetPBControl(button) & (1 << input));

    if (mConfiguration.GetShiftConnectedToPB2()) {
        for (int input = 0; input < kInputs; ++input) {
            mPBKey(input, kShiftButton)->setToolTip(QString());
            mPBKey(input, kShiftButton)->setEnabled(false);
        }
    } else {
        mUi->mUsedByKeyboard->hide();
        for (int input = 0; input < kInputs; ++input)
            mPBKey(input, kShiftButton)->setEnabled(true);
    }
    mUi->mActivateArrows->setChecked(mConfiguration.GetUseArrowKeysForGameControl());
    mUi->mFlipVertical->setChecked(mConfiguration.GetInvertVerticalArrows());
    // The IIe's Open-Apple and Solid-Apple keys are push buttons 0 and 1, and the host's
    // Command and Option keys type them already.
    const bool iie = mConfiguration.GetComputerType() == AIIPrefs::kModelIIe;
    for (int button = 0; button < QNBConfiguration::kPushButtonCount; ++button) {
        mPBKey(kCommandInput, button)->setEnabled(!iie);
        mPBKey(kOptionInput, button)->setEnabled(!iie);
    }

    if (QNBConfigGameControl* gameControl = QNBConfigEnvironment::GameControl())
        mNumGameDevices = gameControl->numConnectedGameDevices();
    NotificationCenter& center = NotificationCenter::Default();
    mConnectedObserver = center.AddObserver(kGameDeviceConnected, nullptr, [this](const Notification&) {
        ++mNumGameDevices;
        enableDisable();
    });
    mDisconnectedObserver = center.AddObserver(kGameDeviceDisconnected, nullptr, [this](const Notification&) {
        --mNumGameDevices;
        enableDisable();
    });
    enableDisable();

    connect(mUi->mActivateArrows, &QCheckBox::clicked, this, [this] { enableDisable(); });
    connect(mUi->mGameControllerConfButton, &QPushButton::clicked, this, [this] {
        if (QNBConfigGameControl* gameControl = QNBConfigEnvironment::GameControl())
            gameControl->configureGameControllers(mView);
    });
}

QNBConfigGamecontController::~QNBConfigGamecontController()
{
    NotificationCenter::Default().RemoveObserver(mConnectedObserver);
    NotificationCenter::Default().RemoveObserver(mDisconnectedObserver);
}

QComboBox* QNBConfigGamecontController::mAnalog(int paddle) const
{
    return mView->findChild<QComboBox*>(QString("mAnalog%1").arg(paddle));
}

QCheckBox* QNBConfigGamecontController::mPBKey(int input, int button) const
{
    return mView->findChild<QCheckBox*>(QString("mPB%1%2").arg(button).arg(kInputSuffixes[input]));
}

void QNBConfigGamecontController::enableDisable()
{
    const bool gameDevices = mNumGameDevices > 0;
    // Without a pad the mouse drives the paddles only while the machine window's item says
    // so; the text names that item as its menu shows it.
    mUi->mGameControllerStatus->setText(QString::fromStdString(
        gameDevices ? LocalizedText("GameControllerPresentText")
                    : Format(LocalizedFormat("GameControllerNotPresentText"), LocalizedText("MenuMachine"),
                             LocalizedText("MenuGameIOByMouse"))));
    mUi->mGameControllerConfButton->setEnabled(gameDevices);
    for (int paddle = 0; paddle < QNBConfiguration::kGameControlCount; ++paddle)
        mAnalog(paddle)->setEnabled(!gameDevices);
    mUi->mMouseSpeed->setEnabled(!gameDevices);
    if (gameDevices)
        mUi->mTabs->setCurrentWidget(mUi->KeyboardTab);
    if (!mUi->mActivateArrows->isChecked())
        mUi->mFlipVertical->setChecked(false);
    mUi->mFlipVertical->setEnabled(mUi->mActivateArrows->isChecked());
}

std::unique_ptr<QNBConfigurableItem> QNBConfigGamecontController::commitConfiguration()
{
    for (int paddle = 0; paddle < QNBConfiguration::kGameControlCount; ++paddle)
        mConfiguration.SetAnalogGameControl(paddle, AnalogValueForIndex(mAnalog(paddle)->currentIndex()));
    if (mUi->mMouseSpeed->value() != mShownMouseSpeed)
        mConfiguration.SetGameMouseAcceleration(float(mUi->mMouseSpeed->value()));
    for (int button = 0; button < QNBConfiguration::kPushButtonCount; ++button) {
        int32_t mask = 0;
        for (int input = 0; input < kInputs; ++input)
            if (mPBKey(input, button)->isChecked())
                mask |= 1 << input;
        mConfiguration.SetPBControl(button, mask);
    }
    mConfiguration.SetUseArrowKeysForGameControl(mUi->mActivateArrows->isChecked());
    mConfiguration.SetInvertVerticalArrows(mUi->mFlipVertical->isChecked());
    return nullptr;
}
