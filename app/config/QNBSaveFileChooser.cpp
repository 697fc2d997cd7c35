#include "app/config/QNBSaveFileChooser.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QStringList>

#include "app/services/FileDialogFolders.h"

std::optional<std::string> QNBSaveFileDialogChooser::ChooseSaveFile(QWidget* parent, const std::string& title,
                                                                    const std::string& prompt,
                                                                    const std::vector<std::string>& extensions,
                                                                    QWidget* accessory)
{
    QFileDialog dialog(parent, QString::fromStdString(title));
    // The platform's own dialogs take no extra widgets.
    if (accessory)
        dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::WindowModal);
    if (!prompt.empty())
        dialog.setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    QStringList filters;
    for (const std::string& extension : extensions)
        filters << "*." + QString::fromStdString(extension);
    if (!filters.isEmpty()) {
        dialog.setNameFilters({filters.join(' '), QStringLiteral("*")});
        dialog.setDefaultSuffix(QString::fromStdString(extensions.front()));
        FileDialogFolders::Keep(dialog, QString::fromStdString(extensions.front()));
    }
    auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
    if (accessory && grid)
        grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
    const bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
    // The accessory goes back to the caller before the dialog deletes its children.
    if (accessory && grid) {
        grid->removeWidget(accessory);
        accessory->setParent(nullptr);
    }
    if (!chosen)
        return std::nullopt;
    return dialog.selectedFiles().front().toStdString();
}
