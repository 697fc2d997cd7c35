#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

class QComboBox;
class UserDefaults;

// The Preferences window: the serial device to the Apple II and the speed of transfers.
// Changes are stored at once and take effect with the next action window.
class PreferencesController : public QWidget {
public:
    // The speeds offered, in baud; each item's tag.
    static constexpr std::array<int, 9> kSpeeds = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

    explicit PreferencesController(UserDefaults& defaults);

    // The port pop-up's items: the RS-232 devices, a separator (nothing) once there is
    // an item, then the modem devices.
    static std::vector<std::optional<std::string>> portMenuItems(const std::vector<std::string>& rs232,
                                                                 const std::vector<std::string>& modems);

    QComboBox* mBaudrate() const { return mBaudrateMenu; }
    QComboBox* mMacSerialPort() const { return mPortMenu; }

    void onBaudrate();
    void onMacSerialPort();

private:
    void windowDidLoad();

    UserDefaults& mDefaults;
    QComboBox* mBaudrateMenu;
    QComboBox* mPortMenu;
};
