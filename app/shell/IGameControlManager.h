#pragma once

#include <memory>

class QWidget;

// The application's game-pad controller as the machine windows see it: how many game
// devices are connected, and the announcements of their coming and going. The
// game-controller window and its mappings live behind this interface.
class IGameControlManager {
public:
    // Posted on the main thread (NotificationCenter, sender: the manager) when a game
    // device connects or disconnects.
    static constexpr const char* kGameDeviceConnectedNotification = "QNBGameDeviceConnected";
    static constexpr const char* kGameDeviceDisconnectedNotification = "QNBGameDeviceDisConnected";

    virtual ~IGameControlManager() = default;
    virtual int numConnectedGameDevices() const = 0;
    // Stores the controllers' mappings in the user defaults; the application calls it as it
    // terminates.
    virtual void saveUserDefaults() = 0;
    // Runs the game-controller window modally over `parent`; a mapping the user confirms
    // is installed at once. A manager without a window does nothing.
    virtual void configureGameControllers(QWidget* /*parent*/) {}
};

// The application's single manager over the game pads udev finds, made once at start-up
// (QNBGameControl.cpp).
std::unique_ptr<IGameControlManager> CreateGameControlManager();
