// The screen view's edit commands: paste text into the keyboard, copy the picture, copy
// the text screen as styled text, export the picture as TIFF and read the screen aloud;
// and the screen copies and texts other parts use.
#include "app/screen/AppleIIScreenView.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPainter>

#include <atomic>

#include "app/international/QNBInternational.h"
#include "app/text/RTFWriter.h"
#include "app/document/QNBDocument.h"
#include "app/screen/AppleIIScreenSpeaker.h"
#include "app/services/FileDialogFolders.h"
#include "app/services/OneTypeSavePanel.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "platform/Alerts.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/TextFormat.h"

namespace {

// The styled text's face and size: a monospaced face keeps the screen's columns.
constexpr const char* kScreenTextFont = "Menlo";
constexpr double kScreenTextPoints = 11.0;
// Scan lines over a picture: as on the screen, a dark line over every second row.

// Pictures exported by every window of the run.
std::atomic<int> gExportCounter{0};

QByteArray EncodedPicture(const QImage& image, const char* format, int compression)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (compression >= 0)
        writer.setCompression(compression);
    if (!writer.write(image.convertToFormat(QImage::Format_RGB888)))
        return {};
    return data;
}

// Qt's TIFF writer: compression 1 is LZW, 0 none.
constexpr int kTIFFLZW = 1;

} // namespace

// ---- screen text ----

std::vector<std::u16string> AppleIIScreenView::convertScreenTextToUnicode(const std::vector<std::string>& lines,
                                                                          const QNBKeyboardTranslationTable* table)
{
    std::vector<std::u16string> converted;
    converted.reserve(lines.size());
    for (const std::string& line : lines) {
        std::u16string text;
        text.reserve(line.size());
        for (const char byte : line)
            text += QNBInternational::translateAppleIIChar(uint8_t(byte), table);
        converted.push_back(std::move(text));
    }
    return converted;
}

std::vector<std::u16string> AppleIIScreenView::screenTextLinesFor(AIIComputer* computer, bool strip, bool omit,
                                                                  const QNBKeyboardTranslationTable* table)
{
    std::vector<std::u16string> result;
    if (!computer)
        return result;
    for (std::u16string& line : convertScreenTextToUnicode(computer->GetScreenTextLines(), table)) {
        const size_t end = line.find_last_not_of(u' ');
        std::u16string stripped = end == std::u16string::npos ? std::u16string() : line.substr(0, end + 1);
        // A row of spaces counts as empty, stripped or not.
        if (omit && stripped.empty())
            continue;
        result.push_back(strip ? std::move(stripped) : std::move(line));
    }
    return result;
}

std::u16string AppleIIScreenView::makeScreenTextFor(AIIComputer* computer, bool strip, bool omit,
                                                    const QNBKeyboardTranslationTable* table)
{
    std::u16string text;
    // 24 rows of 80 columns and their line ends; no limit.
    text.reserve(1944);
    for (const std::u16string& line : screenTextLinesFor(computer, strip, omit, table))
        text += line + u"\n";
    return text;
}

std::string AppleIIScreenView::makeAttributedScreenTextFor(AIIComputer* computer, bool strip, bool omit,
                                                           const QNBKeyboardTranslationTable* table)
{
    return PlainTextAsRTF(makeScreenTextFor(computer, strip, omit, table), kScreenTextFont, kScreenTextPoints);
}

// ---- enabling ----

bool AppleIIScreenView::canPaste() const
{
    if (!machineTakesInput())
        return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText();
}

bool AppleIIScreenView::canCopy() const
{
    std::lock_guard lock(mDrawMutex);
    return !mCurrentBitmap.isNull() && !mScreenIsEmpty;
}

bool AppleIIScreenView::canCopyAsText() const
{
    AIIComputer* machine = computer();
    return machine && machine->CanCopyScreenAsText();
}

bool AppleIIScreenView::canSpeakScreen() const
{
    return canCopyAsText() && mScreenSpeaker->speechAvailable() && !mScreenSpeaker->isSpeaking();
}

bool AppleIIScreenView::canStopSpeaking() const { return mScreenSpeaker->isSpeaking(); }

bool AppleIIScreenView::canStopPasting() const
{
    AIIComputer* machine = computer();
    AIIKeyboardFeed* feed = machine ? machine->GetKeyboardFeed() : nullptr;
    return feed && feed->IsPasting();
}

// ---- commands ----

void AppleIIScreenView::paste()
{
    if (!canPaste())
        return;
    std::u16string text = QGuiApplication::clipboard()->text().toStdU16String();
    mDocument->massInputWithTranslate(text.data(), long(text.size()), false);
}

void AppleIIScreenView::stopPasting()
{
    if (AIIKeyboardFeed* feed = canStopPasting() ? computer()->GetKeyboardFeed() : nullptr)
        feed->EndPaste();
}

