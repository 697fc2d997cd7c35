#pragma once

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QString>
#include <QStringList>

// A save panel whose files are of one type. As the desktop's save panels with one allowed
// type do, a name given without the type's extension, or with another one, gets it added
// ("pic1" and "pic1.png" become "pic1.tiff" and "pic1.png.tiff"): what is written under a
// name is what its extension says. Qt's own panel adds it before it asks whether to
// replace a file of that name; the desktop's panel answers without asking us, and
// chosenPath() adds it to that answer. Header only, so that the printers' library shares
// it. Main thread only.
class OneTypeSavePanel : public QFileDialog {
public:
    // extension: without its dot.
    OneTypeSavePanel(QWidget* parent, const QString& extension) : QFileDialog(parent), mExtension(extension)
    {
        setAcceptMode(QFileDialog::AcceptSave);
        setFileMode(QFileDialog::AnyFile);
        setDefaultSuffix(extension);
    }

    // The path as it stands when its extension is this one (in any case), else with this
    // one added.
    static QString WithExtension(const QString& path, const QString& extension)
    {
        if (extension.isEmpty() || QFileInfo(path).suffix().compare(extension, Qt::CaseInsensitive) == 0)
            return path;
        return path.endsWith('.') ? path + extension : path + '.' + extension;
    }

    // The chosen file with the extension; empty when none was chosen.
    QString chosenPath() const
    {
        const QStringList files = selectedFiles();
        return files.isEmpty() ? QString() : WithExtension(files.front(), mExtension);
    }

    void accept() override
    {
        // Qt's own panel takes the name from its field: the field gets the name with the
        // extension, unless it names a folder, which the panel opens.
        if (auto* field = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))) {
            const QStringList files = selectedFiles();
            if (files.size() == 1 && !QFileInfo(files.front()).isDir()) {
                const QString wanted = WithExtension(files.front(), mExtension);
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
    QString mExtension;
};
