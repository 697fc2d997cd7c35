#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/config/QNBDeviceButton.h"

class QNBTapeDrive;

// The drawer's button of the cassette recorder: empty, playing, recording, or holding a
// tape whose recording stopped short (the deck's stopped state). A click sends
// "OnRemoveCassette" to the document; dropping a cassette file (".aif" or ".cass", in
// these letters) on an empty recorder plays it. Main thread only.
class QNBTapeDriveButton : public QNBDeviceButton {
    Q_OBJECT
public:
    enum DragOperation : uint64_t { kDragNone = 0, kDragLink = 2 };
    // Index = (recording ? 0 : 1) + (tape loaded ? 2 : 0).
    static constexpr std::array<const char*, 4> kImages = {"TapeEmpty.pct", "TapeEmpty.pct", "TapeRecord.pct",
                                                           "TapePlay.pct"};
    static constexpr std::array<const char*, 4> kAlternateImages = {"TapeEmpty.pct", "TapeEmpty.pct",
                                                                    "TapeEject.pct", "TapeEject.pct"};
    static constexpr const char* kInsertImage = "TapeInsert.pct";
    // A stopped tape: shown at index 3, a tape that does not record.
    static constexpr const char* kStoppedImage = "TapeStopped.pct";

    QNBTapeDriveButton(std::shared_ptr<QNBTapeDrive> tapeDrive, QNBDocument* document, QWidget* parent = nullptr);
    ~QNBTapeDriveButton() override;

    static bool isCassetteFile(const std::string& path);
    uint32_t currentImageIndex() const { return mCurrentImageIndex; }
    QNBTapeDrive* tapeDrive() const { return mTapeDrive.get(); }

    uint64_t draggingEntered(const std::vector<std::string>& paths);
    uint64_t draggingUpdated() const { return mCurrentDragOp; }
    void draggingExited();
    bool performDragOperation(const std::vector<std::string>& paths);
    void ProcessDropList(const std::vector<std::string>& paths);

    // Version 1 and the image index, without the device block. A stopped tape is saved as
    // none, as the deck saves it.
    bool SerializeStateToStream(AIIStream& stream) override;
    bool DeserializeStateFromStream(AIIStream& stream) override;

protected:
    void machineAboutToBeDestroyed() override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void AssignToolTipAndImage();
    // The normal image for the deck's state; stores its index.
    const char* GetTapeDriveImage(bool tape, bool recording);

    std::shared_ptr<QNBTapeDrive> mTapeDrive;
    uint64_t mCurrentDragOp = kDragNone;
    uint32_t mCurrentImageIndex = 0;
    uint64_t mTapeObserver = 0;
};
