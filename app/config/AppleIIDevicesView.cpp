/*
 * Shows a machine's devices as a grid of buttons beside a small view of media buttons, and
 * rebuilds both from the configuration. A build picks the orientation, computes the button
 * positions along the long edge, adds the slot devices and then the cassette recorder, and finally
 * fixes the size across that edge. Disk and tape notifications arrive through a queue and refresh
 * the counts that decide which media buttons are enabled. Clicks leave as command names for the
 * document. Rebuilding must delete the old elements first, because building appends to what is
 * there.
 */
#include "app/config/AppleIIDevicesView.h"

#include <QScopedValueRollback>
#include <QTimer>

#include <algorithm>

#include "app/cassette/QNBTapeDrive.h"
#include "app/config/QNBDiskDriveButton.h"
#include "app/config/QNBNotificationQueue.h"
#include "app/config/QNBPrinterButton.h"
#include "app/config/QNBTapeDriveButton.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBDocumentActions.h"
#include "app/printers/QNBPrinter.h"
#include "app/printers/QNBSerialImplementer.h"
#include "app/printers/QNBSerialPortButton.h"
#include "app/shell/QNBActions.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBHardDisk.h"
#include "platform/LocalizedStrings.h"

namespace {

// Reading demands exactly this number, so it has to change with the layout SerializeStateToStream
// writes.
constexpr int32_t kViewStateVersion = 1;
constexpr int kButtonHeight = 65;
constexpr int kButtonWidth = 110;
// The media view: three columns of two 32-point buttons.
constexpr int kMediaViewWidth = 108;
// 37 + 32: the upper button ends exactly at the view's top edge, the lower one starts 1 point
// above its bottom.
constexpr int kMediaViewHeight = 69;
constexpr int kMediaColumnPitch = 36;
constexpr int kBlankMediaY = 1;
constexpr int kExistingMediaY = 37;

// Per column: blank button's picture, tool tip and command; existing-medium button's.
struct MediaColumnRow {
    const char* blankImage;
    const char* blankToolTip;
    const char* blankAction;
    const char* existingImage;
    const char* existingToolTip;
    const char* existingAction;
};
// Indexed by MediaColumn, so the rows must keep that enum's order.
constexpr MediaColumnRow kMediaColumns[] = {
    {"Diskbox", "ToolTipBlankDiskButton", "OnInsertBlankDisk", "Diskette32x32", "ToolTipExistingDiskButton",
     "OnLoadDisk"},
    {"RivadediPack.pct", "ToolTipBlankRivaDediButton", "OnInsertBlankRivaDedi", "RivaDediButton.pct",
     "ToolTipExistingRivaDediButton", "OnLoadRivaDedi"},
    {"Cassettebox", "ToolTipBlankCassetteButton", "OnRecordCassette", "CassetteButton",
     "ToolTipExistingCassetteButton", "OnPlayCassette"},
};

// A rectangle of the grid (origin bottom-left, y upwards) in a parent of that height, in
// the widget's top-left coordinates.
QPoint TopLeft(QPointF origin, int parentHeight, int height)
{
    // Flipping y takes the height of the thing placed as well as the parent's: a 32-point button
    // at y 1 in the 69-point media view gets top 69 - 1 - 32 = 36, and one at y 37 gets top 0.
    return QPoint(int(origin.x()), parentHeight - int(origin.y()) - height);
}

} // namespace

AppleIIDevicesView::AppleIIDevicesView(QNBDocument* document, QWidget* parent)
    : QWidget(parent), mDocument(document), mMediaView(new QWidget(this))
{
    setObjectName("AppleIIDevicesView");
    mMediaView->setObjectName("mediaView");
    mMediaView->resize(kMediaViewWidth, kMediaViewHeight);
    resize(kOneColumnViewWidth, kOneRowViewHeight);
    // The callback holds a bare this, which is why the destructor detaches the queue.
    mNotificationQueue = QNBNotificationQueue::Create(
        this, [this](const Notification& notification) { onNotification(notification); });
}

