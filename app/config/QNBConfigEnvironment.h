#pragma once

class QNBConfigFileChooser;
class QNBInternational;
class QNBSaveFileChooser;
class QWidget;

// The game-pad control as the game connector's editor sees it. Its connect and
// disconnect notifications, "QNBGameDeviceConnected" and "QNBGameDeviceDisConnected",
// arrive through the default NotificationCenter on the main thread.
class QNBConfigGameControl {
public:
    virtual ~QNBConfigGameControl() = default;
    virtual int numConnectedGameDevices() const = 0;
    // Runs the game-controller window; a mapping the user confirms there is installed at
    // once, since it belongs to the application, not to the machine configuration.
    virtual void configureGameControllers(QWidget* parent) = 0;
};

// What the configuration sheet's editors use of the application beyond the
// configuration they edit. The application fills it in at launch (main thread); tests put
// stand-ins in. Left empty: the languages of the resources and the user's character-set
// folder, Qt's file dialog, and no game devices.
struct QNBConfigEnvironment {
    QNBInternational* international = nullptr;
    QNBConfigFileChooser* fileChooser = nullptr;
    QNBConfigGameControl* gameControl = nullptr;
    // Where a file is saved (the inspector).
    QNBSaveFileChooser* saveFileChooser = nullptr;

    static QNBConfigEnvironment& Current();

    // The installed ones, or the defaults.
    static QNBInternational& International();
    static QNBConfigFileChooser& FileChooser();
    static QNBSaveFileChooser& SaveFileChooser();
    // None without a game-pad control.
    static QNBConfigGameControl* GameControl() { return Current().gameControl; }
};
