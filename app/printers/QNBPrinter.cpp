#include "app/printers/QNBPrinter.h"

#include "app/printers/IPrintClipboard.h"
#include "core/AIIStream.h"

namespace {

constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kReturn = 13;

} // namespace

QNBPrinter::QNBPrinter(std::weak_ptr<IPrinterDocument> document, std::string name)
    : mName(std::move(name)), mDocument(std::move(document))
{
}

bool QNBPrinter::IsOnline()
{
    std::lock_guard lock(mMutex);
    return mOnline;
}

bool QNBPrinter::TakesData()
{
    std::lock_guard lock(mMutex);
    return mOnline || mDeselected;
}

bool QNBPrinter::IsDeselected()
{
    std::lock_guard lock(mMutex);
    return mDeselected;
}

bool QNBPrinter::PrintChar(uint8_t character)
{
    bool clipboardMode;
    {
        std::lock_guard lock(mMutex);
        clipboardMode = mClipboardMode;
    }
    if (clipboardMode) {
        uint8_t text = character & 0x7F;
        if (!CollapseLineEnd(text))
            PrintClipboards::Current().addToPrintClipboard(text);
    } else if (!PrintByte(character)) {
        return false;
    }
    NotificationCenter::Default().Post(kPrintCharNotification, Notifier());
    return true;
}

void QNBPrinter::Serialize(AIIStream& stream) { stream.WriteInt32(1); }

void QNBPrinter::Deserialize(AIIStream& stream)
{
    // Only a version: every printer so far has version 1 and nothing else to restore.
    (void)stream.ReadInt32();
}

void QNBPrinter::SetActive(bool active) { mActive.store(active); }

bool QNBPrinter::IsClipboardMode()
{
    std::lock_guard lock(mMutex);
    return mClipboardMode;
}

void QNBPrinter::SetClipboardMode(bool clipboardMode)
{
    {
        std::lock_guard lock(mMutex);
        mClipboardMode = clipboardMode;
    }
    NotificationCenter::Default().Post(kPrinterClipboardModeNotification, Notifier(),
                                       {{"ClipboardMode", clipboardMode}});
}

void QNBPrinter::SetOnline(bool online) { ChangeOnline(online, false); }

void QNBPrinter::SetSelected(bool selected) { ChangeOnline(selected, true); }

void QNBPrinter::ChangeOnline(bool online, bool bySelectCode)
{
    {
        std::lock_guard transition(mTransitionMutex);
        {
            std::lock_guard lock(mMutex);
            // A select code ends only the off line it made: the user's holds until the user
            // ends it.
            if (bySelectCode && online && !mOnline && !mDeselected)
                return;
            if (mOnline == online) {
                if (!online && !bySelectCode)
                    mDeselected = false;
                return;
            }
        }
        // On line only once the printer is ready; off line before it lets go, so no byte
        // arrives in between.
        if (online) {
            GoOnline();
            std::lock_guard lock(mMutex);
            mOnline = true;
            mDeselected = false;
        } else {
            {
                std::lock_guard lock(mMutex);
                mOnline = false;
                mDeselected = bySelectCode;
            }
            GoOffline();
        }
    }
    NotificationCenter::Default().Post(kPrinterStateNotification, Notifier(), {{"OnlineState", online}});
}

uint64_t QNBPrinter::AddObserver(const std::string& name, NotificationCenter::Observer observer) const
{
    return NotificationCenter::Default().AddObserver(name, Notifier(), std::move(observer));
}

bool QNBPrinter::CollapseLineEnd(uint8_t& character)
{
    if (mLineEnd.pairing && ((character == kLineFeed && mLineEnd.lastByte == kReturn) ||
                             (character == kReturn && mLineEnd.lastByte == kLineFeed))) {
        mLineEnd.pairing = false;
        return true;
    }
    mLineEnd.lastByte = character;
    mLineEnd.pairing = true;
    if (character == kReturn)
        character = kLineFeed;
    return false;
}