AppleIIDevicesView::~AppleIIDevicesView()
{
    // Runs first, while the media view and the buttons are still children of a living view; the
    // observers it removes can then hand the queue nothing more.
    DeleteUIElements();
    mNotificationQueue->Detach();
}

// ---- building ----

void AppleIIDevicesView::CreateUIElements(QNBConfiguration& configuration, int numInsertedRivaDedis,
                                          int numInsertedDiskettes)
{
    // Keeps resizeEvent quiet while the build grows the view, or the build would itself announce a
    // new length. mNumDevices is not reset here, so the view must come in empty, as
    // DeleteUIElements leaves it.
    const QScopedValueRollback placing(mPlacing, true);
    // The view grows by the lines its buttons need, past what it held the drawer to.
    releaseSize();
    mNumMountedHardDisks = numInsertedRivaDedis;
    mNumMountedDisks = numInsertedDiskettes;
    // Decided before the coordinates, which depend on it. A square view counts as horizontal.
    mVerticalOrientation = height() > width();
    SetupButtonCoordinates();
    // The vertical origin puts the media view's top at height - (height - 69) - 69 = 0, so it
    // touches the top edge whatever the length. Device buttons may add lines later; this child
    // keeps its top-left position and so stays beside the first line.
    const QPointF mediaOrigin = mVerticalOrientation ? QPointF(8, height() - 69) : QPointF(0, 6);
    mMediaView->move(TopLeft(mediaOrigin, height(), mMediaView->height()));
    CreateUIForSlotDevices(configuration);
    CreateUIForFixedDevices(configuration);
    // Only now do all media buttons exist and is the tape flag up to date.
    EnableDisableMediaButtons();
    DistributeMediaButtons();
    holdSize();
    // Taken after the hold: a view given less than one button's room grew to it, and its
    // buttons, placed from the top edge, stand as a build for that room would place them.
    mBuiltLength = lengthAlongEdge();
}

void AppleIIDevicesView::setDrawerContentSize(const QSize& size)
{
    // The size is set from outside here, but deliberately, so no lengthChanged follows. The limits
    // stay lifted until the next build or deletion calls holdSize.
    const QScopedValueRollback placing(mPlacing, true);
    releaseSize();
    resize(size);
}

void AppleIIDevicesView::releaseSize()
{
    // Without this a resize across the long edge would be clamped, since holdSize makes minimum
    // and maximum equal there.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void AppleIIDevicesView::holdSize()
{
    // Across the long edge the size is fixed to what the lines of buttons need; along it only a
    // minimum holds, so the drawer can still be lengthened.
    if (mVerticalOrientation) {
        setMinimumSize(width(), kMinimumColumnLength);
        setMaximumSize(width(), QWIDGETSIZE_MAX);
    } else {
        setMinimumSize(kMinimumRowLength, height());
        setMaximumSize(QWIDGETSIZE_MAX, height());
    }
}

void AppleIIDevicesView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only reports: the buttons stay where they are until someone rebuilds the view.
    if (!mPlacing && !isLaidOutForItsLength())
        emit lengthChanged();
}

void AppleIIDevicesView::SetupButtonCoordinates()
{
    mDeviceButtonOrigin.clear();
    if (mVerticalOrientation) {
        // The first button's top lies 143 - 65 = 78 points below the view's top, clear of the
        // 69-point media view. At height 143 y is 0 and one button just fits; at 142 y is -1 and
        // the fallback below supplies the position.
        for (int y = height() - 143; y >= 0 && int(mDeviceButtonOrigin.size()) < kMaxDevicesPerRow; y -= kRowPitch)
            mDeviceButtonOrigin.emplace_back(8, y);
        // Lower than one button: the one position lies partly outside, and the view grows.
        if (mDeviceButtonOrigin.empty())
            mDeviceButtonOrigin.emplace_back(8, height() - 143);
    } else {
        // 112 + 110: the width at which the first button just fits. Each further position is added
        // only if its right edge stays within the width.
        if (width() >= 222)
            for (int x = 112; int(mDeviceButtonOrigin.size()) < kMaxDevicesPerRow; x += kColumnPitch) {
                mDeviceButtonOrigin.emplace_back(x, 4);
                if (x + kColumnPitch + kButtonWidth > width())
                    break;
            }
        if (mDeviceButtonOrigin.empty())
            mDeviceButtonOrigin.emplace_back(112, 4);
    }
    // At least 1, thanks to the fallbacks; GetDeviceOrigin divides by it.
    mDevicesPerRow = int32_t(mDeviceButtonOrigin.size());
}

