#pragma once

#include <memory>

#include <QMainWindow>
#include <QPointer>

class DiskferryAppDelegate;
class IMainThreadExecutor;
class PreferencesController;
class QAction;
class QPushButton;

// The main window and the application's state: at most one action window (Transfer or
// Install) at a time, and no Preferences while one is open.
class DiskferryController : public QMainWindow {
public:
    enum State : int { Idle = 0, Installing = 1, Transferring = 2 };

    DiskferryController(DiskferryAppDelegate& delegate, IMainThreadExecutor& mainThread);
    ~DiskferryController() override;

    // The one instance, while it exists.
    static DiskferryController* getMainController();

    int state() const { return mState; }
    void setState(int state);

    void onTransfer();
    void onInstallAppleII();
    void onPreferences();
    void onReadHelp();
    // Called by an action window as it closes.
    void finishCurrentAction();

    // Shows the action window and enters the state, unless an action window is open
    // already (the new one is dropped) or the serial port is not there (the user is sent
    // to Preferences).
    void handleActionButtonForState(int state, QWidget* windowController);

    QWidget* currentActionController() const { return mCurrentActionController; }
    PreferencesController& preferences();
    QPushButton* mTransferButton() const { return mTransfer; }
    QPushButton* mInstallAppleIIButton() const { return mInstall; }
    QPushButton* mReadHelpButton() const { return mHelp; }
    QAction* preferencesAction() const { return mPreferencesAction; }

private:
    DiskferryAppDelegate& mDelegate;
    IMainThreadExecutor& mMainThread;
    QPushButton* mTransfer;
    QPushButton* mHelp;
    QPushButton* mInstall;
    QAction* mPreferencesAction;
    int mState = Idle;
    QPointer<QWidget> mCurrentActionController;
    std::unique_ptr<PreferencesController> mPreferences;
};
