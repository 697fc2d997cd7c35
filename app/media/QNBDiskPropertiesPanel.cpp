#include "app/media/QNBDiskPropertiesPanel.h"

#include <QCheckBox>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>
#include <map>

#include "app/services/ApplicationState.h"
#include "app/services/FileDialogFolders.h"
#include "platform/Alerts.h"
#include "platform/DiskTypes.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"

namespace {

using CheckState = QNBSetDiskPropertiesController::CheckState;

constexpr int kVolumeFieldWidth = 60;

// The panel's list: folders, and the files the disk types know. A disk that a machine
// holds stays in the list, greyed, so the user sees why it cannot be chosen.
class DiskImageFilter : public QSortFilterProxyModel {
public:
    DiskImageFilter(const QNBSetDiskPropertiesController& controller, QObject* parent)
        : QSortFilterProxyModel(parent), mController(controller)
    {
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags flags = QSortFilterProxyModel::flags(index);
        const QFileSystemModel* files = Files();
        QModelIndex source = mapToSource(index);
        if (files && source.isValid() && !files->isDir(source) && !Choosable(files->filePath(source)))
            flags &= ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        return flags;
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QFileSystemModel* files = Files();
        if (!files)
            return true;
        QModelIndex index = files->index(row, 0, parent);
        return files->isDir(index) ||
               !DiskTypes::TypeForPath(files->filePath(index).toStdString(), files->size(index)).empty();
    }

private:
    const QFileSystemModel* Files() const { return qobject_cast<const QFileSystemModel*>(sourceModel()); }

    // Views ask for flags at every paint; the answer resolves links, so it is kept.
    bool Choosable(const QString& path) const
    {
        auto found = mChoosable.find(path);
        if (found == mChoosable.end())
            found = mChoosable.emplace(path, mController.shouldEnableURL(path.toStdString())).first;
        return found->second;
    }

    const QNBSetDiskPropertiesController& mController;
    mutable std::map<QString, bool> mChoosable;
};

Qt::CheckState QtCheckState(CheckState state)
{
    switch (state) {
    case CheckState::kOn:
        return Qt::Checked;
    case CheckState::kMixed:
        return Qt::PartiallyChecked;
    case CheckState::kOff:
        break;
    }
    return Qt::Unchecked;
}

CheckState ControllerCheckState(Qt::CheckState state)
{
    switch (state) {
    case Qt::Checked:
        return CheckState::kOn;
    case Qt::PartiallyChecked:
        return CheckState::kMixed;
    case Qt::Unchecked:
        break;
    }
    return CheckState::kOff;
}

} // namespace

void QNBDiskPropertiesPanel::Run(const OpenDocuments& openDocuments, QWidget* parent)
{
    ModalPanelScope modal;
    std::vector<std::shared_ptr<IMachineDocument>> documents;
    if (openDocuments)
        documents = openDocuments();
    QNBDiskPropertiesPanel panel(QNBSetDiskPropertiesController::allMountedVolumePaths(documents), parent);
    panel.doIt();
}

QNBDiskPropertiesPanel::QNBDiskPropertiesPanel(std::set<std::string> mountedVolumePaths, QWidget* parent)
    : QFileDialog(parent),
      mController(std::move(mountedVolumePaths)),
      mProxy(new DiskImageFilter(mController, this)),
      mAccessoryView(new QWidget(this)),
      mWriteProtectedButton(new QCheckBox(mAccessoryView)),
      mVolumeNumberField(new QLineEdit(mAccessoryView)),
      mWarningText(new QLabel(mAccessoryView))
{
    setObjectName("SetDiskProperties");
    // Our own panel: the platform's cannot take the accessory or grey single files.
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFiles);
    setAcceptMode(QFileDialog::AcceptOpen);
    setWindowTitle(QString::fromStdString(LocalizedText("SetDiskPropertiesTitle")));
    setLabelText(QFileDialog::Accept, QString::fromStdString(LocalizedText("SetDiskPropertiesPrompt")));
    // The list filters itself (DiskImageFilter); the type menu only names what it shows.
    setOption(QFileDialog::HideNameFilterDetails);
    setNameFilter(QString::fromStdString(LocalizedText("DiskImagesFilter")) + " (*)");
    setProxyModel(mProxy);
    FileDialogFolders::Keep(*this, "diskette");

    mWriteProtectedButton->setText(QString::fromStdString(LocalizedText("DiskPropertiesWriteProtected")));
    mVolumeNumberField->setFixedWidth(kVolumeFieldWidth);
    mWarningText->setText(QString::fromStdString(LocalizedText("DiskPropertiesVolumeWarning")));
    mWarningText->setWordWrap(true);
    QSizePolicy keepPlace = mWarningText->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    mWarningText->setSizePolicy(keepPlace);

    auto* volumeRow = new QHBoxLayout;
    volumeRow->addWidget(new QLabel(QString::fromStdString(LocalizedText("DiskPropertiesVolumeNumber")), mAccessoryView));
    volumeRow->addWidget(mVolumeNumberField);
    volumeRow->addWidget(mWarningText, 1);
    auto* accessory = new QVBoxLayout(mAccessoryView);
    accessory->setContentsMargins(0, 6, 0, 0);
    accessory->addWidget(mWriteProtectedButton);
    accessory->addLayout(volumeRow);
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(mAccessoryView, grid->rowCount(), 0, 1, grid->columnCount());

    connect(mVolumeNumberField, &QLineEdit::textEdited, this, &QNBDiskPropertiesPanel::controlTextDidChange);
    // The selection reaches us after the panel has taken it in (queued): the list view's
    // selection, and the file name field the panel fills from it or the user types into.
    if (auto* list = findChild<QListView*>("listView"); list && list->selectionModel())
        connect(list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                &QNBDiskPropertiesPanel::enableDisable, Qt::QueuedConnection);
    if (auto* name = findChild<QLineEdit*>("fileNameEdit"))
        connect(name, &QLineEdit::textChanged, this, &QNBDiskPropertiesPanel::enableDisable, Qt::QueuedConnection);
    connect(this, &QFileDialog::currentChanged, this, &QNBDiskPropertiesPanel::enableDisable, Qt::QueuedConnection);
    connect(this, &QFileDialog::directoryEntered, this, &QNBDiskPropertiesPanel::enableDisable, Qt::QueuedConnection);
}

