#pragma once

#include <QObject>
#include <QPointer>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QWidget;

// The preferences window: every control writes its user default as soon as it changes
// (no OK, no Cancel); whoever depends on a setting reads the default when it needs it.
// One window at a time; closing it forgets it, so the next one loads the defaults afresh.
class QNBPreferencesController : public QObject {
    Q_OBJECT

public:
    // The open window's controller, or a new one with its window loaded (not shown).
    static QNBPreferencesController& PreferencesController();
    // The open one, if any.
    static QNBPreferencesController* existing();

    void showWindow();
    // Selects tab 0 to 3; other indexes are ignored. Tab 3 holds the favourite disk folder.
    void showTabWithIndex(int index);
    QWidget* window() const { return mWindow; }

    // The controls, for tests and pictures.
    QTabWidget* mMainTabView = nullptr;
    QButtonGroup* mStartupChoice = nullptr; // button ids are the StartupAction values
    QCheckBox* mShowIOChoice = nullptr;
    QCheckBox* mDiskDriveSound = nullptr;
    QCheckBox* mMatrixPrinterSound = nullptr;
    QCheckBox* mLidSound = nullptr;
    QCheckBox* mRequiresCtrlToSaveState = nullptr;
    QCheckBox* mPauseIfMinimized = nullptr;
    QLabel* mFavoriteDiskFolderText = nullptr;
    QPushButton* mChooseFavoriteDiskFolder = nullptr;
    QComboBox* mDeviceDrawerLocation = nullptr;  // item data: 0 below, 1 beside
    QComboBox* mHiResRenderModeChoice = nullptr; // item data: HiResColorMode
    QCheckBox* autoSubmitCrashReportButton = nullptr; // kept hidden: there is no crash reporter
    QCheckBox* suppressPausedIndicatorButton = nullptr;
    QCheckBox* alwaysUseH264Button = nullptr;

    void onChooseFavoriteDiskFolder();

private:
    QNBPreferencesController();
    ~QNBPreferencesController() override;
    void loadWindow();
    void windowDidLoad();
    void windowWillClose();
    // The folder, shortened when long; the whole path as the tool tip.
    void showFavoriteDiskFolder(const std::string& folder);

    QPointer<QWidget> mWindow;
};
