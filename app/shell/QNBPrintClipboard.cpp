#include "app/shell/QNBPrintClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace {

constexpr const char* kRTFType = "text/rtf";

// Offers the print clipboard's text only when someone asks for it, as the printers may
// still be adding to it.
class PromisedText : public QMimeData {
public:
    explicit PromisedText(const QNBPrintClipboard& source) : mSource(source) {}

    QStringList formats() const override { return {kRTFType, "application/rtf", "text/plain"}; }
    bool hasFormat(const QString& type) const override { return formats().contains(type); }

protected:
    QVariant retrieveData(const QString& type, QMetaType) const override
    {
        if (type == "text/plain")
            return mSource.text();
        if (type == kRTFType || type == "application/rtf")
            return mSource.rtfData();
        return {};
    }

private:
    const QNBPrintClipboard& mSource;
};

} // namespace

QNBPrintClipboard::QNBPrintClipboard(std::function<void()> endClipboardMode, QObject* parent)
    : QObject(parent), mEndClipboardMode(std::move(endClipboardMode))
{
    if (QClipboard* clipboard = QGuiApplication::clipboard())
        connect(clipboard, &QClipboard::dataChanged, this, &QNBPrintClipboard::clipboardChanged);
    PrintClipboards::Install(this);
}

QNBPrintClipboard::~QNBPrintClipboard()
{
    PrintClipboards::Install(nullptr);
    // Our promise must not outlive us.
    if (mOwnClipboard)
        if (QClipboard* clipboard = QGuiApplication::clipboard(); clipboard && clipboard->ownsClipboard())
            clipboard->clear();
}

void QNBPrintClipboard::startClipboardMode()
{
    {
        std::lock_guard lock(mPrinterClipboardLock);
        mPrinterClipboardData.clear();
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Our own change must not end the mode it starts.
    mOwnClipboard = false;
    clipboard->setMimeData(new PromisedText(*this));
    mOwnClipboard = true;
}

void QNBPrintClipboard::addToPrintClipboard(uint8_t character)
{
    std::lock_guard lock(mPrinterClipboardLock);
    mPrinterClipboardData.append(QChar(character));
}

QString QNBPrintClipboard::text() const
{
    std::lock_guard lock(mPrinterClipboardLock);
    return mPrinterClipboardData;
}

QByteArray QNBPrintClipboard::rtfData() const
{
    const QString printed = text();
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fmodern Monaco;}}\\f0\\fs20 ";
    ushort previous = 0;
    for (QChar c : printed) {
        const ushort code = c.unicode();
        // A printer's carriage return and line feed end one line, not two.
        const bool lineFeedAfterReturn = code == '\n' && previous == '\r';
        previous = code;
        if (lineFeedAfterReturn)
            continue;
        if (code == '\\' || code == '{' || code == '}') {
            rtf += '\\';
            rtf += char(code);
        } else if (code == '\r' || code == '\n') {
            rtf += "\\par\n";
        } else if (code >= 0x20 && code < 0x7F) {
            rtf += char(code);
        } else {
            rtf += QByteArray("\\'") + QByteArray::number(code & 0xFF, 16).rightJustified(2, '0');
        }
    }
    rtf += '}';
    return rtf;
}

void QNBPrintClipboard::clipboardChanged()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!mOwnClipboard || (clipboard && clipboard->ownsClipboard() &&
                           dynamic_cast<const PromisedText*>(clipboard->mimeData()) != nullptr))
        return;
    mOwnClipboard = false;
    if (mEndClipboardMode)
        mEndClipboardMode();
}
