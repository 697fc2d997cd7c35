#pragma once

#include <QFileDialog>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "media/QNBSetDiskPropertiesController.h"

class IMachineDocument;
class QCheckBox;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;

// The open panel that sets the DOS volume number and the write protection of disk images
// that no open machine holds. Its accessory (a write-protection check box, the volume
// field and its warning) follows the selection; QNBSetDiskPropertiesController decides
// what they show and applies what the user confirmed.
class QNBDiskPropertiesPanel : public QFileDialog {
    Q_OBJECT
public:
    using OpenDocuments = std::function<std::vector<std::shared_ptr<IMachineDocument>>()>;

    // The application's command: the panel over the disks the open documents hold, run
    // while the application's inModalPanel is set.
    static void Run(const OpenDocuments& openDocuments, QWidget* parent = nullptr);

    QNBDiskPropertiesPanel(std::set<std::string> mountedVolumePaths, QWidget* parent = nullptr);

    // Runs the panel modally and applies the settings to the chosen files; false when the
    // user cancelled.
    bool doIt();
    // The alert's text for the changes the host refused.
    static std::string RefusalText(const std::vector<QNBSetDiskPropertiesController::Refusal>& refusals);

    QCheckBox* writeProtectedButton() const { return mWriteProtectedButton; }
    QLineEdit* volumeNumberField() const { return mVolumeNumberField; }
    QLabel* warningText() const { return mWarningText; }
    QWidget* accessoryView() const { return mAccessoryView; }

protected:
    // Set applies the settings before the panel closes. When the host refused any of them,
    // an alert names each with its reason and the panel stays, showing the files as they
    // now are, so that the user can change the choice or cancel.
    void done(int result) override;

private:
    // The chosen regular files that no machine holds.
    std::vector<std::string> chosenPaths() const;
    // Sets the accessory from the chosen files when they are others than it shows. The
    // panel's signals fire again for the same selection whenever its folder's model
    // refreshes (a file written into the folder is enough): what the user typed stays.
    void enableDisable();
    // Sets the accessory from these files, as they are now.
    void showFiles(std::vector<std::string> paths);
    void controlTextDidChange();
    void showHideWarning();

    QNBSetDiskPropertiesController mController;
    // The files the accessory was last set from; none before the first time.
    std::optional<std::vector<std::string>> mShownPaths;
    QSortFilterProxyModel* mProxy;
    QWidget* mAccessoryView;
    QCheckBox* mWriteProtectedButton;
    QLineEdit* mVolumeNumberField;
    QLabel* mWarningText;
};
