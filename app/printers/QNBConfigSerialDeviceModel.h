#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/printers/QNBSerialImplementerFactory.h"

// What the serial-device editor shows and writes, apart from its widgets: the device
// menu (the host's RS-232 ports, its modems, then the named pipes), the pipe folder and
// the four line options of one slot's device entry.
class QNBConfigSerialDeviceModel {
public:
    struct Item {
        std::string title;
        bool enabled = true;
        bool separator = false;
        bool namedPipes = false;
    };
    // What the editor enables for the current choice.
    struct Enabling {
        bool forceLines = false; // the three force boxes
        bool pathVisible = false;
        bool asyncSend = false;  // the box; the pipes always send asynchronously
    };
    // Asked whether this program already holds a device open.
    using InUse = std::function<bool(const std::string& deviceName)>;

    // options: those of the device entry being edited.
    QNBConfigSerialDeviceModel(const QNBDeviceOptions& options, const std::string& documentName, int slot);

    // The title of the named-pipes entry.
    static std::string SerialPipesMenuItemTitle();

    // Rebuilds the menu, keeping the selected title when an enabled item still has it.
    // A device in use is disabled unless this slot is configured for it.
    void FillDevices(const std::vector<std::string>& rs232, const std::vector<std::string>& modems,
                     const InUse& inUse);
    // The same with the devices Portwell finds and the ports it holds.
    void FillDevicesFromPortwell();

    const std::vector<Item>& Items() const { return mItems; }
    std::optional<size_t> Selected() const { return mSelected; }
    // An index of an enabled item that is no separator, or nothing.
    void Select(std::optional<size_t> index);
    bool NamedPipesSelected() const { return mSelected && mItems[*mSelected].namedPipes; }
    std::string SelectedTitle() const { return mSelected ? mItems[*mSelected].title : std::string(); }

    // The rules, applied: with the pipes chosen the asynchronous-send box is on.
    Enabling Enable();

    // The entry's new options: exactly the five serial options, and the format marker
    // when the entry it was loaded from had it.
    QNBDeviceOptions Commit() const;

    std::string path;
    bool forceCTS = false;
    bool forceDCD = false;
    bool forceDSR = false;
    bool asyncSend = true;

private:
    std::string mConfiguredName; // "CfgSerialPortName" as loaded
    bool mModernFormat = false;
    std::vector<Item> mItems;
    std::optional<size_t> mSelected;
    std::string mWantedTitle; // what Load asked for before the menu existed
};
