#pragma once

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QString>

#include "platform/UserDefaults.h"

// Each kind of file dialog opens in the folder the last one of its kind was answered in
// ("diskette", "harddisk", "folder", or a file extension such as "cass" or "pdf"), kept in
// the user defaults under "LastFolder_" and the kind, so that it outlives the run. A folder
// that is gone by then is not offered, nor another kind's: such a dialog opens at home.
// Header only, so that the printers' library, below the application's, shares it. Main
// thread only.
namespace FileDialogFolders {

inline std::string FolderKey(const QString& kind) { return "LastFolder_" + kind.toLower().toStdString(); }

// The kind's folder; empty when none is kept or it no longer exists.
inline QString Folder(const QString& kind)
{
    const QString folder = QString::fromStdString(UserDefaults::Standard().stringForKey(FolderKey(kind)));
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// Keeps the folder that holds `chosen` (a file or a folder) for the kind.
inline void Remember(const QString& kind, const QString& chosen)
{
    if (!kind.isEmpty() && !chosen.isEmpty())
        UserDefaults::Standard().setString(FolderKey(kind), QFileInfo(chosen).absolutePath().toStdString());
}

// Opens the dialog in the kind's folder and remembers, when the user accepts, the folder
// that holds the chosen entry. Call before the dialog runs.
inline void Keep(QFileDialog& dialog, const QString& kind)
{
    if (kind.isEmpty())
        return;
    // A kind without a folder yet starts at home, not where a dialog of another kind was
    // last answered (which Qt would offer).
    const QString folder = Folder(kind);
    dialog.setDirectory(folder.isEmpty() ? QDir::homePath() : folder);
    QObject::connect(&dialog, &QFileDialog::accepted, &dialog, [&dialog, kind] {
        const QStringList chosen = dialog.selectedFiles();
        if (!chosen.isEmpty())
            Remember(kind, chosen.front());
    });
}

} // namespace FileDialogFolders
