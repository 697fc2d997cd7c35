#include "app/config/QNBConfigFileChooser.h"

#include <QFileDialog>
#include <QStringList>

#include "app/services/FileDialogFolders.h"

std::optional<std::string> QNBConfigFileDialogChooser::ChooseFile(QWidget* parent, const std::string& prompt,
                                                                  const std::vector<std::string>& extensions)
{
    QStringList patterns;
    for (const std::string& extension : extensions)
        patterns << "*." + QString::fromStdString(extension);
    QFileDialog dialog(parent);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    // "rom" and "ROM" are two patterns: a filter matches case-sensitively on Linux.
    dialog.setNameFilter(patterns.join(' '));
    if (!extensions.empty())
        FileDialogFolders::Keep(dialog, QString::fromStdString(extensions.front()));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}
