#pragma once

#include <QDialog>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>

#include "app/config/QNBConfigDataSource.h"
#include "app/config/QNBConfigRestartCounter.h"
#include "app/config/QNBConfigUIProtocol.h"

class QLabel;
class QNBConfigOutlineModel;
class QNBConfiguration;
class QPushButton;
class QTreeView;
namespace Ui {
class Configuration;
}

// What the sheet hands back when the user confirms: the edited configuration, which the
// receiver copies (it is the sheet's and goes away with it), and whether the machine must
// be rebuilt for it (else its settings apply to the running machine). The machine
// document receives it as its newConfiguration(configuration, mustRestart).
using QNBConfigurationHandOff = std::function<void(const QNBConfiguration& configuration, bool mustRestart)>;

// The configuration sheet: an outline of the machine on the left, the selected item's
// editor on the right, over a private copy of a configuration. It never touches the
// running machine; OK hands the copy back, Cancel hands nothing back. While the user
// edits it counts the edits that need a rebuilt machine and says so. Main thread only.
class QNBConfigurationPanelController : public QDialog {
    Q_OBJECT

public:
    // A sheet over a copy of the configuration.
    explicit QNBConfigurationPanelController(const QNBConfiguration& configuration);
    static QNBConfigurationPanelController* configurationPanelController(const QNBConfiguration& configuration);
    ~QNBConfigurationPanelController() override;

    // Opens the sheet window-modally over the window (open(), so the caller goes on at
    // once). handOff is called once if the user confirms; the sheet deletes itself after
    // it has ended either way. The document is kept weakly for the editors that read the
    // running machine's configuration.
    void DoIt(QWidget* window, QNBConfigurationHandOff handOff, QObject* document = nullptr);
    void OnSave();
    void OnCancel();

    // An edit that needs a rebuilt machine, or one taken back.
    void incrementRestartNeeded();
    void decrementRestartNeeded();
    // The choice rule of QNBConfigRestartCounter, reported to this sheet.
    template <typename T>
    void applyChoiceRule(const T& lastShown, const T& chosen, const T& configured)
    {
        if (const int step = QNBConfigRestartCounter::ChoiceRuleStep(lastShown, chosen, configured)) {
            mRestartNeeded.apply(step);
            showRestartState();
        }
    }
    int restartNeeded() const { return mRestartNeeded.count(); }

    // The item being edited takes over the given item's contents; its editor stays.
    void replaceCurrentOutlineItem(std::unique_ptr<QNBConfigurableItem> item);

    QObject* document() const { return mDocument; }
    // The machine document's name for the user, which editors name things after (the
    // serial connection's proposed folder of pipes); empty for a sheet without a document.
    void setDocumentName(std::string name) { mDocumentName = std::move(name); }
    const std::string& documentName() const { return mDocumentName; }
    QNBConfigDataSource& configDataSource() { return mConfigDataSource; }
    QNBConfiguration& editConfiguration() { return *mEditConfiguration; }
    QNBConfigUIProtocol* currentEditor() const { return mCurrentController.get(); }
    QNBConfigurableItem* currentEditedItem() const { return mCurrentEditedItem; }
    QTreeView* outline() const;
    QWidget* editPane() const;
    QLabel* restartWarning() const;
    QPushButton* okButton() const;
    QPushButton* cancelButton() const;
    // Selects the item in the outline, as a click on its row does.
    void selectItem(const QNBConfigurableItem* item);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidLoad();
    void fitScreenOf(const QWidget* window);
    // Once the sheet shows in its own frame: a frame that leaves the screen's free area is
    // made smaller and moved into it.
    void keepFrameInFreeArea();
    void outlineViewSelectionDidChange();
    void CreateConfigSubPanel(QNBConfigurableItem* item);
    void removeCurrentEditor();
    void showRestartState();
    void sheetDidEnd(int returnCode);

    std::unique_ptr<Ui::Configuration> mUi;
    std::unique_ptr<QNBConfiguration> mEditConfiguration;
    QNBConfigDataSource mConfigDataSource;
    std::unique_ptr<QNBConfigOutlineModel> mOutlineModel;
    std::unique_ptr<QNBConfigUIProtocol> mCurrentController;
    QNBConfigurableItem* mCurrentEditedItem = nullptr;
    QNBConfigRestartCounter mRestartNeeded;
    QNBConfigurationHandOff mHandOff;
    QPointer<QObject> mDocument;
    std::string mDocumentName;
    bool mSwitchingEditors = false;
};
