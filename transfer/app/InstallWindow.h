#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "transfer/DiskferryTexts.h"
#include "transfer/InstallAppleIIController.h"

class QComboBox;
class QProgressBar;
class QPushButton;

// The Install window: types the transfer program into the Apple II.
class InstallWindow : public QWidget, public InstallView {
public:
    // Pop-up items by tag: which serial hardware the Apple II has.
    struct Variant {
        int tag;
        const char* textKey;
    };
    static const Variant kVariants[3];

    InstallWindow(IMainThreadExecutor& mainThread, std::string portName, std::vector<std::string> programFolders);
    ~InstallWindow() override;

    // Where the program files are looked for: first the user's own folder beside the ROM
    // images, "$XDG_DATA_HOME/Quenby/TransferProgram", which a user can write to, then the
    // resource folder, which an installation may have them in but belongs to the system.
    static std::vector<std::string> programFolders();

    void windowDidLoad();
    void onInstall();
    InstallAppleIIController& controller() { return *mController; }
    QComboBox* mADTVersion() const { return mVersions; }
    QProgressBar* mProgress() const { return mProgressBar; }
    QPushButton* mInstallButton() const { return mButton; }

    // InstallView
    void setButtonTitle(const std::string& title) override;
    void setPopUpEnabled(bool enabled) override;
    void setProgress(double percent) override;
    void setProgressStopped() override;
    void showCriticalAlert(const std::string& text) override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QComboBox* mVersions;
    QProgressBar* mProgressBar;
    QPushButton* mButton;
    StringTableTexts mTexts;
    std::unique_ptr<InstallAppleIIController> mController;
};