void AppleIIScreenView::copy()
{
    const std::optional<QImage> picture = copyOfScreen();
    if (!picture)
        return;
    auto* data = new QMimeData;
    data->setData("image/tiff", EncodedPicture(*picture, "tiff", -1));
    data->setData("image/png", EncodedPicture(*picture, "png", -1));
    QGuiApplication::clipboard()->setMimeData(data);
}

void AppleIIScreenView::OnCopyAsText()
{
    AIIComputer* machine = computer();
    if (!machine)
        return;
    const QNBKeyboardTranslationTable* table = mDocument->keyboardTranslationTable();
    auto* data = new QMimeData;
    const std::string rtf = makeAttributedScreenTextFor(machine, true, false, table);
    data->setData("text/rtf", QByteArray::fromStdString(rtf));
    data->setData("application/rtf", QByteArray::fromStdString(rtf));
    data->setText(QString::fromStdU16String(makeScreenTextFor(machine, true, false, table)));
    QGuiApplication::clipboard()->setMimeData(data);
}

void AppleIIScreenView::onSpeakScreenText(int tag)
{
    AIIComputer* machine = computer();
    if (!machine || (tag != 1 && tag != 2))
        return;
    mScreenSpeaker->speakWithScreenLines(
        screenTextLinesFor(machine, true, false, mDocument->keyboardTranslationTable()), tag == 1);
}

void AppleIIScreenView::onStopSpeakScreenText() { mScreenSpeaker->stopSpeaking(); }

// ---- pictures ----

std::optional<QImage> AppleIIScreenView::copyOfScreen() const
{
    std::lock_guard lock(mDrawMutex);
    if (mCurrentBitmap.isNull() || mScreenIsEmpty)
        return std::nullopt;
    return mCurrentBitmap.copy();
}

std::optional<QImage> AppleIIScreenView::copyOfScreenAndScanlines() const
{
    std::optional<QImage> picture = copyOfScreen();
    if (!picture || !mShowScanlines)
        return picture;
    // The screen's scan lines lie over the even rows counted from the top, wherever the
    // view's offsets put the picture: here they go over the same rows of the picture.
    QPainter painter(&*picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, kScanLineWidth));
    for (int row = 0; row < picture->height(); row += 2)
        painter.drawLine(QPointF(-0.5, row + 0.5), QPointF(picture->width() + 0.5, row + 0.5));
    painter.end();
    return picture;
}

std::optional<QByteArray> AppleIIScreenView::getTIFFRepOfScreen() const
{
    const std::optional<QImage> picture = copyOfScreen();
    if (!picture)
        return std::nullopt;
    QByteArray tiff = EncodedPicture(*picture, "tiff", kTIFFLZW);
    if (tiff.isEmpty())
        return std::nullopt;
    return tiff;
}

QString AppleIIScreenView::suggestedExportName()
{
    return QString::fromStdString(Format(LocalizedFormat("ExportedScreenName"), gExportCounter.load() + 1));
}

bool AppleIIScreenView::writeExportedPicture(QWidget* window, const QByteArray& tiff, const QString& path)
{
    // Written whole or not at all: an earlier picture of that name survives a failure.
    if (const int error = PlatformFiles::SaveFile(
            path.toStdString(), reinterpret_cast<const uint8_t*>(tiff.constData()), size_t(tiff.size()))) {
        RunCriticalAlert(window, std::nullopt, LocalizedFormat("CantSaveFileErr"), std::nullopt, std::nullopt,
                         path.toStdString(), LocalizedFileErrorText(error));
        return false;
    }
    ++gExportCounter;
    return true;
}

void AppleIIScreenView::onExportScreenPicture()
{
    const std::optional<QByteArray> tiff = getTIFFRepOfScreen();
    if (!tiff)
        return;
    // A sheet on the machine window: it stays usable until the user answers.
    // "pic.tif" names a TIFF file as "pic.tiff" does, and keeps its name.
    auto* panel = new OneTypeSavePanel(window(), QStringLiteral("tiff"), {QStringLiteral("tif")});
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setOption(QFileDialog::DontUseNativeDialog);
    panel->setNameFilter(QStringLiteral("TIFF (*.tiff *.tif)"));
    FileDialogFolders::Keep(*panel, QStringLiteral("tiff"));
    panel->selectFile(suggestedExportName());
    panel->setWindowModality(Qt::WindowModal);
    QObject::connect(panel, &QFileDialog::finished, panel, [panel, data = *tiff](int result) {
        if (const QString path = panel->chosenPath(); result == QDialog::Accepted && !path.isEmpty())
            writeExportedPicture(panel->parentWidget(), data, path);
    });
    panel->open();
}
