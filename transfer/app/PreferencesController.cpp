#include "transfer/app/PreferencesController.h"

#include <QComboBox>
#include <QFormLayout>

#include "app/services/TitleWidth.h"
#include "libs/serial/KXSerialPortManager.h"
#include "platform/LocalizedStrings.h"
#include "platform/UserDefaults.h"
#include "transfer/app/DiskferryAppDelegate.h"

PreferencesController::PreferencesController(UserDefaults& defaults)
    : QWidget(nullptr, Qt::Window), mDefaults(defaults), mBaudrateMenu(new QComboBox), mPortMenu(new QComboBox)
{
    setWindowTitle(QString::fromStdString(LocalizedText("DiskferryPreferencesTitle")));
    auto* layout = new QFormLayout(this);
    layout->addRow(QString::fromStdString(LocalizedText("DiskferryPortLabel")), mPortMenu);
    layout->addRow(QString::fromStdString(LocalizedText("DiskferrySpeedLabel")), mBaudrateMenu);
    mPortMenu->setMinimumContentsLength(20);
    windowDidLoad();
    WidenForTitle(*this);
    connect(mBaudrateMenu, &QComboBox::activated, this, [this] { onBaudrate(); });
    connect(mPortMenu, &QComboBox::activated, this, [this] { onMacSerialPort(); });
}

std::vector<std::optional<std::string>> PreferencesController::portMenuItems(const std::vector<std::string>& rs232,
                                                                             const std::vector<std::string>& modems)
{
    std::vector<std::optional<std::string>> items(rs232.begin(), rs232.end());
    if (!items.empty())
        items.push_back(std::nullopt);
    items.insert(items.end(), modems.begin(), modems.end());
    return items;
}

void PreferencesController::windowDidLoad()
{
    KXSerialPortManager& manager = KXSerialPortManager::sharedKXSerialPortManager();
    const auto rs232 = manager.getDeviceNamesForSerialType(cKXSerialRS232Type);
    const auto modems = manager.getDeviceNamesForSerialType(cKXSerialModemType);
    for (const std::optional<std::string>& item : portMenuItems(rs232.value_or(std::vector<std::string>{}),
                                                                modems.value_or(std::vector<std::string>{}))) {
        if (item)
            mPortMenu->addItem(QString::fromStdString(*item));
        else
            mPortMenu->insertSeparator(mPortMenu->count());
    }
    for (int speed : kSpeeds)
        mBaudrateMenu->addItem(QString::number(speed), speed);

    // Nothing is selected when the stored value matches no item.
    mBaudrateMenu->setCurrentIndex(mBaudrateMenu->findData(int(mDefaults.integerForKey(kBaudrateKey))));
    const std::string port = mDefaults.stringForKey(kMacSerialPortKey);
    mPortMenu->setCurrentIndex(port.empty() ? -1 : mPortMenu->findText(QString::fromStdString(port)));
}

void PreferencesController::onBaudrate()
{
    if (mBaudrateMenu->currentIndex() >= 0)
        mDefaults.setInteger(kBaudrateKey, mBaudrateMenu->currentData().toInt());
}

void PreferencesController::onMacSerialPort()
{
    if (mPortMenu->currentIndex() >= 0)
        mDefaults.setString(kMacSerialPortKey, mPortMenu->currentText().toStdString());
}
