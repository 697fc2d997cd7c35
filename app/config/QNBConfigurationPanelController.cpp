#include "app/config/QNBConfigurationPanelController.h"

#include <QItemSelectionModel>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "app/config/QNBConfigEditorRegistry.h"
#include "app/config/QNBConfigOutlineModel.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/services/FreeArea.h"
#include "cards/AIICardType.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "ui_QNBConfigurationPanelController.h"

namespace {

// The sheet's return codes.
constexpr int kSheetOK = 1;

void PlayLidSound(const char* sound)
{
    IApplicationServices& services = ApplicationServices::Current();
    if (services.BoolDefault("LidSound"))
        services.PlaySound(sound);
}

} // namespace

QNBConfigurationPanelController::QNBConfigurationPanelController(const QNBConfiguration& configuration)
    : mUi(std::make_unique<Ui::Configuration>()),
      mEditConfiguration(std::make_unique<QNBConfiguration>(configuration))
{
    mUi->setupUi(this);
    mUi->mCancelButton->setText(QString::fromStdString(LocalizedText("CancelButtonText")));
    mOutlineModel = std::make_unique<QNBConfigOutlineModel>(mConfigDataSource);
    mUi->mConfigOutline->setModel(mOutlineModel.get());
    connect(mUi->mConfigOutline->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { outlineViewSelectionDidChange(); });
    connect(mUi->mOKButton, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(mUi->mCancelButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(this, &QDialog::finished, this, [this](int result) { sheetDidEnd(result); });
    showRestartState();
}

QNBConfigurationPanelController* QNBConfigurationPanelController::configurationPanelController(
    const QNBConfiguration& configuration)
{
    return new QNBConfigurationPanelController(configuration);
}

QNBConfigurationPanelController::~QNBConfigurationPanelController()
{
    // The editor's view leaves the pane before the pane goes, and the outline lets go of
    // the model before the tree it shows goes.
    removeCurrentEditor();
    mUi->mConfigOutline->setModel(nullptr);
}

void QNBConfigurationPanelController::DoIt(QWidget* window, QNBConfigurationHandOff handOff, QObject* document)
{
    mHandOff = std::move(handOff);
    mDocument = document;
    if (window)
        setParent(window, windowFlags());
    setWindowModality(Qt::WindowModal);
    windowDidLoad();
    fitScreenOf(window);
    open();
}

void QNBConfigurationPanelController::fitScreenOf(const QWidget* window)
{
    // The form's size where the screen has room for it; on a smaller screen (800 x 600) the
    // screen's free area less the frame that the window manager puts around the window, so
    // that OK and Cancel stay on the screen. The outline gives way before the editor's pane;
    // the layout keeps both at what they need.
    const QWidget* topLevel = window ? window->window() : nullptr;
    const QScreen* screen = topLevel ? topLevel->screen() : this->screen();
    if (!screen)
        return;
    const QMargins frame = topLevel ? FrameMargins(*topLevel) : QMargins();
    resize(size().boundedTo(screen->availableGeometry().marginsRemoved(frame).size()));
}

void QNBConfigurationPanelController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The window manager's frame is known once the sheet is on the screen.
    if (QWindow* handle = windowHandle())
        handle->installEventFilter(this);
}

bool QNBConfigurationPanelController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == windowHandle() && event->type() == QEvent::Expose && windowHandle()->isExposed()) {
        watched->removeEventFilter(this);
        keepFrameInFreeArea();
    }
    return QDialog::eventFilter(watched, event);
}

void QNBConfigurationPanelController::keepFrameInFreeArea()
{
    // The size taken before the sheet showed counted the machine window's frame, which a
    // window manager on a busy host may not have reported yet for a window just opened:
    // the sheet's own frame decides now.
    const QRect frame = frameGeometry();
    const QMargins margins = FrameMargins(*this);
    const QRect area = screen()->availableGeometry();
    if (area.contains(frame))
        return;
    const QSize fitted = size().boundedTo(area.marginsRemoved(margins).size());
    const QPoint corner = FrameCornerWithin(QRect(frame.topLeft(), fitted.grownBy(margins)), area);
    setGeometry(QRect(corner + QPoint(margins.left(), margins.top()), fitted));
}

void QNBConfigurationPanelController::windowDidLoad()
{
    PlayLidSound("PopOff2.aiff");
    mOutlineModel->setConfiguration(mEditConfiguration.get());
    mUi->mRestartWarning->setText(QString());
    mUi->mConfigOutline->setFocus();
    const QModelIndex root = mOutlineModel->index(0, 0);
    mUi->mConfigOutline->expand(root);
    mUi->mConfigOutline->selectionModel()->setCurrentIndex(root, QItemSelectionModel::ClearAndSelect);
}

