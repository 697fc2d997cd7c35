#include "app/config/QNBFilePanelChooser.h"

#include <QFileDialog>
#include <QStringList>

#include "app/services/FileDialogFolders.h"
#include "app/services/OneTypeSavePanel.h"

namespace {

QNBFilePanelChooser* gInstalledChooser = nullptr;

// Runs the dialog as a sheet: open() makes it modal to its window and returns at once; the
// completion runs when the user answers, with the path `chosen` gives, and the dialog then
// goes.
void RunSheet(QFileDialog* dialog, const std::string& prompt, const QStringList& patterns,
              std::function<QString()> chosen, QNBFilePanelChooser::Completion completion)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    dialog->setNameFilter(patterns.join(' '));
    QObject::connect(dialog, &QFileDialog::finished, dialog,
                     [chosen = std::move(chosen), completion = std::move(completion)](int result) {
                         const QString path = chosen();
                         if (result == QDialog::Accepted && !path.isEmpty())
                             completion(QNBFilePanelChooser::kOK, path.toStdString());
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
    if (!extensions.empty())
        FileDialogFolders::Keep(*dialog, QString::fromStdString(extensions.front()));
    QStringList patterns;
    for (const std::string& extension : extensions)
        patterns << "*." + QString::fromStdString(extension);
    RunSheet(dialog, prompt, patterns, [dialog] { return dialog->selectedFiles().value(0); }, std::move(completion));
}

void QNBFileDialogPanelChooser::BeginSaveSheet(QWidget* window, const std::string& prompt,
                                               const std::string& extension, Completion completion)
{
    auto* dialog = new OneTypeSavePanel(window, QString::fromStdString(extension));
    FileDialogFolders::Keep(*dialog, QString::fromStdString(extension));
    RunSheet(dialog, prompt, {"*." + QString::fromStdString(extension)}, [dialog] { return dialog->chosenPath(); },
             std::move(completion));
}
