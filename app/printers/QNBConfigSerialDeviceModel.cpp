#include "app/printers/QNBConfigSerialDeviceModel.h"

#include <filesystem>
#include <utility>

#include "app/printers/QNBSerialPipeFolder.h"
#include "libs/serial/KXSerialPortManager.h"
#include "platform/LocalizedStrings.h"

namespace {

constexpr const char* kFormatMarker = "QNBConfSavedAsModernSerialPort";

bool BoolOption(const QNBDeviceOptions& options, const char* key)
{
    return QNBSerialImplementerFactory::BoolOption(options, key);
}

} // namespace

QNBConfigSerialDeviceModel::QNBConfigSerialDeviceModel(const QNBDeviceOptions& options,
                                                       const std::string& documentName, int slot)
{
    mConfiguredName = QNBSerialImplementerFactory::TextOption(options, "CfgSerialPortName");
    mModernFormat = options.count(kFormatMarker) != 0;
    forceCTS = BoolOption(options, "CfgSerialForceCTSOn");
    forceDCD = BoolOption(options, "CfgSerialForceDCDOn");
    forceDSR = BoolOption(options, "CfgSerialForceDSROn");
    asyncSend = !BoolOption(options, "CfgSerialSyncSend");
    mWantedTitle = mConfiguredName;
    if (mConfiguredName.rfind("file://", 0) == 0) {
        if (std::optional<std::string> folder = QNBSerialPipeFolder::PathForFileURL(mConfiguredName)) {
            path = *folder;
            mWantedTitle = SerialPipesMenuItemTitle();
        }
    }
    if (path.empty())
        path = QNBSerialPipeFolder::DefaultPath(documentName, slot);
}

std::string QNBConfigSerialDeviceModel::SerialPipesMenuItemTitle()
{
    return LocalizedText("UnixFilesSerialPortMenuItemTitle");
}

void QNBConfigSerialDeviceModel::FillDevices(const std::vector<std::string>& rs232,
                                             const std::vector<std::string>& modems, const InUse& inUse)
{
    const std::string remembered = mSelected ? SelectedTitle() : std::exchange(mWantedTitle, std::string());
    mItems.clear();
    mSelected.reset();
    auto addDevice = [&](const std::string& name) {
        mItems.push_back({name, name == mConfiguredName || !inUse || !inUse(name), false, false});
    };
    for (const std::string& name : rs232)
        addDevice(name);
    if (!rs232.empty() && !modems.empty())
        mItems.push_back({std::string(), false, true, false});
    for (const std::string& name : modems)
        addDevice(name);
    if (!mItems.empty())
        mItems.push_back({std::string(), false, true, false});
    mItems.push_back({SerialPipesMenuItemTitle(), true, false, true});
    for (size_t i = 0; i < mItems.size(); ++i) {
        if (!remembered.empty() && mItems[i].enabled && !mItems[i].separator && mItems[i].title == remembered) {
            mSelected = i;
            break;
        }
    }
}

void QNBConfigSerialDeviceModel::FillDevicesFromPortwell()
{
    KXSerialPortManager& manager = KXSerialPortManager::sharedKXSerialPortManager();
    const std::vector<std::string> rs232 = manager.getDeviceNamesForSerialType(cKXSerialRS232Type).value_or(
        std::vector<std::string>());
    const std::vector<std::string> modems = manager.getDeviceNamesForSerialType(cKXSerialModemType).value_or(
        std::vector<std::string>());
    FillDevices(rs232, modems, [&manager](const std::string& name) { return manager.findPortWithName(name) != nullptr; });
}

void QNBConfigSerialDeviceModel::Select(std::optional<size_t> index)
{
    if (index && (*index >= mItems.size() || mItems[*index].separator || !mItems[*index].enabled))
        return;
    mSelected = index;
}

QNBConfigSerialDeviceModel::Enabling QNBConfigSerialDeviceModel::Enable()
{
    Enabling enabling;
    enabling.forceLines = mSelected && !mItems[*mSelected].title.empty();
    enabling.pathVisible = NamedPipesSelected();
    if (NamedPipesSelected()) {
        asyncSend = true;
        enabling.asyncSend = false;
    } else {
        enabling.asyncSend = mSelected.has_value();
    }
    return enabling;
}

QNBDeviceOptions QNBConfigSerialDeviceModel::Commit() const
{
    std::string name = SelectedTitle();
    if (NamedPipesSelected()) {
        std::error_code error;
        const std::filesystem::path absolute = std::filesystem::absolute(path, error);
        name = QNBSerialPipeFolder::FileURLForPath(error ? path : absolute.string());
    }
    QNBDeviceOptions written{
        {"CfgSerialPortName", name},
        {"CfgSerialForceCTSOn", forceCTS},
        {"CfgSerialForceDCDOn", forceDCD},
        {"CfgSerialForceDSROn", forceDSR},
        {"CfgSerialSyncSend", !asyncSend},
    };
    // Without the marker a connection with nothing attached would read a state saved
    // with this document as the older record.
    if (mModernFormat)
        written.emplace(kFormatMarker, true);
    return written;
}