void QNBConfigurationPanelController::OnSave() { done(kSheetOK); }

void QNBConfigurationPanelController::OnCancel() { done(0); }

void QNBConfigurationPanelController::incrementRestartNeeded()
{
    mRestartNeeded.increment();
    showRestartState();
}

void QNBConfigurationPanelController::decrementRestartNeeded()
{
    mRestartNeeded.decrement();
    showRestartState();
}

void QNBConfigurationPanelController::showRestartState()
{
    mUi->mRestartWarning->setText(QString::fromStdString(mRestartNeeded.warningText()));
    mUi->mOKButton->setText(QString::fromStdString(mRestartNeeded.okButtonTitle()));
}

void QNBConfigurationPanelController::replaceCurrentOutlineItem(std::unique_ptr<QNBConfigurableItem> item)
{
    if (!mCurrentEditedItem || !item)
        return;
    QTreeView* outline = mUi->mConfigOutline;
    const QModelIndex index = mOutlineModel->indexOfItem(mCurrentEditedItem);
    const bool expanded = outline->isExpanded(index);
    outline->collapse(index);
    mOutlineModel->setupItemWith(mCurrentEditedItem, std::move(item));
    if (expanded)
        outline->expand(index);
}

void QNBConfigurationPanelController::outlineViewSelectionDidChange()
{
    // Committing can rebuild the children of the item left behind; the selection changes
    // this causes are followed below, once the commit is over.
    if (mSwitchingEditors)
        return;
    mSwitchingEditors = true;
    if (mCurrentController) {
        std::unique_ptr<QNBConfigurableItem> replacement = mCurrentController->commitConfiguration();
        removeCurrentEditor();
        if (replacement && mCurrentEditedItem)
            mOutlineModel->setupItemWith(mCurrentEditedItem, std::move(replacement));
    }
    mCurrentEditedItem = nullptr;
    const QModelIndexList selected = mUi->mConfigOutline->selectionModel()->selectedRows();
    QNBConfigurableItem* item = selected.isEmpty() ? nullptr : QNBConfigOutlineModel::itemAt(selected.front());
    if (item && item->mUserInterface) {
        mCurrentEditedItem = item;
        CreateConfigSubPanel(item);
    }
    mSwitchingEditors = false;
}

void QNBConfigurationPanelController::CreateConfigSubPanel(QNBConfigurableItem* item)
{
    std::unique_ptr<QNBConfigUIProtocol> editor = QNBConfigEditorRegistry::Create(
        *item->mUserInterface, *mEditConfiguration, *this, item->mSlotNo, item->mConnection);
    if (!editor)
        return;
    if (QWidget* view = editor->contentView())
        mUi->mConfigEditView->layout()->addWidget(view);
    mCurrentController = std::move(editor);
}

void QNBConfigurationPanelController::removeCurrentEditor()
{
    if (!mCurrentController)
        return;
    if (QWidget* view = mCurrentController->contentView())
        mUi->mConfigEditView->layout()->removeWidget(view);
    mCurrentController.reset();
}

void QNBConfigurationPanelController::sheetDidEnd(int returnCode)
{
    IApplicationServices& services = ApplicationServices::Current();
    if (services.BoolDefault("LidSound")) {
        services.PlaySound("PopOn2.aiff");
        // The lid closes audibly before the machine reacts to the new configuration.
        QThread::msleep(250);
    }
    if (returnCode == kSheetOK) {
        if (mCurrentController)
            mCurrentController->commitConfiguration();
        // Without an 80-column card there is nothing but the built-in video to show.
        if (mEditConfiguration->FindSlotWithCardType(AIICard80Column) == -1)
            mEditConfiguration->SetBuiltInVideoPrimary(true);
        if (mHandOff)
            mHandOff(*mEditConfiguration, mRestartNeeded.restartNeeded());
    }
    deleteLater();
}

QTreeView* QNBConfigurationPanelController::outline() const { return mUi->mConfigOutline; }
QWidget* QNBConfigurationPanelController::editPane() const { return mUi->mConfigEditView; }
QLabel* QNBConfigurationPanelController::restartWarning() const { return mUi->mRestartWarning; }
QPushButton* QNBConfigurationPanelController::okButton() const { return mUi->mOKButton; }
QPushButton* QNBConfigurationPanelController::cancelButton() const { return mUi->mCancelButton; }

void QNBConfigurationPanelController::selectItem(const QNBConfigurableItem* item)
{
    mUi->mConfigOutline->selectionModel()->setCurrentIndex(mOutlineModel->indexOfItem(item),
                                                           QItemSelectionModel::ClearAndSelect);
}
