#pragma once

#include <string>

#include "transfer/TransferController.h"

class UserDefaults;

// Diskferry's user defaults.
inline constexpr const char* kMacSerialPortKey = "MacSerialPort"; // device name of the port to the Apple II
inline constexpr const char* kBaudrateKey = "Baudrate";           // speed of the Transfer window
inline constexpr const char* kUseCTS2Key = "UseCTS2";             // wait for the Apple II's CTS
inline constexpr int64_t kDefaultBaudrate = 19200;

// Where Diskferry keeps its user defaults: a store of its own beside Quenby's.
std::string DiskferryDefaultsPath();

// The application's delegate: its user defaults and its working folder, both settled at
// launch and read-only afterwards.
class DiskferryAppDelegate {
public:
    // Writes the absent defaults and establishes the working folder, telling the user when
    // "Quenby/Diskferry" could not be made in the documents folder.
    explicit DiskferryAppDelegate(UserDefaults& defaults);
    ~DiskferryAppDelegate();
    DiskferryAppDelegate(const DiskferryAppDelegate&) = delete;
    DiskferryAppDelegate& operator=(const DiskferryAppDelegate&) = delete;

    // The application's delegate, while one exists.
    static DiskferryAppDelegate* instance();

    static void setupUserDefaults(UserDefaults& defaults);

    const std::string& mWorkingDir() const { return mWorkingFolder.path; }
    const std::string& mDisplayWorkingDir() const { return mWorkingFolder.display; }
    const WorkingFolder& workingFolder() const { return mWorkingFolder; }
    UserDefaults& defaults() { return mDefaults; }
    // The defaults a Transfer window works with.
    TransferSettings transferSettings() const;

    // Opens the working folder in the file manager.
    void onOpenWorkFolder() const;

private:
    UserDefaults& mDefaults;
    WorkingFolder mWorkingFolder;
};