bool QNBDiskPropertiesPanel::doIt()
{
    enableDisable();
    return exec() == QDialog::Accepted;
}

void QNBDiskPropertiesPanel::done(int result)
{
    if (result == QDialog::Accepted) {
        const std::vector<QNBSetDiskPropertiesController::Refusal> refusals = mController.Apply(
            chosenPaths(), mVolumeNumberField->text().toStdString(),
            ControllerCheckState(mWriteProtectedButton->checkState()));
        if (!refusals.empty()) {
            RunCriticalAlert(std::nullopt, "%@", std::nullopt, std::nullopt, RefusalText(refusals));
            showFiles(chosenPaths());
            return;
        }
    }
    QFileDialog::done(result);
}

std::string QNBDiskPropertiesPanel::RefusalText(const std::vector<QNBSetDiskPropertiesController::Refusal>& refusals)
{
    using Change = QNBSetDiskPropertiesController::Refusal::Change;
    std::string lines;
    for (const QNBSetDiskPropertiesController::Refusal& refusal : refusals) {
        const std::string reason = LocalizedFileErrorText(refusal.error);
        // The images were chosen in the folder the panel still shows: their names say which.
        const std::string name = std::filesystem::path(refusal.path).filename().string();
        std::string line;
        switch (refusal.change) {
        case Change::kVolumeNumber:
            line = Format(LocalizedFormat("DiskPropertiesVolumeRefused"), name, refusal.volume, reason);
            break;
        case Change::kWriteProtect:
            line = Format(LocalizedFormat("DiskPropertiesProtectRefused"), name, reason);
            break;
        case Change::kWriteEnable:
            line = Format(LocalizedFormat("DiskPropertiesEnableRefused"), name, reason);
            break;
        }
        lines += (lines.empty() ? "" : "\n") + line;
    }
    return Format(LocalizedFormat("DiskPropertiesRefused"), lines);
}

std::vector<std::string> QNBDiskPropertiesPanel::chosenPaths() const
{
    std::vector<std::string> paths;
    for (const QString& file : selectedFiles()) {
        std::string path = file.toStdString();
        std::error_code error;
        if (std::filesystem::is_regular_file(path, error) && mController.shouldEnableURL(path))
            paths.push_back(path);
    }
    return paths;
}

void QNBDiskPropertiesPanel::enableDisable()
{
    std::vector<std::string> paths = chosenPaths();
    if (paths != mShownPaths)
        showFiles(std::move(paths));
}

void QNBDiskPropertiesPanel::showFiles(std::vector<std::string> paths)
{
    QNBSetDiskPropertiesController::AccessoryState state = mController.enableDisable(paths);
    mShownPaths = std::move(paths);
    mWriteProtectedButton->setEnabled(state.writeProtectedEnabled);
    mWriteProtectedButton->setTristate(state.mixedAllowed);
    mWriteProtectedButton->setCheckState(QtCheckState(state.writeProtected));
    mVolumeNumberField->setEnabled(state.volumeEnabled);
    mVolumeNumberField->setText(QString::fromStdString(state.volumeText));
    showHideWarning();
}

void QNBDiskPropertiesPanel::controlTextDidChange()
{
    QString text = mVolumeNumberField->text();
    std::optional<size_t> insertion;
    if (!mVolumeNumberField->hasSelectedText())
        insertion = text.left(mVolumeNumberField->cursorPosition()).toStdString().size();
    bool changed = false;
    std::string shown = QNBSetDiskPropertiesController::controlTextDidChange(text.toStdString(), insertion, changed);
    if (changed) {
        int cursor = mVolumeNumberField->cursorPosition();
        QString newText = QString::fromStdString(shown);
        mVolumeNumberField->setText(newText);
        mVolumeNumberField->setCursorPosition(std::min<int>(cursor, int(newText.size())));
    }
    showHideWarning();
}

void QNBDiskPropertiesPanel::showHideWarning()
{
    mWarningText->setVisible(QNBSetDiskPropertiesController::showHideWarning(mVolumeNumberField->text().toStdString()));
}
