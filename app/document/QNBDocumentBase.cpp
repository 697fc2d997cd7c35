/*
 * Keeps a document's file path, display name and count of unsaved changes, and moves its bytes to
 * and from disk. Saving asks the subclass for bytes through dataOfType, writes them, and only then
 * adopts the path and clears the count; opening runs the other way through loadDataRepresentation.
 * The save panel is a replaceable function shared by all documents, and its answer leads back into
 * saveToPath.
 */
#include "app/document/QNBDocumentBase.h"

#include <QFileDialog>
#include <QString>

#include <filesystem>

#include "app/configuration/QNBConfiguration.h"
#include "app/services/FileDialogFolders.h"
#include "app/services/OneTypeSavePanel.h"
#include "platform/AppIdentity.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/TextFormat.h"

namespace {

int gUntitledDocuments = 0;

constexpr const char* kDocumentExtension = "qnb";

void RunFileDialog(QWidget* parent, const std::string& suggestedName,
                   std::function<void(std::optional<std::string>)> chosen)
{
    auto* dialog = new OneTypeSavePanel(parent, kDocumentExtension);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setNameFilter(QString::fromStdString(Format(LocalizedFormat("DocumentFileFilter"), kDocumentExtension)));
    FileDialogFolders::Keep(*dialog, kDocumentExtension);
    dialog->selectFile(QString::fromStdString(suggestedName + "." + kDocumentExtension));
    dialog->setWindowModality(Qt::WindowModal);
    // Cancelling answers too, with no path, so the caller's callback runs either way. open()
    // returns at once, so this runs later.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, chosen = std::move(chosen)](int result) {
        const QString path = dialog->chosenPath();
        if (result == QDialog::Accepted && !path.isEmpty())
            chosen(path.toStdString());
        else
            chosen(std::nullopt);
    });
    dialog->open();
}

QNBDocumentBase::SavePanel& CurrentSavePanel()
{
    static QNBDocumentBase::SavePanel panel = RunFileDialog;
    return panel;
}

} // namespace

QNBDocumentBase::QNBDocumentBase() : mUntitledNumber(++gUntitledDocuments) {}

void QNBDocumentBase::updateChangeCount(ChangeType change)
{
    switch (change) {
    case ChangeDone: ++mChangeCount; break;
    // The count can go below zero: undoing a change after a save gives -1, which still counts as
    // edited.
    case ChangeUndone: --mChangeCount; break;
    case ChangeCleared: mChangeCount = 0; break;
    }
}

void QNBDocumentBase::setFilePath(const std::string& path)
{
    if (path == mFilePath)
        return;
    mFilePath = path;
    displayNameChanged();
}

std::string QNBDocumentBase::displayName() const
{
    if (!mFilePath.empty())
        return std::filesystem::path(mFilePath).stem().string();
    // The number is taken at construction, so a document later read from a file has used one up as
    // well.
    if (mUntitledNumber <= 1)
        return LocalizedText("UntitledDocumentName");
    return Format(LocalizedFormat("UntitledDocumentNumberedName"), mUntitledNumber);
}

bool QNBDocumentBase::saveToPath(const std::string& path)
{
    mLastSaveError.clear();
    // Without bytes the file was not touched, so didFailToWriteFile is not called; dataOfType has
    // to put back its own state before it returns none.
    std::optional<std::vector<uint8_t>> data = dataOfType(kConfigurationTypeIdentifier, mLastSaveError);
    if (!data)
        return false;
    if (const int error = PlatformFiles::SaveFile(path, *data)) {
        mLastSaveError = LocalizedFileErrorText(error);
        didFailToWriteFile();
        return false;
    }
    setFilePath(path);
    updateChangeCount(ChangeCleared);
    didWriteFile(path);
    return true;
}

bool QNBDocumentBase::readFromPath(const std::string& path)
{
    bool longer = false;
    const std::optional<std::vector<uint8_t>> bytes =
        PlatformFiles::ReadFile(path, QNBConfiguration::kMaxDocumentFileBytes, longer);
    // A file over the size limit is refused before its bytes are parsed.
    if (!bytes || longer || !loadDataRepresentation(*bytes, kConfigurationTypeIdentifier))
        return false;
    setFilePath(path);
    updateChangeCount(ChangeCleared);
    return true;
}

// An empty function brings the file dialog back.
void QNBDocumentBase::setSavePanel(SavePanel panel) { CurrentSavePanel() = panel ? std::move(panel) : RunFileDialog; }

void QNBDocumentBase::saveDocumentWithDelegate(QWidget* parent, std::function<void(bool saved)> done)
{
    CurrentSavePanel()(parent, displayName(), [this, done = std::move(done)](std::optional<std::string> path) {
        // Clearing an earlier save's error lets done(false) with an empty lastSaveError mean the
        // user cancelled. The document must outlive the panel, since the callback uses it.
        if (!path)
            mLastSaveError.clear();
        done(path && saveToPath(*path));
    });
}
