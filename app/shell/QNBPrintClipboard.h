#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>

#include "app/printers/IPrintClipboard.h"

class QClipboard;

// What the printers of machines that print to the clipboard have printed, offered on the
// system clipboard as RTF (Monaco, 10 points) and plain text. The text is made only when
// someone pastes it. Taking the clipboard away from us (copying anything anywhere) ends
// printing to the clipboard in every machine.
class QNBPrintClipboard : public QObject, public IPrintClipboard {
    Q_OBJECT

public:
    // `endClipboardMode` is called on the main thread when another owner took the
    // clipboard.
    explicit QNBPrintClipboard(std::function<void()> endClipboardMode, QObject* parent = nullptr);
    ~QNBPrintClipboard() override;

    // Main thread: empties the text and puts our promise on the clipboard.
    void startClipboardMode();
    // Any thread.
    void addToPrintClipboard(uint8_t character) override;
    // The text so far (any thread).
    QString text() const;
    // The text as RTF in Monaco 10 points: the printed bytes are ASCII; the rest is
    // escaped as \'hh so no byte can break the document.
    QByteArray rtfData() const;

private:
    void clipboardChanged();

    std::function<void()> mEndClipboardMode;
    mutable std::mutex mPrinterClipboardLock;
    QString mPrinterClipboardData;
    bool mOwnClipboard = false;
};
