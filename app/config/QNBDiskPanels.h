#pragma once

#include <cstdint>
#include <functional>
#include <string>

class QNBConfiguration;
class QWidget;

// What the disk open panel hands back: the chosen file or folder and the drive that takes
// it. On cancel every field is empty.
struct QNBDiskOpenResult {
    std::string path;
    int32_t slotNo = 0;
    int32_t driveNo = 0; // the connection: 0 drive 1, 1 drive 2
    bool makePartOfConfiguration = false;
};

// What the disk save panel hands back for a new blank disk.
struct QNBDiskSaveResult {
    std::string path;
    int32_t slotNo = 0;
    int32_t driveNo = 0;
    uint64_t numBlocks = 0;   // a new hard disk's 512-byte blocks
    bool makePartOfConfiguration = false;
    int32_t imageFormat = 0;  // a new diskette's: 0 none chosen, 1 "dsk", 5 "woz"
};

// The panels' answer: response 1 is OK.
using QNBDiskOpenCompletion = std::function<void(int response, const QNBDiskOpenResult& result)>;
using QNBDiskSaveCompletion = std::function<void(int response, const QNBDiskSaveResult& result)>;

// Runs the disk panels: the application's file dialogs with the slot and drive choice, or
// a test's answers. The completion is called once, on the main thread, possibly after the
// call returned (a window-modal dialog).
class IDiskPanelChooser {
public:
    virtual ~IDiskPanelChooser() = default;
    // deviceType 2 (5.25-inch) or 4 (hard disk); a folder instead of a file when asked.
    virtual void runOpenPanel(QWidget* window, const QNBConfiguration& configuration, int deviceType,
                              bool openFolder, QNBDiskOpenCompletion completion) = 0;
    virtual void runSavePanel(QWidget* window, const QNBConfiguration& configuration, int deviceType,
                              QNBDiskSaveCompletion completion) = 0;
};

// The installed chooser; the file dialogs until another is installed.
class DiskPanelChoosers {
public:
    static IDiskPanelChooser& Current();
    // Null puts the file dialogs back.
    static void Install(IDiskPanelChooser* chooser);
};
