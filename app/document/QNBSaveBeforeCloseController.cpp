#include "app/document/QNBSaveBeforeCloseController.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QVBoxLayout>

#include "app/alerts/WidgetAlertPresenter.h"
#include "app/document/QNBDocument.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"

QNBSaveBeforeCloseController* QNBSaveBeforeCloseController::saveBeforeCloseController(bool canSaveConfiguration,
                                                                                       int dontSaveVariant,
                                                                                       CloseReply reply,
                                                                                       const std::string& whyNoState)
{
    return new QNBSaveBeforeCloseController(canSaveConfiguration, dontSaveVariant, std::move(reply), whyNoState);
}

QNBSaveBeforeCloseController::QNBSaveBeforeCloseController(bool canSaveConfiguration, int dontSaveVariant,
                                                           CloseReply reply, const std::string& whyNoState)
    : mCanSaveCfg(canSaveConfiguration), mDontSaveVariant(dontSaveVariant), mShouldCloseReply(std::move(reply))
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(this);
    mExplanation = new QLabel(this);
    mExplanation->setWordWrap(true);
    layout->addWidget(mExplanation);

    mSaveChoiceGroup = new QButtonGroup(this);
    const char* titles[] = {TEXT_KEY("SaveStateAndConfig"), TEXT_KEY("SaveConfigOnly"), TEXT_KEY("DontSave")};
    for (int choice = kSaveStateAndConfiguration; choice <= kDontSave; ++choice) {
        auto* cell = new QRadioButton(QString::fromStdString(LocalizedText(titles[choice])), this);
        mSaveChoiceGroup->addButton(cell, choice);
        layout->addWidget(cell);
        // A save that would only fail is not offered: the user reads why, under the choice.
        if (choice == kSaveStateAndConfiguration && !whyNoState.empty()) {
            cell->setEnabled(false);
            const QString why =
                QString::fromStdString(Format(LocalizedFormat("SaveStateNotPossibleText"), whyNoState));
            cell->setToolTip(why);
            mWhyNoState = new QLabel(why, this);
            mWhyNoState->setWordWrap(true);
            mWhyNoState->setTextFormat(Qt::PlainText);
            mWhyNoState->setIndent(cell->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
                                   cell->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing));
            layout->addWidget(mWhyNoState);
        }
    }
    mSaveChoiceGroup->button(kSaveConfigurationOnly)->setEnabled(mCanSaveCfg);
    mSaveChoiceGroup->button(!whyNoState.empty() ? (mCanSaveCfg ? kSaveConfigurationOnly : kDontSave)
                                                 : kSaveStateAndConfiguration)
        ->setChecked(true);
    if (mDontSaveVariant == 1)
        mSaveChoiceGroup->button(kDontSave)->setText(QString::fromStdString(LocalizedText("DontSaveAndKeep")));
    else if (mDontSaveVariant == 2)
        mSaveChoiceGroup->button(kDontSave)->setText(QString::fromStdString(LocalizedText("DontSaveAndDiscard")));

    auto* buttons = new QDialogButtonBox(this);
    mOKButton = buttons->addButton(QString::fromStdString(LocalizedText("OKButtonText")), QDialogButtonBox::AcceptRole);
    mCancelButton =
        buttons->addButton(QString::fromStdString(LocalizedText("CancelButtonText")), QDialogButtonBox::RejectRole);
    static_cast<QPushButton*>(mOKButton)->setDefault(true);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, &QNBSaveBeforeCloseController::sheetDidEndWithReturnCode);
}

void QNBSaveBeforeCloseController::doItForMainWindow(QWidget* mainWindow, std::weak_ptr<QNBDocument> document)
{
    if (std::shared_ptr<QNBDocument> asking = document.lock())
        mExplanation->setText(QString::fromStdString(
            Format(LocalizedFormat("SaveBeforeCloseText"), ShownName(asking->displayName()))));
    if (mainWindow)
        setWindowTitle(mainWindow->windowTitle());
    myDocument = std::move(document);
    // Its window first: quitting asks the machines one by one, the one in front maybe last.
    BringWindowForward(mainWindow);
    setParent(mainWindow, Qt::Sheet);
    setWindowModality(Qt::WindowModal);
    open();
}

void QNBSaveBeforeCloseController::sheetDidEndWithReturnCode(int code)
{
    std::shared_ptr<QNBDocument> document = myDocument.lock();
    if (!document)
        return;
    if (code != QDialog::Accepted) {
        document->saveStateWasCancelled(mShouldCloseReply);
        return;
    }
    const int choice = mSaveChoiceGroup->checkedId();
    if (choice == kDontSave)
        document->dontSaveAndInvoke(mDontSaveVariant, mShouldCloseReply);
    else
        document->saveWithState(choice == kSaveStateAndConfiguration, mShouldCloseReply);
}
