#pragma once

#include <QDialog>

#include <functional>
#include <memory>
#include <string>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QNBDocument;

// The question before a machine window closes, as a sheet on the window: save the
// configuration and the machine's state, save the configuration only, or do not save.
// The answer goes to the document; the sheet deletes itself once it is answered.
class QNBSaveBeforeCloseController : public QDialog {
    Q_OBJECT

public:
    // The choices' ids in the group.
    enum Choice { kSaveStateAndConfiguration = 0, kSaveConfigurationOnly = 1, kDontSave = 2 };

    using CloseReply = std::function<void(bool shouldClose)>;

    // canSaveConfiguration: the configuration-only choice is offered. dontSaveVariant:
    // 0 the file holds no machine state, 1 one that still matches the disks (not saving
    // keeps it), 2 one that no longer does (not saving drops it). whyNoState: why the
    // machine state cannot be saved now, in words; its choice is then offered greyed with
    // that reason beneath it, and the choice first selected is one that can be made.
    static QNBSaveBeforeCloseController* saveBeforeCloseController(bool canSaveConfiguration, int dontSaveVariant,
                                                                   CloseReply reply,
                                                                   const std::string& whyNoState = {});
    // Shows the sheet on the window, naming the document (several may ask at once, when
    // the application quits); the answer goes to the document.
    void doItForMainWindow(QWidget* mainWindow, std::weak_ptr<QNBDocument> document);

    QButtonGroup* saveChoiceGroup() const { return mSaveChoiceGroup; }
    QAbstractButton* okButton() const { return mOKButton; }
    // The words beneath the state's choice when it cannot be made; null when it can.
    QLabel* whyNoStateLabel() const { return mWhyNoState; }
    QAbstractButton* cancelButton() const { return mCancelButton; }

private:
    QNBSaveBeforeCloseController(bool canSaveConfiguration, int dontSaveVariant, CloseReply reply,
                                 const std::string& whyNoState);
    void sheetDidEndWithReturnCode(int code);

    bool mCanSaveCfg;
    int mDontSaveVariant;
    CloseReply mShouldCloseReply;
    std::weak_ptr<QNBDocument> myDocument;
    QLabel* mExplanation = nullptr;
    QLabel* mWhyNoState = nullptr;
    QButtonGroup* mSaveChoiceGroup = nullptr;
    QAbstractButton* mOKButton = nullptr;
    QAbstractButton* mCancelButton = nullptr;
};
