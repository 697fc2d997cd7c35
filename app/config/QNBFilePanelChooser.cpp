#include "app/config/QNBFilePanelChooser.h"

#include <QFileDialog>
#include <QStringList>

namespace {

QNBFilePanelChooser* gInstalledChooser = nullptr;

// Runs the dialog as a sheet: open() makes it modal to its window and returns at once; the
// completion runs when the user answers, and the dialog then goes.
void RunSheet(QFileDialog* dialog, const std::string& prompt, const QStringList& patterns,
              QNBFilePanelChooser::Completion completion)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog->setNameFilter(patterns.join(' '));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, completion = std::move(completion)](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            completion(QNBFilePanelChooser::kOK, files.front().toStdString());
        else
            completion(QNBFilePanelChooser::kCancel, std::string());
    });
    dialog->open();
}

} // namespace

QNBFilePanelChooser& QNBFilePanelChooser::Current()
{
    static QNBFileDialogPanelChooser dialogs;
    return gInstalledChooser ? *gInstalledChooser : dialogs;
}

void QNBFilePanelChooser::Install(QNBFilePanelChooser* chooser)
{
    gInstalledChooser = chooser;
}

void QNBFileDialogPanelChooser::BeginOpenSheet(QWidget* window, const std::string& prompt,
                                               const std::vector<std::string>& extensions, Completion completion)
{
    auto* dialog = new QFileDialog(window);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    QStringList patterns;
    for (const std::string& extension : extensions)
        patterns << "*." + QString::fromStdString(extension);
    RunSheet(dialog, prompt, patterns, std::move(completion));
}

void QNBFileDialogPanelChooser::BeginSaveSheet(QWidget* window, const std::string& prompt,
                                               const std::string& extension, Completion completion)
{
    auto* dialog = new QFileDialog(window);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QString::fromStdString(extension));
    RunSheet(dialog, prompt, {"*." + QString::fromStdString(extension)}, std::move(completion));
}
