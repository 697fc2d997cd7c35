#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/config/QNBDiskPanels.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QRadioButton;

// The accessory of the disk panels: which slot and drive receive the disk, a new hard
// disk's capacity, a new diskette's image format, and whether the disk becomes part of the
// configuration. Only slots with a drive of the kind are listed, and only free drives can
// be chosen; the highest slot with a free drive is chosen first.
class QNBSlotDriveViewController : public QWidget {
public:
    // The two layouts: the drive choice, or the drive choice with a capacity.
    enum Layout { kFixedView, kCapacityView };
    // Per slot 0-7 and connection: 0 no drive of the kind, 1 a drive holding a disk, 2 free.
    using Availability = std::array<std::array<int, 2>, 8>;
    // Capacities of a new hard disk in 512-byte blocks, by the capacity menu's index.
    static constexpr std::array<uint64_t, 7> kCapacities = {1600, 10240, 20480, 30720, 40960, 51200, 65535};

    QNBSlotDriveViewController(const QNBConfiguration& configuration, int deviceType, bool forSavePanel, Layout layout,
                               QWidget* parent);

    static Availability DetermineDriveAvailability(const QNBConfiguration& configuration, int deviceType);

    void OnChangeSlot();
    int slotNo() const;
    int driveNo() const;
    uint64_t numBlocks() const;
    bool makePartOfConfiguration() const;
    int fileType() const;
    // Called when the image format changes.
    std::function<void()> onTypeChoice;

    QComboBox* slotChoice() const { return mSlotChoice; }
    QRadioButton* drive1Choice() const { return mDrive1Choice; }
    QRadioButton* drive2Choice() const { return mDrive2Choice; }
    QComboBox* capacity() const { return mCapacity; }
    QComboBox* fileTypeChoice() const { return mFileTypeChoice; }
    QCheckBox* partOfConfiguration() const { return mPartOfConfiguration; }

private:
    Availability mAvailability{};
    QComboBox* mSlotChoice;
    QRadioButton* mDrive1Choice;
    QRadioButton* mDrive2Choice;
    QComboBox* mCapacity = nullptr;
    QComboBox* mFileTypeChoice = nullptr;
    QCheckBox* mPartOfConfiguration;
};

// The open panel for an existing disk image or a host folder, with the drive choice. Only
// files a drive of the kind takes can be chosen.
class QNBDiskOpenPanel : public std::enable_shared_from_this<QNBDiskOpenPanel> {
public:
    static std::shared_ptr<QNBDiskOpenPanel> QNBDiskOpenPanelFor(const QNBConfiguration& configuration);
    // Window-modal over the window (application-modal without one); the completion follows
    // the user's answer.
    void doItForWindow(QWidget* window, int deviceType, bool openFolder, QNBDiskOpenCompletion completion);
    static QStringList fileTypesForDeviceType(int deviceType);
    // Folders always; files by their extension (exactly as listed), and a ".po" by size.
    static bool shouldEnable(const std::string& path, int deviceType, const QStringList& extensions);

private:
    explicit QNBDiskOpenPanel(const QNBConfiguration& configuration);
    const QNBConfiguration& mConfiguration;
    QStringList mRelevantExtensions;
};

// The save panel for a new blank disk, with the drive choice and a capacity or format.
class QNBDiskSavePanel : public std::enable_shared_from_this<QNBDiskSavePanel> {
public:
    static std::shared_ptr<QNBDiskSavePanel> QNBDiskSavePanelFor(const QNBConfiguration& configuration);
    void doItForWindow(QWidget* window, int deviceType, QNBDiskSaveCompletion completion);
    // The name with the format's extension ("dsk" for 1, "woz" for 5), the other one dropped.
    static QString adjustedFileName(const QString& name, int format);
    void adjustFilenameExtension();

private:
    explicit QNBDiskSavePanel(const QNBConfiguration& configuration);
    const QNBConfiguration& mConfiguration;
    QPointer<QFileDialog> mPanel;
    QPointer<QNBSlotDriveViewController> mAccessory;
};