QPointF AppleIIDevicesView::GetDeviceOrigin(int n)
{
    int lines = mNumDevices <= 0 ? 1 : (mNumDevices - 1) / mDevicesPerRow + 1;
    const int line = n / mDevicesPerRow;
    if (line >= lines) {
        const int more = line - lines + 1;
        if (mVerticalOrientation)
            resize(width() + kColumnPitch * more, height());
        else
            resize(width(), height() + kRowPitch * more);
        lines = line + 1;
    }
    const QPointF base = mDeviceButtonOrigin[size_t(n % mDevicesPerRow)];
    // The caller passes the next free index, so n is on the last line and lines - 1 is its line
    // number.
    if (mVerticalOrientation)
        return QPointF(base.x() + kColumnPitch * (lines - 1), base.y());
    // y counts upwards, so the last line gets the base y at the bottom. Earlier rows keep their
    // top-left positions as the view grows downwards.
    return QPointF(base.x(), base.y() + kRowPitch * (lines - 1 - line));
}

void AppleIIDevicesView::positionNewButton(QWidget* button)
{
    button->setParent(this);
    // A click on a device leaves the keyboard with the machine's screen, whatever kind of
    // button it is: no key typed afterwards may press it again or open its menu.
    button->setFocusPolicy(Qt::NoFocus);
    // Must come before the move: it may make the view taller, and TopLeft needs the new height.
    const QPointF origin = GetDeviceOrigin(mNumDevices);
    button->move(TopLeft(origin, height(), kButtonHeight));
    // Changing the parent hides a widget, so the button has to be shown explicitly.
    button->show();
    // Counted after placing, because the count so far is the new button's index.
    ++mNumDevices;
    if (auto* device = qobject_cast<QNBDeviceButton*>(button))
        connect(device, &QNBDeviceButton::actionSent, this, &AppleIIDevicesView::sendAction);
}

void AppleIIDevicesView::CreateUIForSlotDevices(QNBConfiguration& configuration)
{
    AIIComputer* computer = mDocument ? mDocument->computer() : nullptr;
    if (!computer)
        return;
    // Grid order is highest slot first, down to slot 1, with the connections ascending within a
    // slot. The saved state follows this order too, as the buttons are written in the order they
    // were added.
    for (int slot = AIIPrefs::kSlotCount - 1; slot >= 1; --slot) {
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection) {
            const QNBSlotDeviceConfig& entry = configuration.SlotDevice(slot, connection);
            IAIIDevice* device = entry.GetImplementer();
            if (!device)
                continue;
            switch (entry.GetDeviceType()) {
            case QNBDeviceDiskII:
                // A device whose class does not match its configured type gets no button and no
                // count.
                if (auto* drive = dynamic_cast<QNBDiskDrive*>(device)) {
                    positionNewButton(
                        new QNBFloppyDiskDriveButton(drive, slot, connection, computer, mDocument));
                    ++mNumDiskDevices;
                    observe("QNB_DD_DiskNotification", drive->Notifier());
                    // The first drive of a kind makes its media column; further drives share it.
                    if (!mMediaButtons[kDisketteColumn][0])
                        makeMediaColumn(kDisketteColumn);
                }
                break;
            case QNBDeviceHardDisk:
                if (auto* hardDisk = dynamic_cast<QNBHardDisk*>(device)) {
                    positionNewButton(
                        new QNBHardDiskDriveButton(hardDisk, slot, connection, computer, mDocument));
                    ++mNumHardDiskDevices;
                    observe("QNB_DD_DiskNotification", hardDisk->Notifier());
                    if (!mMediaButtons[kHardDiskColumn][0])
                        makeMediaColumn(kHardDiskColumn);
                }
                break;
            case QNBDeviceSimplePrinter:
            case QNBDeviceEpsonFX80:
            case QNBDeviceImageWriterII:
                if (auto* printer = dynamic_cast<QNBPrinter*>(device)) {
                    auto* button = new QNBPrinterButton(printer, slot, connection, mDocument);
                    positionNewButton(button);
                    // The tick captures the bare button pointer; that holds because the button is
                    // also the connection's receiver, so Qt drops the connection when the button
                    // is deleted.
                    addButtonTimer(QNBPrinterButton::blinkInterval(), button, [button] { button->OnBlinkTimer(); });
                }
                break;
            case QNBDeviceSerial:
                if (auto* serial = dynamic_cast<QNBSerialImplementer*>(device)) {
                    auto* button = new QNBSerialPortButton(serial, slot, mDocument->serialPortButtonDocument(),
                                                           mDocument);
                    positionNewButton(button);
                    addButtonTimer(QNBSerialPortButton::updateInterval(), button, [button] { button->timeToUpdate(); });
                }
                break;
            default: break;
            }
        }
    }
}

