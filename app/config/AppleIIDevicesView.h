#pragma once

#include <QPointF>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/document/IDevicesViewState.h"

class AIIStream;
class QNBConfiguration;
class QNBDeviceButton;
class QNBDocument;
class QNBNotificationQueue;
class QTimer;
struct Notification;

// The devices drawer's content: a button per device of the running machine (5.25-inch
// drives, hard disks, printers, serial connections, the cassette recorder) in rows, or in
// columns when the view is taller than wide, and the media buttons that load or create
// diskettes, hard disks and cassettes. The document builds the buttons after the machine,
// rebuilds them when the drawer changes size or edge, and deletes them before the machine
// goes; the view keeps the counts of drives and mounted media that the free-drive queries
// and the media buttons' enabling follow, and writes the drawer's block of a saved machine
// state. Positions follow a grid measured from the bottom-left corner with y upwards (as
// GetDeviceOrigin gives them), converted to the widget's top-left coordinates once, as a
// button is placed; placed buttons keep their distance to the top edge while the view grows.
// The drawer takes its size from the view: after each build or delete the view holds itself
// to the lines its buttons take across the window's edge, and to at least the room of the
// media buttons and one device button along it; along the edge the drawer's layout gives it
// the window's length, and when that length is not the one its buttons were placed for, the
// view says so (lengthChanged) for the document to place them again. Main thread only.
class AppleIIDevicesView : public QWidget, public IDevicesViewState {
    Q_OBJECT
public:
    static constexpr int kOneColumnViewWidth = 120;
    static constexpr int kOneRowViewHeight = 80;
    static constexpr int kRowPitch = 70;
    static constexpr int kColumnPitch = 116;
    static constexpr int kMediaButtonSize = 32;
    // The least length along the window's edge: the media buttons and one device button
    // beside them in a row (112 + 110), or above it in a column (78 + 65).
    static constexpr int kMinimumRowLength = 222;
    static constexpr int kMinimumColumnLength = 143;
    // Positions of the first row or column: at least one, at most this many.
    static constexpr int kMaxDevicesPerRow = 24;
    enum MediaColumn { kDisketteColumn = 0, kHardDiskColumn = 1, kCassetteColumn = 2 };

    explicit AppleIIDevicesView(QNBDocument* document = nullptr, QWidget* parent = nullptr);
    ~AppleIIDevicesView() override;

    static int getOneRowViewHeight() { return kOneRowViewHeight; }
    static int getOneColumnViewWidth() { return kOneColumnViewWidth; }

    // One button per device the configuration's entries have a host device for; the
    // counts are the drives that hold a disk now. Nothing without the document's computer.
    void CreateUIElements(QNBConfiguration& configuration, int numInsertedRivaDedis, int numInsertedDiskettes);
    // Removes every button and timer and shrinks the view to one row or column.
    void DeleteUIElements();
    // Builds again for the view's current size, keeping the mounted counts.
    void RelocateUIButtons();
    // The drawer's content size before a build (a drawer new or moved to another edge):
    // the view takes it whatever size its last buttons held it to.
    void setDrawerContentSize(const QSize& size);
    // The buttons stand as a build for the view's length along the window's edge would
    // place them.
    bool isLaidOutForItsLength() const { return lengthAlongEdge() == mBuiltLength; }

    bool HasFreeDiskdrive() const { return mNumMountedDisks < mNumDiskDevices; }
    bool HasFreeRivaDedidrive() const { return mNumMountedHardDisks < mNumHardDiskDevices; }
    bool HasFreeTapedrive() const { return hasTapeDrive() && !mIsTapeInserted; }
    // Every 5.25-inch drive writes back its changed diskette.
    void flushAllDiskettes();
    bool verticalOrientation() const { return mVerticalOrientation; }

    // Version 1, the mounted diskettes and hard disks, the tape flag, then each button's
    // block in the order the buttons were built. Reading relies on a machine built from
    // the same configuration, whose drives were restored first: the counts read are the
    // drives', not the block's.
    bool SerializeStateToStream(AIIStream& stream) override;
    bool DeserializeStateFromStream(AIIStream& stream) override;

    QNBDocument* document() const { return mDocument; }
    void setDocument(QNBDocument* document) { mDocument = document; }
    QWidget* mediaView() const { return mMediaView; }
    // The blank-medium (false) or existing-medium (true) button of a column; null when the
    // column was not made.
    QNBDeviceButton* mediaButton(MediaColumn column, bool existing) const;
    // Position n in the grid's coordinates (origin bottom-left, y upwards), growing the view
    // by a row or column when n starts one.
    QPointF GetDeviceOrigin(int n);
    // The device buttons (and the serial-port buttons) in the order they were built.
    std::vector<QWidget*> deviceButtons() const;

    int numDevices() const { return mNumDevices; }
    int numDiskDevices() const { return mNumDiskDevices; }
    int numMountedDisks() const { return mNumMountedDisks; }
    int numMountedHardDisks() const { return mNumMountedHardDisks; }
    bool isTapeInserted() const { return mIsTapeInserted; }
    bool hasTapeDrive() const { return mMediaButtons[kCassetteColumn][0] != nullptr; }
    int devicesPerRow() const { return mDevicesPerRow; }
    int numMediaColumns() const;

signals:
    // The drawer's layout gave the view another length along the window's edge than the
    // one its buttons were placed for.
    void lengthChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int lengthAlongEdge() const { return mVerticalOrientation ? height() : width(); }
    void releaseSize();
    void holdSize();
    void SetupButtonCoordinates();
    void CreateUIForSlotDevices(QNBConfiguration& configuration);
    void CreateUIForFixedDevices(QNBConfiguration& configuration);
    void positionNewButton(QWidget* button);
    void makeMediaColumn(MediaColumn column);
    void EnableDisableMediaButtons();
    void DistributeMediaButtons();
    void addButtonTimer(double seconds, QObject* receiver, const std::function<void()>& tick);
    void observe(const char* name, const void* sender);
    void onNotification(const Notification& notification);
    void DiskNotification(const Notification& notification);
    // The mounted counts from what the drives hold now.
    void CountMountedMedia();
    void TapeDriveNotification(const Notification& notification);
    void sendAction(QNBDeviceButton* sender);

    int32_t mNumDevices = 0;
    int32_t mNumDiskDevices = 0;
    int32_t mNumHardDiskDevices = 0;
    int32_t mNumMountedDisks = 0;
    int32_t mNumMountedHardDisks = 0;
    bool mIsTapeInserted = false;
    // [column][existing]; a column was made when its blank-medium button exists.
    QNBDeviceButton* mMediaButtons[3][2] = {};
    int32_t mDevicesPerRow = 0;
    std::vector<QPointF> mDeviceButtonOrigin;
    bool mVerticalOrientation = false;
    // The length along the window's edge the buttons were placed for; none before a build.
    int mBuiltLength = -1;
    // Set while the view sizes itself as it places or removes its buttons.
    bool mPlacing = false;
    std::vector<QTimer*> mButtonTimers;
    QNBDocument* mDocument;
    QWidget* mMediaView;
    std::shared_ptr<QNBNotificationQueue> mNotificationQueue;
    std::vector<uint64_t> mObservers;
};
