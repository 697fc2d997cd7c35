#pragma once

#include <QFont>
#include <QObject>

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/inspector/model/QNBInspectorTrackAnalysis.h"
#include "media/core/TrackCollection.h"

class QButtonGroup;
class QComboBox;
class QLineEdit;
class QNBDiskDrive;
class QNBInspectorController;
class QNBInspectorDDDataSource;
class QPushButton;
class QRadioButton;
class QRect;
class QTableView;
class QWidget;
struct Notification;

// The inspector's disk-drive window: while the machine stands in a break, the nibbles of the
// track under the head of a chosen Disk II drive as a hex dump, each nibble annotated with
// its part in the track (QNBInspectorTrackAnalysis), the head's half-track and position,
// the markers learned from the track, and a search. The drives are the host drives of the
// document's configuration, found once when the window loads. Main thread only; the track
// is read without the machine lock, which is sound only because the machine stands still.
class QNBDiskDriveInspectorController : public QObject {
    Q_OBJECT
public:
    struct Outlets {
        QLineEdit* currentTrack = nullptr;
        QLineEdit* currentPosition = nullptr;
        QButtonGroup* driveChoice = nullptr; // ids 1 and 2
        QRadioButton* drive1 = nullptr;
        QRadioButton* drive2 = nullptr;
        QPushButton* findFirstButton = nullptr;
        QPushButton* findNextButton = nullptr;
        QPushButton* showCurrentPosition = nullptr;
        QTableView* hexDump = nullptr;
        QLineEdit* searchString = nullptr;
        QComboBox* slotChoice = nullptr; // item data: the slot
        QLineEdit* addressPrologue = nullptr;
        QLineEdit* dataPrologue = nullptr;
        QLineEdit* epilogue = nullptr;
    };

    static std::unique_ptr<QNBDiskDriveInspectorController> diskDriveControllerForInspectorController(
        QNBInspectorController* inspectorController);
    explicit QNBDiskDriveInspectorController(QNBInspectorController* inspectorController);
    ~QNBDiskDriveInspectorController() override;

    // ---- for the inspector controller
    void showDiskDriveInspector();
    void setUIInBreakMode();
    void setUIInRunMode();
    void documentNameChanged();
    QWidget* window(); // loads it
    bool isWindowLoaded() const { return mWindow != nullptr; }
    const Outlets& outlets(); // loads the window

    bool isInBreak() const;
    // The drive of the chosen slot and drive; null with none.
    QNBDiskDrive* getCurrentDD() const;
    // The nibbles of the half-track under its head; null without a drive or diskette.
    const NibbleTrack* getCurrentTrackData() const;
    const QNBInspectorTrackAnalysis& analysis() const { return mAnalysis; }
    QNBInspectorDDDataSource* dataSource() const { return mDataSource.get(); }
    // The last search hit, end exclusive; empty when equal.
    uint32_t currentFindStart() const { return mCurrentFindStart; }
    uint32_t currentFindEnd() const { return mCurrentFindEnd; }

    // ---- the window's actions
    void onSlotChoice();
    void onDriveChoice();
    void onChangedDisk(const Notification& notification);
    void onFindFirst();
    void onFindNext();
    void onEnteredSearchString();
    void onShowCurrentPosition();
    void searchTextDidChange();

    // The analysis of the current track from scratch, the dump reloaded and the fields
    // filled; only in a break.
    void handleChangedDisk();
    // Where the search hit covers part of the row (row offset), the rectangles of its hex
    // digits and annotations in a cell of that geometry; false when it covers none of it.
    bool makeHiliteRects(const QRect& cell, double characterWidth, uint32_t rowOffset, QRect* hexRect,
                         QRect* asciiRect) const;

private:
    void windowDidLoad();
    std::string makeWindowTitle() const;
    void findDiskDrives();
    void subscribeToDiskEvents();
    void analyzeDisk();
    void findData(const std::vector<uint8_t>& pattern, uint32_t start);
    void scrollHexDumpToShowOffset(uint32_t offset);

    QNBInspectorController* mInspectorController; // owns this
    // [slot][drive - 1]; slot 0 stays empty. Not owned: the document's devices.
    std::array<std::array<QNBDiskDrive*, 2>, 8> mDiskDrives{};
    QFont mStdMonoFont;
    uint32_t mCurrentFindStart = 0;
    uint32_t mCurrentFindEnd = 0;
    QNBInspectorTrackAnalysis mAnalysis;
    std::string mNIBWindowTitle;
    std::unique_ptr<QNBInspectorDDDataSource> mDataSource;
    uint64_t mDiskObserver = 0;
    std::unique_ptr<QWidget> mWindow;
    Outlets mOutlets;
};
