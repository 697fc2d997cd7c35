#pragma once

#include <QDialog>

#include <functional>
#include <memory>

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
    // keeps it), 2 one that no longer does (not saving drops it).
    static QNBSaveBeforeCloseController* saveBeforeCloseController(bool canSaveConfiguration, int dontSaveVariant,
                                                                   CloseReply reply);
    // Shows the sheet on the window, naming the document (several may ask at once, when
    // the application quits); the answer goes to the document.
    void doItForMainWindow(QWidget* mainWindow, std::weak_ptr<QNBDocument> document);

    QButtonGroup* saveChoiceGroup() const { return mSaveChoiceGroup; }
    QAbstractButton* okButton() const { return mOKButton; }
    QAbstractButton* cancelButton() const { return mCancelButton; }

private:
    QNBSaveBeforeCloseController(bool canSaveConfiguration, int dontSaveVariant, CloseReply reply);
    void sheetDidEndWithReturnCode(int code);

    bool mCanSaveCfg;
    int mDontSaveVariant;
    CloseReply mShouldCloseReply;
    std::weak_ptr<QNBDocument> myDocument;
    QLabel* mExplanation = nullptr;
    QButtonGroup* mSaveChoiceGroup = nullptr;
    QAbstractButton* mOKButton = nullptr;
    QAbstractButton* mCancelButton = nullptr;
};