void AppleIIDevicesView::CreateUIForFixedDevices(QNBConfiguration& configuration)
{
    if (!mDocument || !mDocument->computer())
        return;
    const QNBFixedDeviceConfig& entry = configuration.FixedDevice(0);
    if (entry.GetDeviceType() != QNBDeviceCassette)
        return;
    makeMediaColumn(kCassetteColumn);
    std::shared_ptr<QNBTapeDrive> deck = std::dynamic_pointer_cast<QNBTapeDrive>(entry.GetHost());
    if (deck)
        observe(kTapeNotification, deck.get());
    // The button is made even without a deck; the tape then counts as not inserted.
    positionNewButton(new QNBTapeDriveButton(deck, mDocument));
    mIsTapeInserted = deck && deck->IsTapeLoaded();
}

void AppleIIDevicesView::makeMediaColumn(MediaColumn column)
{
    const MediaColumnRow& row = kMediaColumns[column];
    for (const bool existing : {false, true}) {
        auto* button = new QNBDeviceButton(nullptr, mMediaView);
        button->resize(kMediaButtonSize, kMediaButtonSize);
        button->setImage(existing ? row.existingImage : row.blankImage);
        button->setToolTip(QString::fromStdString(LocalizedText(existing ? row.existingToolTip : row.blankToolTip)));
        button->setAction(existing ? row.existingAction : row.blankAction);
        const int y = existing ? kExistingMediaY : kBlankMediaY;
        // A provisional place by column number; DistributeMediaButtons closes the gaps afterwards.
        button->move(TopLeft(QPointF(kMediaColumnPitch * column, y), mMediaView->height(), kMediaButtonSize));
        button->show();
        connect(button, &QNBDeviceButton::actionSent, this, &AppleIIDevicesView::sendAction);
        mMediaButtons[column][existing ? 1 : 0] = button;
    }
}

int AppleIIDevicesView::numMediaColumns() const
{
    int columns = 0;
    // Both buttons of a column are made and cleared together, so testing the first is enough.
    for (const auto& column : mMediaButtons)
        if (column[0])
            ++columns;
    return columns;
}

QNBDeviceButton* AppleIIDevicesView::mediaButton(MediaColumn column, bool existing) const
{
    return mMediaButtons[column][existing ? 1 : 0];
}

void AppleIIDevicesView::EnableDisableMediaButtons()
{
    // In column order: diskette, hard disk, cassette. Both buttons of a column share one value,
    // and columns not made hold null.
    const bool enabled[3] = {HasFreeDiskdrive(), HasFreeRivaDedidrive(), !mIsTapeInserted};
    for (int column = 0; column < 3; ++column)
        for (QNBDeviceButton* button : mMediaButtons[column])
            if (button)
                button->setEnabled(enabled[column]);
}

