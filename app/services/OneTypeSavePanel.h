#pragma once

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QString>
#include <QStringList>

// A save panel whose files are of one type. As the desktop's save panels with one allowed
// type do, a name given without one of the type's extensions, or with another one, gets
// the type's own added ("pic1" and "pic1.png" become "pic1.tiff" and "pic1.png.tiff",
// while "pic1.tif" is a TIFF name already): what is written under a name is what its
// extension says. Qt's own panel adds it before it asks whether to replace a file of that
// name; the desktop's panel answers without asking us, and chosenPath() adds it to that
// answer. Header only, so that the printers' library shares it. Main thread only.
class OneTypeSavePanel : public QFileDialog {
public:
    // extension: the one a name gets, without its dot; otherExtensions: further names of
    // the same type ("tif" beside "tiff").
    OneTypeSavePanel(QWidget* parent, const QString& extension, const QStringList& otherExtensions = {})
        : QFileDialog(parent), mExtensions(QStringList{extension} + otherExtensions)
    {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setDefaultSuffix(extension);
    }

    // The path as it stands when its extension is one of these (in any case), else with
    // the first one added.
    static QString WithExtension(const QString& path, const QStringList& extensions)
    {
        if (extensions.isEmpty() || extensions.front().isEmpty())
            return path;
        if (const QString suffix = QFileInfo(path).suffix();
            !suffix.isEmpty() && extensions.contains(suffix, Qt::CaseInsensitive))
            return path;
        return path.endsWith('.') ? path + extensions.front() : path + '.' + extensions.front();
    }
    static QString WithExtension(const QString& path, const QString& extension)
    {
        return WithExtension(path, QStringList{extension});
    }

    // The chosen file with the extension; empty when none was chosen.
    QString chosenPath() const
    {
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : WithExtension(files.front(), mExtensions);
    }

    void accept() override
    {
        // Qt's own panel takes the name from its field: the field gets the name with the
        // extension, unless it names a folder, which the panel opens.
        if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QStringList files = selectedFiles();
            if (files.size() == 1 && !QFileInfo(files.front()).isDir()) {
                const QString wanted = WithExtension(files.front(), mExtensions);
                if (wanted != files.front()) {
                    // Goes to its folder and leaves no file of the list selected.
                    selectFile(wanted);
                    field->setText(QFileInfo(wanted).fileName());
                }
            }
        }
        QFileDialog::accept();
    }

private:
    QStringList mExtensions; // the one a name gets first
};
