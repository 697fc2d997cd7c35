#pragma once

#include <QMainWindow>
#include <QPointer>

#include <vector>

class QLabel;

// What the machine window tells its document.
class IMachineWindowDelegate {
public:
    virtual ~IMachineWindowDelegate() = default;
    // The user or the application asks the window to close; false keeps it open.
    virtual bool windowShouldClose() { return true; }
    // The window closes; it is gone soon after.
    virtual void windowWillClose() = 0;
    // The window went into or out of full screen (told after the fact on this platform).
    virtual void windowWillEnterFullScreen() {}
    virtual void windowDidExitFullScreen() {}
    // The window was minimised, or restored from it (told after the fact on this platform).
    virtual void windowWillMiniaturize() {}
    virtual void windowDidDeminiaturize() {}
    // The window took a new size: the one the application asked for, or one the user gave
    // it (a drag ends or the window manager maximizes; there is no live resize to end here).
    virtual void windowDidEndLiveResize(const QSize&) {}
};

// The top-level window of a machine document: its content is the screen view, its status
// bar holds the language icon, the Command-as-Open-Apple mark and the recording indicator.
// In full screen only the content shows: the menu bar, toolbar and status bar are hidden
// (the menus' shortcuts still act) and come back when the window leaves full screen.
// Meanwhile the pointer at the screen's top edge brings the menu bar and the toolbar back
// until it goes down into the picture again, and entering full screen shows a notice for
// a few seconds that says how to leave it and where the menus are.
class QNBMachineWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit QNBMachineWindow(IMachineWindowDelegate* delegate) : mDelegate(delegate) {}
    // Null: the window closes without asking anyone.
    void setDelegate(IMachineWindowDelegate* delegate) { mDelegate = delegate; }
    // The notice's text.
    void setFullScreenNotice(const QString& text) { mFullScreenNoticeText = text; }
    // The notice while it shows, else null.
    QWidget* fullScreenNotice() const;

signals:
    // Moved or resized: the frame to remember changed.
    void frameChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void hideBarsForFullScreen();
    void showBarsAfterFullScreen();
    // The menu bar and toolbars hidden for full screen show (or hide again).
    void revealTopBars(bool reveal);
    void showFullScreenNotice();
    void placeFullScreenNotice();

    IMachineWindowDelegate* mDelegate;
    std::vector<QPointer<QWidget>> mBarsHiddenForFullScreen;
    bool mTopBarsRevealed = false;
    QPointer<QWidget> mWatchedContent;
    QString mFullScreenNoticeText;
    QPointer<QLabel> mFullScreenNotice;
};