void AppleIIDevicesView::DistributeMediaButtons()
{
    // The columns made, packed to the left in the order diskette, hard disk, cassette.
    int x = 0;
    // With diskette and cassette columns only, the cassette buttons move from x 72 to x 36.
    for (auto& column : mMediaButtons) {
        if (!column[0])
            continue;
        for (QNBDeviceButton* button : column)
            button->move(x, button->y());
        x += kMediaColumnPitch;
    }
}

void AppleIIDevicesView::addButtonTimer(double seconds, QObject* receiver, const std::function<void()>& tick)
{
    // Kept in mButtonTimers so that a rebuild can delete it; as a child of the view it would
    // otherwise live as long as the view. The interval is cut to whole milliseconds.
    auto* timer = new QTimer(this);
    timer->setInterval(int(seconds * 1000));
    connect(timer, &QTimer::timeout, receiver, tick);
    timer->start();
    mButtonTimers.push_back(timer);
}

// ---- notifications ----

void AppleIIDevicesView::observe(const char* name, const void* sender)
{
    // The observer holds the queue weakly, so a notification that outlasts the queue is dropped.
    std::weak_ptr<QNBNotificationQueue> weak = mNotificationQueue;
    mObservers.push_back(NotificationCenter::Default().AddObserver(name, sender, [weak](const Notification& n) {
        if (std::shared_ptr<QNBNotificationQueue> queue = weak.lock())
            queue->Deliver(n);
    }));
}

void AppleIIDevicesView::onNotification(const Notification& notification)
{
    // Only two names are observed, so whatever is not a tape notification concerns a disk.
    if (notification.name == kTapeNotification)
        TapeDriveNotification(notification);
    else
        DiskNotification(notification);
}

void AppleIIDevicesView::DiskNotification(const Notification& notification)
{
    // A notification without a reason reads as 0 and is ignored.
    const int reason = notification.userInfo.value("Reason").toInt();
    if (reason != 1 && reason != 2)
        return;
    CountMountedMedia();
    EnableDisableMediaButtons();
}

void AppleIIDevicesView::CountMountedMedia()
{
    // Counted afresh from the buttons, not adjusted by one, so repeated notifications cannot make
    // the numbers drift.
    mNumMountedDisks = 0;
    mNumMountedHardDisks = 0;
    for (QWidget* child : deviceButtons()) {
        if (auto* drive = qobject_cast<QNBFloppyDiskDriveButton*>(child); drive && drive->isDiskLoaded())
            ++mNumMountedDisks;
        else if (auto* hardDisk = qobject_cast<QNBHardDiskDriveButton*>(child); hardDisk && hardDisk->isDiskLoaded())
            ++mNumMountedHardDisks;
    }
}

void AppleIIDevicesView::TapeDriveNotification(const Notification& notification)
{
    // The sender travels as an untyped pointer. The deck posts itself as a QNBTapeDrive, so the
    // cast must name that very class: with several bases, a base's address could differ.
    const auto* deck = static_cast<const QNBTapeDrive*>(notification.sender);
    mIsTapeInserted = deck && deck->IsTapeLoaded();
    EnableDisableMediaButtons();
}

// Media buttons and device buttons both end here. The blank diskette button, for example, sends
// "OnInsertBlankDisk", the name makeMediaColumn took from the table.
void AppleIIDevicesView::sendAction(QNBDeviceButton* sender)
{
    if (!mDocument || !sender)
        return;
    // Sent without a target: the document carries out its command by name, when it has one.
    QNBActionItem item;
    item.action = sender->action();
    item.tag = sender->tag();
    QNBDocumentActions(*mDocument).performAction(item);
}

// ---- deleting ----

