#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <string>

class AppleIIScreenView;
class QLabel;
class QNBDocument;
class QNBMachineWindow;
class QTimer;

// The controller of a machine document's window: it builds the window (the screen view as
// its content, the status bar's language icon, Command-as-Open-Apple mark and recording
// indicator, the menus), titles it after the machine's type, and remembers its frame
// under the name "MainWindow" in the user defaults. A new window takes the remembered
// frame, moved down and right past the machine windows already open there. Its frame,
// title bar included, lies within the screen's free area: a window too large for it opens
// at the largest screen size that fits, or smaller still with the picture's shape.
class QNBMainwindowController : public QObject {
    Q_OBJECT

public:
    // The window's layout name; there is one.
    static constexpr const char* kWindowLayoutName = "QNBDocument";

    QNBMainwindowController(QNBDocument& document, const std::string& layoutName);
    // The window goes with the controller (later, should it be closing now).
    ~QNBMainwindowController() override;

    // Builds the window, then the document's windowControllerDidLoadNib, then the title.
    void loadWindow();
    QNBMachineWindow* window() const;
    AppleIIScreenView* screenView() const;
    QNBDocument& document() const { return mDocument; }

    // With a machine: the text of "ComputerTypeTitle<type>" formatted with the name;
    // without one the name alone.
    QString windowTitleForDocumentDisplayName(const QString& displayName) const;
    void synchronizeWindowTitleWithDocumentName();

    QLabel* languageIcon() const;
    QLabel* commandAsOpenAppleMark() const;
    // Shows the mark while Command acts as the Open-Apple key.
    void updateCmdToOpenAppleIndication();
    // Writes the window's frame under kWindowFrameKey.
    void saveWindowFrame();
    // Once, before the window first shows (the document shows it as its machine is built):
    // the remembered frame, moved past the machine windows open there. The window manager
    // puts the window where it first shows it.
    void placeWindowBeforeItShows();

private:
    void windowDidLoad();
    void setupTitleBarIcons();
    void setupRecordingIndicator();
    void setupFullScreenNotice();
    void cascadeFromOpenWindows();
    // Once shown in its frame: made smaller where it is too large for the screen's free
    // area, and moved into it.
    void keepFrameInFreeArea();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QNBDocument& mDocument;
    QPointer<QNBMachineWindow> mWindow;
    QPointer<AppleIIScreenView> mScreenView;
    QPointer<QLabel> mLanguageIcon;
    QPointer<QLabel> mCmdToOpenAppleIcon;
    QTimer* mFrameSaveTimer = nullptr;
    uint64_t mCommandAsOpenAppleObserver = 0;
    bool mPlaced = false;
};
