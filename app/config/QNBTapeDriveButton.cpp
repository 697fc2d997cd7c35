#include "app/config/QNBTapeDriveButton.h"

#include <QDragEnterEvent>

#include <algorithm>
#include <filesystem>

#include "app/cassette/QNBTapeDrive.h"
#include "app/document/QNBDocument.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "platform/ShownText.h"
#include "platform/TextFormat.h"

namespace {

constexpr int32_t kTapeButtonStateVersion = 1;

// The tool tip of a deck with a tape, a format for the tape's name. A stopped recording
// says whether the tape kept what it held or, a new tape, was removed.
FormatString ToolTipFormat(const QNBTapeDrive& deck)
{
    if (deck.IsRecording())
        return LocalizedFormat("ToolTipTapeRecording");
    if (const auto failure = deck.RecordingFailure(); failure && deck.IsStopped())
        return failure->keptOld ? LocalizedFormat("ToolTipTapeIncompleteKept")
                                : LocalizedFormat("ToolTipTapeIncompleteRemoved");
    return LocalizedFormat("ToolTipTapePlaying");
}

} // namespace

QNBTapeDriveButton::QNBTapeDriveButton(std::shared_ptr<QNBTapeDrive> tapeDrive, QNBDocument* document,
                                       QWidget* parent)
    : QNBDeviceButton(document), mTapeDrive(std::move(tapeDrive))
{
    setParent(parent);
    setImage(GetTapeDriveImage(false, false));
    setAlternateImage(kAlternateImages[mCurrentImageIndex]);
    // One point narrower than the other device buttons.
    resize(GetDeviceButtonSize().width() - 1, GetDeviceButtonSize().height());
    setAction("OnRemoveCassette");
    setAcceptDrops(true);
    if (!mTapeDrive)
        return;
    AssignToolTipAndImage();
    mTapeObserver = NotificationCenter::Default().AddObserver(
        kTapeNotification, mTapeDrive.get(), [this](const Notification&) { AssignToolTipAndImage(); });
}

QNBTapeDriveButton::~QNBTapeDriveButton()
{
    if (mTapeObserver)
        NotificationCenter::Default().RemoveObserver(mTapeObserver);
}

bool QNBTapeDriveButton::isCassetteFile(const std::string& path)
{
    const std::string extension = std::filesystem::path(path).extension().string();
    return extension == ".aif" || extension == ".cass";
}

const char* QNBTapeDriveButton::GetTapeDriveImage(bool tape, bool recording)
{
    mCurrentImageIndex = (recording ? 0 : 1) + (tape ? 2 : 0);
    return kImages[mCurrentImageIndex];
}

void QNBTapeDriveButton::AssignToolTipAndImage()
{
    if (!mTapeDrive)
        return;
    const bool loaded = mTapeDrive->IsTapeLoaded();
    const bool recording = mTapeDrive->IsRecording();
    const char* image = GetTapeDriveImage(loaded, recording);
    setImage(mTapeDrive->IsStopped() ? kStoppedImage : image);
    setAlternateImage(kAlternateImages[mCurrentImageIndex]);
    if (loaded)
        setToolTip(QString::fromStdString(
            Format(ToolTipFormat(*mTapeDrive), ShownName(mTapeDrive->TapeName().value_or(std::string())))));
    else
        setToolTip(QString::fromStdString(LocalizedText("ToolTipTapeEmpty")));
}

void QNBTapeDriveButton::machineAboutToBeDestroyed()
{
    if (mTapeObserver)
        NotificationCenter::Default().RemoveObserver(mTapeObserver);
    mTapeObserver = 0;
    mTapeDrive.reset();
    QNBDeviceButton::machineAboutToBeDestroyed();
}

uint64_t QNBTapeDriveButton::draggingEntered(const std::vector<std::string>& paths)
{
    mCurrentDragOp = kDragNone;
    if (mTapeDrive && mTapeDrive->IsTapeLoaded())
        return mCurrentDragOp;
    if (std::any_of(paths.begin(), paths.end(), isCassetteFile)) {
        setImage(kInsertImage);
        mCurrentDragOp = kDragLink;
    }
    return mCurrentDragOp;
}

void QNBTapeDriveButton::draggingExited()
{
    mCurrentDragOp = kDragNone;
    if (!mTapeDrive || !mTapeDrive->IsTapeLoaded())
        setImage("TapeEmpty.pct");
}

bool QNBTapeDriveButton::performDragOperation(const std::vector<std::string>& paths)
{
    if (!paths.empty())
        ProcessDropList(paths);
    mCurrentDragOp = kDragNone;
    return true;
}

void QNBTapeDriveButton::ProcessDropList(const std::vector<std::string>& paths)
{
    const auto found = std::find_if(paths.begin(), paths.end(), isCassetteFile);
    if (found == paths.end() || !mTapeDrive)
        return;
    if (QWidget* top = window()) {
        top->raise();
        top->activateWindow();
    }
    if (mTapeDrive->PlayCassetteFile(*found))
        return; // the deck's notification shows the tape
    setImage("TapeEmpty.pct");
    RunCriticalAlert(window(), std::nullopt, "%@", std::nullopt, std::nullopt,
                     Format(LocalizedFormat("QNBTapeErrOpen"), *found));
}

void QNBTapeDriveButton::dragEnterEvent(QDragEnterEvent* event)
{
    if (!OffersFiles(event) || draggingEntered(LocalFiles(event)) == kDragNone) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void QNBTapeDriveButton::dragMoveEvent(QDragMoveEvent* event)
{
    if (draggingUpdated() == kDragNone) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
}

void QNBTapeDriveButton::dragLeaveEvent(QDragLeaveEvent* event)
{
    draggingExited();
    event->accept();
}

void QNBTapeDriveButton::dropEvent(QDropEvent* event)
{
    if (!OffersFiles(event)) {
        draggingExited();
        event->ignore();
        return;
    }
    event->setDropAction(Qt::LinkAction);
    event->accept();
    performDragOperation(LocalFiles(event));
}

bool QNBTapeDriveButton::SerializeStateToStream(AIIStream& stream)
{
    const bool stopped = mTapeDrive && mTapeDrive->IsStopped();
    return WritePictureIndex(stream, kTapeButtonStateVersion, stopped ? 1 : mCurrentImageIndex);
}

bool QNBTapeDriveButton::DeserializeStateFromStream(AIIStream& stream)
{
    const std::optional<uint32_t> index = ReadPictureIndex(stream, kTapeButtonStateVersion, kImages.size());
    if (!index)
        return false;
    mCurrentImageIndex = *index;
    setImage(kImages[mCurrentImageIndex]);
    return true;
}
