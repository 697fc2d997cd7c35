#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/printers/QNBPrinterOptions.h"
#include "cards/IAIIPrinter.h"
#include "platform/NotificationCenter.h"

class IPrinterDocument;

// Posted for every byte a printer took, on the card's output thread. Observers must do
// little there (store a time stamp) and never queue work per byte.
inline constexpr const char* kPrintCharNotification = "QNB_PrintCharNotification";
// User info "ClipboardMode" (bool).
inline constexpr const char* kPrinterClipboardModeNotification = "QNB_PrinterClipboardModeNotification";
// User info "OnlineState" (bool).
inline constexpr const char* kPrinterStateNotification = "QNB_PrinterStateNotification";

// The host side of a printer card: on line or off line, printing to the clipboard instead,
// and the folding of line ends for text. Notifications have the printer's Notifier() as
// sender and are posted on the thread that caused them.
class QNBPrinter : public IAIIPrinter {
public:
    QNBPrinter(std::weak_ptr<IPrinterDocument> document, std::string name);
    ~QNBPrinter() override = default;

    // Any thread.
    bool IsOnline() override;
    // On line, or off line by the printer's own select code (SetSelected).
    bool TakesData() override;
    // The card's output thread. False: the byte was not taken (nothing is posted then).
    bool PrintChar(uint8_t character) override;
    // Version 1; subclasses append their own version 1. No other state is kept: paper,
    // interpreter and file position are not part of the machine state.
    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;

    // The print mechanism is busy (the printer button sets it while bytes arrive).
    virtual void SetActive(bool active);
    bool IsActive() const { return mActive.load(); }
    // The slot's options changed, or are to be written back.
    virtual void ApplyConfig(const QNBDeviceOptions&) {}
    virtual void AdjustConfig(QNBDeviceOptions&) {}

    bool IsClipboardMode();
    void SetClipboardMode(bool clipboardMode);
    // The user's or a script's choice, main thread: off line, a card holds what the
    // Apple II prints until the printer is on line again. Nothing when the state is
    // already the one asked for, except that going off line while the printer's own select
    // code had taken it off line makes it the user's: the card holds from then on.
    void SetOnline(bool online);
    // The printer's own select codes, output thread: on or off line as SetOnline, with the
    // same notification, but off line this way the printer reads on, so that the code
    // selecting it again can arrive; what comes meanwhile is the printer's to drop. A
    // select code never ends the user's off line.
    void SetSelected(bool selected);
    // Off line by the printer's own select code. Any thread.
    bool IsDeselected();

    const std::string& GetName() const { return mName; }
    std::shared_ptr<IPrinterDocument> GetDocument() const { return mDocument.lock(); }
    // The same held weakly, for what another thread hands to the main thread.
    const std::weak_ptr<IPrinterDocument>& GetWeakDocument() const { return mDocument; }
    const void* Notifier() const { return this; }
    // Observes one of the printer notifications of this printer; the token is the
    // notification centre's.
    uint64_t AddObserver(const std::string& name, NotificationCenter::Observer observer) const;

    // Shows what was printed: the text file in the user's editor, or the paper.
    virtual void ShowOutput() = 0;

protected:
    virtual void GoOffline() = 0;
    virtual void GoOnline() = 0;
    virtual bool PrintByte(uint8_t character) = 0;

    // On a byte already masked to 7 bits: CR, LF, CR LF and LF CR each become one LF;
    // true when the byte is swallowed. Output thread only.
    bool CollapseLineEnd(uint8_t& character);
    // The folding state, so that a byte that could not be printed leaves no trace.
    struct LineEndState {
        uint8_t lastByte = 0;
        bool pairing = false;
    };
    LineEndState SaveLineEnd() const { return mLineEnd; }
    void RestoreLineEnd(LineEndState state) { mLineEnd = state; }

    // Guards the on-line and deselected flags, the clipboard flag and subclass state that
    // says so.
    std::mutex mMutex;

private:
    void ChangeOnline(bool online, bool bySelectCode);

    // One change of the on-line state at a time (the main thread and the output thread
    // may both change it); never held while observers run.
    std::mutex mTransitionMutex;
    bool mOnline = true;
    bool mDeselected = false; // off line by the printer's own select code
    std::string mName;
    std::weak_ptr<IPrinterDocument> mDocument;
    bool mClipboardMode = false;
    LineEndState mLineEnd;
    std::atomic<bool> mActive{false};
};