void AppleIIDevicesView::DeleteUIElements()
{
    const QScopedValueRollback placing(mPlacing, true);
    // Observers and timers go before the buttons, so that neither a notification nor a tick can
    // reach one half taken down.
    for (uint64_t token : mObservers)
        NotificationCenter::Default().RemoveObserver(token);
    mObservers.clear();
    for (QTimer* timer : mButtonTimers)
        delete timer;
    mButtonTimers.clear();
    // deviceButtons returns its own list, so deleting children does not disturb the loop. It
    // leaves out the media view, which stays and only loses its buttons below.
    for (QWidget* child : deviceButtons()) {
        if (auto* hardDisk = qobject_cast<QNBHardDiskDriveButton*>(child))
            hardDisk->stopActivity();
        delete child;
    }
    for (QWidget* child : mMediaView->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    // The drawer shrinks with the view to one line.
    releaseSize();
    // Uses the orientation of the last build: the length is kept and the thickness falls back to a
    // single line.
    if (mVerticalOrientation)
        resize(kOneColumnViewWidth, height());
    else
        resize(width(), kOneRowViewHeight);
    holdSize();
    mNumDevices = mNumDiskDevices = mNumHardDiskDevices = 0;
    mNumMountedDisks = mNumMountedHardDisks = 0;
    // The null pointers tell the next build that no column exists yet; without them it would skip
    // making the columns and use deleted buttons.
    for (auto& column : mMediaButtons)
        column[0] = column[1] = nullptr;
}

void AppleIIDevicesView::RelocateUIButtons()
{
    // Saved first, because DeleteUIElements sets both counts to zero.
    const int hardDisks = mNumMountedHardDisks;
    const int diskettes = mNumMountedDisks;
    DeleteUIElements();
    if (mDocument && mDocument->configuration())
        CreateUIElements(*mDocument->configuration(), hardDisks, diskettes);
}

std::vector<QWidget*> AppleIIDevicesView::deviceButtons() const
{
    std::vector<QWidget*> buttons;
    // Children come in the order they were added, which saving and restoring both rely on.
    for (QObject* child : children())
        if (auto* widget = qobject_cast<QWidget*>(child); widget && widget != mMediaView)
            buttons.push_back(widget);
    return buttons;
}

void AppleIIDevicesView::flushAllDiskettes()
{
    for (QWidget* child : deviceButtons())
        if (auto* button = qobject_cast<QNBFloppyDiskDriveButton*>(child); button && button->diskDrive())
            button->diskDrive()->FlushDiskette();
}

// ---- state ----

bool AppleIIDevicesView::SerializeStateToStream(AIIStream& stream)
{
    try {
        stream.WriteInt32(kViewStateVersion);
        stream.WriteInt32(mNumMountedDisks);
        stream.WriteInt32(mNumMountedHardDisks);
        stream.WriteBool(mIsTapeInserted);
    } catch (const KXException&) {
        return false;
    }
    // The view writes nothing between the buttons to tell them apart, so a state can be read back
    // only into a view with the same buttons in the same order.
    for (QWidget* child : deviceButtons())
        if (auto* button = dynamic_cast<QNBSerializeProtocol*>(child); button && !button->SerializeStateToStream(stream))
            return false;
    return true;
}

bool AppleIIDevicesView::DeserializeStateFromStream(AIIStream& stream)
{
    // Held back until the buttons have been read too, so a failed read leaves mIsTapeInserted as
    // it was.
    bool tape = false;
    try {
        if (stream.ReadInt32() != kViewStateVersion)
            throw KXException("AIIStream", 4);
        // The mounted counts the state was saved with: the drives, restored before the
        // view, say what they hold now (a folder that could not come back left its drive
        // empty).
        stream.ReadInt32();
        // Both counts are discarded but must be read, or the tape flag would be taken from the
        // wrong bytes.
        stream.ReadInt32();
        tape = stream.ReadBool();
    } catch (const KXException&) {
        return false;
    }
    // A failure here ends the restore at once; buttons before the failing one keep what they have
    // read.
    for (QWidget* child : deviceButtons())
        if (auto* button = dynamic_cast<QNBSerializeProtocol*>(child); button && !button->DeserializeStateFromStream(stream))
            return false;
    CountMountedMedia();
    mIsTapeInserted = tape;
    EnableDisableMediaButtons();
    return true;
}
