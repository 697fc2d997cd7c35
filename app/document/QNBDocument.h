#pragma once

#include <QColorDialog>
#include <QDockWidget>
#include <QElapsedTimer>
#include <QPointer>
#include <QSizeF>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/international/QNBInternational.h"
#include "app/document/IMovieRecorder.h"
#include "app/document/MountedDiskInfo.h"
#include "app/document/QNBDocumentBase.h"
#include "app/document/QNBMachineWindow.h"
#include "app/inspector/IInspectorDocument.h"
#include "platform/HostServices.h"

class AIIComputer;
class AIIStream;
class AppleIIScreenView;
class IAIIAudio;
class IAIIDevice;
class IAIIMouse;
class IPrinterDocument;
class IQNBSerialPortButtonDocument;
class KXException;
class QColor;
class QNBDiskette;
class QLabel;
class QMainWindow;
class QNBConfiguration;
class QNBDocumentDeviceLinks;
class QNBInspectorController;
class QNBMainwindowController;
class QNBMatrixPrinter;
class QNBPerformanceController;
class QNBPrinter;
class QDockWidget;
struct QNBDiskOpenResult;
struct QNBDiskSaveResult;
class QNBSlotDeviceConfig;
class QNBTapeDrive;
class QNBVideoImplementer;
class QNBWaitForScreenHandler;
struct QNBInspectorWindowStatus;

// One emulated machine and its window. The document owns the machine's configuration, the
// computer built from it and the host objects the computer calls (video, speaker, mouse,
// and through the configuration's device entries the drives, printers and serial
// connections). It lives in a shared_ptr (QNBDocument::Create): drives and disks hold it
// weakly. Everything runs on the main thread unless said.
//
// Its life: made with a configuration (StartupAction, or the file it opens); the window
// loads and the machine is built (constructVirtualMachine), switched on one event-loop pass
// later (switchOnVirtualMachine), and destroyed when the window closes or before a rebuild
// (destroyVirtualMachine). Without a machine the window stays open and says so.
//
// The class is split by concern, one implementation file each:
//   QNBDocument.cpp          creation, the window, building, switching on, destroying
//   QNBDocumentLanguage.cpp  character sets and keyboard languages
//   QNBDocumentWindow.cpp    the window's delegate, host sleep and wake
//   QNBDocumentFreeze.cpp    freezing for host reasons, pausing, the inspector's break
//   QNBDocumentDevices.cpp   the host devices of the slots and the devices drawer
//   QNBDocumentArchive.cpp   the document file and the saved machine state
//   QNBDocumentClose.cpp     closing: the save question, saving, the drives' flush
//   QNBDocumentCommands.cpp  menu commands
//   QNBDocumentValidation.cpp the menus' and the toolbar's enabling predicates
//   QNBDocumentConfiguration.cpp  a new configuration, the restart, the default configuration
//   QNBDocumentPerformance.cpp    the performance drawer
//   QNBDocumentMovie.cpp     movie recording
//   QNBDocumentShell.cpp     the toolbar
// and the hooks for the cassette deck and the emulated mouse in QNBDocumentDevices.cpp.
class QNBDocument : public QNBDocumentBase,
                    public IMachineDocument,
                    public IMachineWindowDelegate,
                    public std::enable_shared_from_this<QNBDocument> {
public:
    // Makes the computer of a configuration; tests put fakes here. Throws KXException.
    using ComputerFactory = std::function<std::unique_ptr<AIIComputer>(
        const QNBConfiguration& configuration, int hiResColorMode, const std::vector<std::string>& romCandidates)>;

    // A new document with its initial configuration (makeInitialConfiguration).
    static std::shared_ptr<QNBDocument> Create();
    ~QNBDocument() override;

    // ---- creation and configuration ----
    // StartupAction: 0, 1 the Apple II and II Plus defaults, 3 the default-configuration
    // file, anything else the IIe's; a new document of a requested type takes that type.
    void makeInitialConfiguration();
    QNBConfiguration* configuration() const { return _configuration.get(); }
    // Takes over a configuration (a document read from a file); only before the window loads.
    void setConfiguration(std::unique_ptr<QNBConfiguration> configuration);

    // ---- the window ----
    // Makes the window controller, which loads the window and calls back
    // windowControllerDidLoadNib.
    void makeWindowControllers();
    void windowControllerDidLoadNib(QNBMainwindowController& controller);
    void showWindows();
    QNBMainwindowController* mainWindowController() const { return mMainWindowController.get(); }
    QMainWindow* mainWindow() const;
    AppleIIScreenView* appleIIScreenView() const;
    // The image file as the window's language icon; none clears it.
    void showLanguageIcon(const std::optional<std::string>& imagePath);
    void setRecordingIndicator(QLabel* indicator);
    // The window for a screen-size factor: content 286 x 198 points per unit of factor
    // (factor 3: 858 x 594), growing to the right and downwards. Nothing in full screen.
    void SetScreenSize(int factor);
    int screenSizeFactor() const { return mScreensizeFactor; }
    // A window put at a remembered frame has the screen size whose picture it shows, if
    // any: the Display menu ticks it, and a later resize by hand unticks it.
    void takeScreenSizeFromWindow();
    // A new window no larger than `most` (its share of the screen's free area, without the
    // window manager's frame): the largest screen size no larger than its own whose window
    // fits, else the picture's shape at the largest size that fits. A window that fits
    // keeps its size; so does one maximized or in full screen.
    void fitNewWindowWithin(const QSize& most);
    // Fits the devices drawer and its view to each other.
    void adjustDevicesViewSize();
    void close() override;

    // ---- the machine ----
    AIIComputer* computer() const { return _computer.get(); }
    // The computer comes from this factory instead of AIIComputer::Create; set it before
    // the window loads.
    void setComputerFactory(ComputerFactory factory) { mComputerFactory = std::move(factory); }
    // Creates the computer from the configuration; throws KXException.
    void createComputer();
    // Tags the ROM image in use as a ROM of this application; failures are ignored.
    void FixROMFileType();
    // A machine on the stand-in ROM says, once it runs and over its window, which image its
    // model needs, where it belongs and which images of the ROM folder it passed over.
    void tellAboutMissingROM();
    void tellMachineDidNotStop();
    // Builds the machine; false after a failure it reported (the caller destroys).
    bool constructVirtualMachine();
    // Starts the machine and applies a saved state; false without a machine or when the
    // state could not be applied.
    bool switchOnVirtualMachine();
    bool constructVirtualMachineAndSwitchOn();
    // The machine built as the window loaded is switched on an event-loop pass later; this
    // does it now when it is still to come (a script's new machine answers once it runs).
    // Whether a machine runs: false when it could not be built or started (the window is
    // then without one, as after the pass).
    bool switchOnIfDue();
    // Stops and deletes the machine and its host devices; harmless without a machine.
    // Keeping the printers (a restart), the dot-matrix printers stay in their entries,
    // detached, with their paper, and the next machine built takes them: a real printer
    // keeps its paper when the computer restarts.
    enum class Printers { Deleted, Kept };
    void destroyVirtualMachine(Printers printers = Printers::Deleted);
    QNBInspectorController* inspectorController() const { return _inspectorController.get(); }
    // The inspector holds the machine stopped.
    bool isInBreak() const;

    // ---- language (QNBDocumentLanguage.cpp) ----
    void UseLanguageNumber(int number);
    void UseCharsetFile(const std::string& path, const std::string& languageName);
    void UseLanguage(int number, const std::string& name, bool updateConfig);
    // The character-set menu: the item's tag and, for a custom language, its name.
    void OnCharacterSet(int tag, const std::string& name);
    int GetCurrentCustomLanguageName(std::string& name) const;
    void SetupTerm80CharSet();
    const QNBKeyboardTranslationTable* keyboardTranslationTable() const
    {
        return _keyboardTranslationTable ? &*_keyboardTranslationTable : nullptr;
    }

    // ---- the window's delegate and the host (QNBDocumentWindow.cpp) ----
    void windowWillClose() override;
    void windowWillEnterFullScreen() override { onWillEnterFullScreen(); }
    void windowDidExitFullScreen() override { onDidExitFullScreen(); }
    // The content view changed size: the picture is fitted to it.
    void windowDidResize();
    // The window took a size no screen-size command asked for: the user's own, so no
    // screen size is ticked any more and a rebuilt machine leaves the window as it is.
    void windowDidEndLiveResize(const QSize& size) override;
    // The host goes to sleep and wakes (logind): a running machine pauses without the
    // paused display and runs again; one the user had paused stays paused.
    void workspaceWillSleep();
    void workspaceDidWake();

    // ---- commands (QNBDocumentCommands.cpp) ----
    // Types a text into the machine: CR LF, LF and CR each become one Return, the rest goes
    // through the language's keyboard table (letters upper-cased first on request). Writes
    // what is typed over the start of the buffer.
    void massInputWithTranslate(char16_t* text, long length, bool upshift);

    // The display, speed and input commands of the window. Each does nothing without a
    // machine unless said. A command that changes a setting stores it in the
    // configuration and marks the document changed; reset, relative mouse mode and the
    // colour panel's colour do not mark it.
    // Presses and releases RESET; nothing while the machine is frozen.
    void OnReset();
    // The RESET key down and up (shift as the keyboard feed takes it). RESET starts the
    // processor's thread and some cards' threads anew: when the system refuses one, the
    // machine cannot run on and is switched off, as one that cannot start, with the alert.
    void PressReset(int shift, bool control);
    void ReleaseReset();
    void OnShowBuiltInVideo();
    void OnShow80ColumnVideo();
    // The caps-lock switch: lower case can be typed, or not.
    void OnCanEnterLowercase();
    // The screen-size items carry the factor as their tag; also without a machine.
    void OnScreenSize(int tag);
    // The toolbar's volume slider, 0.0-1.0 (the configuration clamps what lies outside).
    void OnSpeakerVolume(double value);
    // Speed modes 0 (regular, 1.023 MHz), 2 (high) and 1 (maximum).
    void OnRegularSpeed() { setSpeedMode(0); }
    void OnHighSpeed() { setSpeedMode(2); }
    void OnMaximumSpeed() { setSpeedMode(1); }
    void toggleSlowDownWhenIdle();
    // Switching relative mode on reminds the user first (a suppressable alert).
    void OnRelativeMouseMode();
    void OnColorMonitor();
    // The phosphor of a monochrome monitor: tag 0 green, 1 amber, 2 white; any other tag
    // opens the colour panel on the configured phosphor.
    void OnChangeMonochromeColor(int tag);
    // The colour panel's colour; taken only while the panel is shown and the monitor is
    // monochrome. The panel's colour is not counted as a change of the document.
    void changeColor(const QColor& color);
    // The window's colour panel (non-modal), made on first use; null before.
    QColorDialog* colorPanel() const;
    void OnShowScanlines();
    // Opens or closes the devices drawer; also without a machine.
    void OnShowDevices();
    // The lowest printer prints to the clipboard, or stops doing so; also without a machine.
    void onPrintToClipboard();
    void disablePrinterClipboardMode();
    // Configuration flags of the arrow keys as a joystick; also without a machine.
    void onUseArrowsAsJoystick();
    void onInverseUpDownForArrowsAsJoystick();
    // The File menu's saving: to the document's file (through the save panel while it has
    // none), or to a file the save panel asks for; the configuration only, unless the close
    // asked for the state. A failed write is shown in an alert.
    void saveDocument();
    void saveDocumentAs();
    // The Full Screen command: the window fills its screen without menu bar and toolbar,
    // or comes back.
    void toggleFullScreen();
    // Leaves full screen, when the window is in it.
    void endFullScreen();
    bool inFullScreenMode() const;
    // A machine runs on an Apple ROM, not on the fallback "Default.rom".
    bool usesNonDefaultROM() const;

    // The window's drawers (dock widgets): open while shown. States as the menus read
    // them: 0 closed, 2 open (a dock widget is never half open).
    static constexpr int kDrawerClosed = 0;
    static constexpr int kDrawerOpen = 2;
    static int drawerState(const QDockWidget* drawer);
    QDockWidget* devicesDrawer() const { return _devicesDrawer; }
    void setDevicesDrawer(QDockWidget* drawer) { _devicesDrawer = drawer; }
    // Tests put a drawer of their own in place of the one made on first use.
    void setPerformanceDrawer(QDockWidget* drawer) { mPerformanceDrawer = drawer; }
    bool preFullScreenDeviceDrawerIsOpen() const { return _preFullScreenDeviceDrawerIsOpen; }

    // ---- the enabling predicates of the menus and the toolbar (QNBDocumentValidation.cpp) ----
    // Each writes the enabled flag (and the state, 1 on, 0 off, where it has one).
    // Enabled with a machine; on while lower case cannot be typed (caps lock).
    void CanEnterLowercaseEnabled(bool& enabled, int& state) const;
    // Enabled with a machine; on while the picture is in colour.
    void ToggleColorScreenEnabled(bool& enabled, int& state) const;
    void ShowScanlinesEnabled(bool& enabled, int& state) const;
    // On when the machine runs in that mode.
    void SpeedEnabledForMode(int mode, bool& enabled, int& state) const;
    // Enabled with a machine out of a break; on while frozen.
    void FreezeEnabled(bool& enabled, int& state) const;
    // A machine that is neither frozen nor in a break.
    void ResetEnabled(bool& enabled) const;
    // Enabled with a machine whose processor is configured at 1 MHz; the volume is the
    // machine's, else the configuration's.
    void SpeakerVolumeChangeEnabled(bool& enabled, float& value) const;
    // Sets the flag only with a machine (then true for a monochrome monitor).
    void ChangeMonochromeColorEnabled(bool& enabled) const;
    // A machine out of a break, or no machine at all (one that could not be built or
    // started is mended through its configuration).
    void EditConfigurationEnabled(bool& enabled) const;
    // As ResetEnabled while a machine exists; without one (it could not be built or
    // started) the restart builds and starts it from the configuration.
    void RestartEnabled(bool& enabled) const;
    // Whether the drive an item's tag names (slot * 10 + drive number) holds a disk.
    bool hasLoadedDisk(int tag) const;

    // ---- new configuration and restart (QNBDocumentConfiguration.cpp) ----
    // The configuration sheet on the window, over a copy of the configuration; what the
    // user accepts comes back through newConfiguration. Also without a machine.
    void OnEditConfiguration();
    // A configuration the user accepted. With mustRestart the machine is built again from
    // it (after the drives wrote their changes back; when one cannot and the user keeps
    // the machine, nothing changes); otherwise the running machine takes its display,
    // sound, keyboard, language, printer, card and serial settings. Only the settings are
    // taken: the host devices stay those of the document's own configuration (a device
    // is kept in its slot and connection while its kind stays). Without a machine the
    // machine is built from it in any case.
    void newConfiguration(const QNBConfiguration& configuration, bool mustRestart);
    // Every printer takes the options of its entry.
    void updatePrinterConfiguration();
    // Power off and on, after the drives wrote their changes back, keeping the disks the
    // user inserted and the inspector's settings; nothing while the machine is frozen.
    // Without a machine (it could not be built or started) it builds and starts one.
    void OnRestart();
    // Writes the configuration, without the machine's state, as the default for new
    // machines, and makes new machines start from it ("StartupAction" 3).
    void onMakeDefaultConfiguration();

    // ---- the performance drawer (QNBDocumentPerformance.cpp) ----
    // Opens the drawer when closed (on the left when the devices are shown in a column,
    // else on the right) and closes it when open.
    void OnShowPerformance();
    bool isPerformanceDrawerOpen() const;
    QNBPerformanceController* performanceController() const;
    QDockWidget* performanceDrawer() const;
    // The drawer's delegate: a series and the 0.5-second sampling timer start as it opens,
    // and the timer stops once it has closed.
    void performanceDrawerWillOpen();
    void performanceDrawerDidClose();
    QTimer* performanceTimer() const { return mPerformanceTimer.get(); }

    // ---- the document file and the saved machine state (QNBDocumentArchive.cpp) ----
    // Any thread (the media's writers): the state in the file no longer matches the disks.
    void invalidateSavedMachineState() override;
    bool EndedWithSavedState() override { return mEndedWithSavedState; }
    // Reads a document file's bytes before the window loads: the configuration, and a
    // saved state with the inspector's settings to apply at switch-on. False for a file of
    // another application or without a configuration (a configuration of a card this
    // version lacks is also shown in an alert).
    bool loadDataRepresentation(const std::vector<uint8_t>& data, const std::string& typeName) override;
    // The state, the configuration, the inspector's settings and the screen's picture are
    // written (dataOfType) only while this is set; the close sets it for its save. A state
    // that cannot be made then makes no bytes: the file keeps the state it holds.
    void setMustSaveState(bool withState) { mMustSaveState = withState; }
    bool docHasSavedMachineState() const { return mDocHasSavedMachineState; }

    // ---- freezing, pausing and break (QNBDocumentFreeze.cpp) ----
    // Every pause for a host reason (the user, a game pad, a script, minimising, sleep,
    // the close question) goes through these, so that the screen's paused display, the
    // performance drawer and a movie recording follow the machine.
    bool IsMachineFrozen() const;
    // Nothing when already frozen. When a thread of the machine does not come to its
    // gate in time the user is told, after the caller has gone on.
    void FreezeMachine();
    // Nothing when running, and nothing while the close question holds the machine.
    void UnfreezeMachine();
    // The freeze command: toggles; nothing in a break or without a machine.
    void OnFreeze();
    // The inspector's window, made on first use.
    void onShowInspector();
    // Game-pad actions: a value other than 0 is a press; a release does nothing.
    void onPauseResume(double value);
    // A press pauses the machine and opens the game-controller window; nothing in a break.
    void onPauseAndConfigure(double value);
    // The window was minimised or restored (the user default "PauseIfMinimized").
    void conditionalFreezeOnHide();
    void conditionalUnfreezeOnUnhide();
    void windowWillMiniaturize() override { conditionalFreezeOnHide(); }
    void windowDidDeminiaturize() override { conditionalUnfreezeOnUnhide(); }

    // ---- closing and saving (QNBDocumentClose.cpp) ----
    // The answer to a close: true closes the document (the asker closes it), false keeps it.
    using CloseReply = std::function<void(bool shouldClose)>;
    // Whether the document may close, asked as the user closes its window and by the
    // review at quit. It may answer at once or after the save sheet on the window; a true
    // answer lets the next close of the window through without asking again. The drives'
    // changes are written back before any answer.
    void canCloseDocument(CloseReply reply);
    // The window's close asks canCloseDocument, and closes again once the answer is yes.
    bool windowShouldClose() override;
    // The sheet's choices. dontSaveVariant: 0 no state in the file, 1 a state that still
    // matches the disks, 2 one that no longer does.
    void saveWithState(bool withState, CloseReply reply);
    void dontSaveAndInvoke(int dontSaveVariant, CloseReply reply);
    void saveStateWasCancelled(CloseReply reply);
    // Edited as the close sees it: a machine runs on a real ROM, from a file outside the
    // installed data folder. Changes are not counted.
    bool isDocumentEdited() const;
    // A machine runs and there are unsaved changes.
    bool isDocumentReallyEdited() const;
    // The document's file lies inside the installed data folder (a sample machine).
    bool currentDocIsInBundle() const;
    // The review at quit: the next close asks even with "RequireCtrlToSaveState".
    void setDocIsNotAllowedToSkipSaveQuestion() { mDocIsAllowedToSkipSaveQuestion = false; }
    // A review at quit that stopped before this document: its next close follows the rule.
    void setDocIsAllowedToSkipSaveQuestion() { mDocIsAllowedToSkipSaveQuestion = true; }
    // What becomes of a change a drive could not save.
    enum class UnsavedFate {
        // Lost whichever way the machine ends.
        Lost,
        // A machine state saved at the close keeps it, and it reaches its file once the
        // machine is opened again and the file can take it (what the host refused, a
        // sector the drive was writing).
        KeptByState,
        // A machine state keeps it in the diskette's tracks, but the image takes it only
        // once the program writes it again readably (a sector without its address field).
        KeptInTracks,
        // The file keeps another program's change whichever way the machine ends: what
        // ProDOS wrote there never reaches it.
        OtherProgramKeepsFile,
    };
    // A change a drive could not save: the text that names it and says why, and what a
    // machine state saved now would do with it.
    struct UnsavedDiskChange {
        std::string text;
        UnsavedFate fate = UnsavedFate::Lost;
    };
    // How the machine ends, as the questions before it say.
    enum class MachineEnd { Close, CloseBeforeSaveQuestion, Restart };
    // Every drive writes its changed diskette back; when one cannot, the user chooses
    // between keeping the machine (false) and letting the changes go (true). Called
    // before anything ends the machine: a close, a restart, a new configuration, quitting.
    // The question names the machine and says, change by change, what each choice does:
    // before the save question (a close), what a state saved there would keep.
    bool drivesFlushedOrDiscarded(MachineEnd end = MachineEnd::Close);
    // Print on a printer's paper is saved as PDF, or the user lets it go (true), or keeps
    // the machine (false): the paper is no part of a saved machine. Asked as a machine
    // closes and as the application quits.
    bool printoutsSavedOrDiscarded();
    // The same before a restart into the configuration next, for the printers it takes
    // away (another kind of device or none in their place); the others keep their paper.
    bool printoutsTakenAwaySavedOrDiscarded(const QNBConfiguration& next);

    // ---- movie recording (QNBDocumentMovie.cpp) ----
    // The make-movie command: asks for the movie file in a save panel on the window.
    void onMakeMovie();
    // The panel's answer: with OK (1) a movie of the screen starts recording at the path.
    void makeMovieSavePanelDidEnd(int response, const std::string& path);
    // The stop command, also run when the window closes: the movie is finished, then
    // opened in the user's movie player.
    void onStopMovieRecording();
    // A movie records or is being finished (the commands' enabling).
    bool isRecordingMovie() const { return mMovieMaker != nullptr; }
    // The recorder cancelled the movie; reaches the document through the screen view.
    void errorWhileRecording(const ReelwrightError& error);
    static std::string makeMovieErrorMsgFromErr(const ReelwrightError& error);
    QLabel* recordingIndicator() const;
    // Recorders come from this factory instead of Reelwright (tests).
    void setMovieRecorderFactory(MovieRecorderFactory factory) { mMovieRecorderFactory = std::move(factory); }

    // Notifications posted on the main thread with the document (QNBDocument*) as sender.
    static constexpr const char* kMachineCreatedNotification = "MachineCreatedNotification";
    static constexpr const char* kMachineAboutToBeDestroyedNotification = "MachineAboutToBeDestroyedNotification";
    static constexpr const char* kWindowFrameKey = "NSWindow Frame MainWindow";

    // The window's title was brought in line with the document's name.
    void documentNameChanged();

    // ---- host devices and disks (QNBDocumentDevices.cpp, QNBDocumentMedia.cpp) ----
    // A host folder as the DOS 3.3 diskette of a free Disk II drive, or as the ProDOS volume
    // of a free hard-disk drive; with makePartOfConfig it goes in at every build. False,
    // after an alert, when it could not be mounted (silently when the drive is missing or
    // full).
    bool mountMacFolderAsDOS(const std::string& path, int slot, int connection, bool makePartOfConfig);
    bool mountMacFolderAsProDos(const std::string& path, int slot, int connection, bool makePartOfConfig);
    // Main thread: the running serial connection of the slot failed.
    void onSerialError(const std::string& text, int slot);
    void RemoveSerialImplementerForSlot(int slot);
    // Puts disks back into the drives they were in; a disk whose drive is gone is left out.
    void reInsertDisks(const std::vector<MountedDiskInfo>& disks);
    // What the next build puts back (a restart collects them with mountedDisksNotInConfig).
    void setDisksToReInsert(std::vector<MountedDiskInfo> disks) { mDisksToReInsert = std::move(disks); }
    // The printer on connection 0 of the lowest slot 1-7 with a printer entry; null when
    // there is none or it could not be made.
    QNBPrinter* getLowestPrinter() const;

    // Into the first free drive of the kind, slots 7 down to 1; nothing when none is free.
    // An image the drive refuses is told over the window.
    void insertDisketteInDefaultDrive(const std::string& path);
    void insertHardDiskInDefaultDrive(const std::string& path);
    // The same untold: why the image did not go in, in words; none when it went in or no
    // drive of the kind was free.
    std::optional<std::string> takeDisketteIntoDefaultDrive(const std::string& path);
    std::optional<std::string> takeHardDiskIntoDefaultDrive(const std::string& path);
    // An image the user opened with the application, into the default drive of the device
    // type (2 Disk II, 4 hard disk); with none free the user is told why it is not in, and
    // how to have a drive for it.
    void insertOpenedImage(const std::string& path, int deviceType);
    // Whether a drive holds the image (or folder) at exactly that path.
    bool hasInsertedDiskette(const std::string& path) const;
    bool hasInsertedHardDisk(const std::string& path) const;
    bool hasMountedProDosFolder(const std::string& path) const;
    bool hasFreeDisketteDrive() const;
    bool hasFreeVadiDrive() const;
    // The inserted disks that are not part of the configuration, slot by slot; and all.
    std::vector<MountedDiskInfo> mountedDisksNotInConfig() const;
    std::vector<MountedDiskInfo> mountedDisks() const;
    std::vector<std::string> URLsOfMountedDisks() override;
    // The machine window, which alerts about this machine show over; none once it closed.
    // An alert while the machine is first built shows the window first.
    QWidget* alertWindow() override;
    // A drive that holds a disk, as the eject items name it: its tag (slot * 10 + drive
    // number) and the disk's name. Slots 7 down to 1, drive 1 before drive 2, as the
    // devices drawer shows them.
    struct LoadedDisk {
        int tag = 0;
        std::string name;
    };
    std::vector<LoadedDisk> loadedDisks() const;

    // Media commands of the window. A tag names a drive: slot * 10 + drive number (1, 2).
    void OnLoadDisk();
    void OnLoadRivaDedi();
    void OnMountFolderAsDOS();
    void OnMountFolderAsProDos();
    void OnInsertBlankDisk();
    void OnInsertBlankRivaDedi();
    void OnRemoveDisk(int tag);
    // The path becomes the disk the drive's entry inserts at every build.
    void makeDiskPartOfConfiguration(const std::string& path, int slot, int connection);
    // The disk panels' answers (response 1 is OK).
    void diskOpenPanelDidEndWithResponse(int response, const QNBDiskOpenResult& info);
    void diskSavePanelDidEndWithResponse(int response, const QNBDiskSaveResult& info);
    void mountDOSFolderPanelDidEndWithResponse(int response, const QNBDiskOpenResult& info);
    void mountProDosFolderPanelDidEndWithResponse(int response, const QNBDiskOpenResult& info);
    // The devices drawer's view; null without one.
    QWidget* devicesView() const { return _devicesView; }
    // The cassette recorder, the host object of the configuration's fixed device 0; null
    // when the machine has none.
    QNBTapeDrive* tapeDrive() const;
    // The cassette commands: the recorder's open or save panel as a sheet on the window, or
    // the tape taken out, with a word on a recording that is incomplete. Nothing without a
    // recorder.
    void OnPlayCassette();
    void OnRecordCassette();
    void OnRemoveCassette();
    // A close with an incomplete recording in the deck: the user chooses between keeping
    // the machine (false), whose programs may still be recorded again, and closing (true).
    bool incompleteTapeAccepted();
    // A close that goes on: the recording ends here, while the document can still report
    // a failure to finish it.
    void finishTapeBeforeClose();

    // ---- scripting (app/scripting/) ----
    // What script commands make disks with: the machine's lock (only while the document
    // has a machine) and the document as the disks' owner.
    IMachineLock& scriptMachineLock();
    std::weak_ptr<IMachineDocument> scriptDiskOwner() { return weakMachineDocument(); }
    // A script changed the machine's speed: the performance display follows.
    void scriptChangedSpeedMode() { OnChangeSpeedMode(); }
    // The one wait for the screen a script runs on this document; the document ends it as
    // a failure when it goes.
    const std::shared_ptr<QNBWaitForScreenHandler>& waitForScreenHandler() const { return mWaitForScreenHandler; }
    void setWaitForScreenHandler(std::shared_ptr<QNBWaitForScreenHandler> handler)
    {
        mWaitForScreenHandler = std::move(handler);
    }

    // What the devices drawer's buttons use: a diskette of an image file or folder for a
    // drive of this machine (throws KXException; null without a machine), and the document
    // the serial-port buttons write their menu's choices to.
    std::unique_ptr<QNBDiskette> createDisketteForPath(const std::string& path);
    std::weak_ptr<IQNBSerialPortButtonDocument> serialPortButtonDocument();

protected:
    std::optional<std::vector<uint8_t>> dataOfType(const std::string& typeName, std::string& whyNot) override;
    void displayNameChanged() override;
    void didWriteFile(const std::string& path) override;
    void didFailToWriteFile() override;

private:
    QNBDocument();

    // The screen view's size at a screen-size factor.
    QSize screenContentSize(int factor) const;

    // ---- host devices (QNBDocumentDevices.cpp) ----
    void createTapeDrive();
    void CreateMockingboardOutputDevicesForSlot(int slot);
    void SetupSerialImplementerForSlot(int slot, bool isDummy);
    // 1 when a diskette went in, else 0.
    int CreateConfiguredDiskIIInSlot(int slot, int connection, QNBSlotDeviceConfig& entry);
    // 1 when a hard disk went in, else 0.
    int CreateConfiguredRivaDediInSlot(int slot, int connection, QNBSlotDeviceConfig& entry);
    void createConfiguredPrinter(QNBSlotDeviceConfig& entry, int slot, int connection);
    void attachMouseDevice(int slot);
    void initializeDevicesDrawerWithRivaDedis(int hardDisks, int diskettes);
    void reInsertPreviouslyMountedDisks();
    void insertHardDiskOnCreation();
    void deleteDevicesDrawerElements();
    void CreateConfiguredImageWriterIIInSlot(int slot, int connection, QNBSlotDeviceConfig& entry);
    void CreateConfiguredEpsonFX80InSlot(int slot, int connection, QNBSlotDeviceConfig& entry);
    void CreateConfiguredSimplePrinterInSlot(int slot, int connection, QNBSlotDeviceConfig& entry);
    void attachPrinter(std::unique_ptr<QNBPrinter> printer, int slot, int connection);
    QNBDocumentDeviceLinks& deviceLinks();
    std::weak_ptr<IMachineDocument> weakMachineDocument();
    std::weak_ptr<IPrinterDocument> weakPrinterDocument();

    // ---- saved machine state (QNBDocumentArchive.cpp) ----
    bool restoreSavedMachineState();
    // The parts of "QNBState" in their order; both throw KXException.
    // pausedByUser: the machine was paused before the save, not by it or by the close.
    void writeSavedMachineState(AIIStream& stream, bool pausedByUser);
    void readSavedMachineState(AIIStream& stream);
    // A configuration archive read with the language tables, which turn an old custom
    // character-set picture into a language; throws KXException.
    static std::unique_ptr<QNBConfiguration> ReadConfiguration(const std::vector<uint8_t>& archive);

    // ---- closing (QNBDocumentClose.cpp) ----
    // Writes every drive's changes back to their files. False when a change stays
    // unsaved; unsaved then says which and why, drive by drive.
    // whyNoState: why no machine state can be saved now (a diskette's changes that no state
    // could carry, in words), empty when one can.
    bool flushAllDrives(std::vector<UnsavedDiskChange>& unsaved, std::string& whyNoState);
    // A dot-matrix printer of the machine with its place.
    struct PlacedPrinter {
        QNBMatrixPrinter* printer;
        int slot;
        int connection;
    };
    // The configuration's dot-matrix printers, slot by slot; none without a configuration.
    std::vector<PlacedPrinter> matrixPrinters() const;
    // The printers whose print is not saved yet: the question names them, and saves their
    // paper as PDF (true), or lets it go (true), or keeps the machine (false).
    bool printoutsSavedOrDiscarded(const std::vector<PlacedPrinter>& printers, MachineEnd end);
    // The end of the save panel of a document without a file.
    void documentDidSave(bool saved, const CloseReply& reply);
    // The close did not happen: a machine that the close paused runs again.
    void endRefusedClose();

    // ---- commands, performance drawer, movie, toolbar ----
    void setSpeedMode(int mode);
    void OnChangeSpeedMode();
    void onWillEnterFullScreen();
    void onDidExitFullScreen();
    void onGameDeviceConnected();
    void onGameDeviceDisconnected();
    // The toolbar's items take the machine's state at once, not at the next validation.
    void validateToolbarItems();
    // Pauses or resumes a running movie with the machine, marking the indicator.
    void pauseRecording(bool pause);
    void cleanupMovieStuff();
    void onRecordingBlinkTimer();
    // The stop's completion, on the main thread.
    void movieRecordingDidStop(const std::weak_ptr<IMovieRecorder>& recorder,
                               const std::optional<ReelwrightError>& error);
    void performanceDrawerOnFreeze();
    QDockWidget* makePerformanceDrawer();
    // The serial connections follow the configuration that replaced previous in place.
    // Connections to let go are detached from the machine and handed back in released;
    // the caller closes them once it no longer holds the machine lock.
    void updateSerialDeviceConfig(QNBConfiguration& previous, std::vector<IAIIDevice*>& released);
    // The running machine takes the settings of the configuration that replaced previous.
    void applyConfigurationInPlace(QNBConfiguration& previous);
    // Destroys the machine and builds it again; false when no machine came of it.
    bool rebuildVirtualMachine();
    // A running machine whose threads the system refused: switched off, then the alert.
    void machineCannotRunOn(const KXException& error);
    // Alerts of the steps that run under the machine lock wait here until it is let go.
    void alertNowOrLater(std::function<void()> alert);
    void installToolbar();
    // The window at that size, on its way there until the window system has given it.
    void requestWindowSize(const QSize& size);
    // The devices drawer's buttons placed for the window's length now, and the window at
    // its screen size with the lines they take, rather than once the events come round.
    void settleWindowSize();

    void observeNotifications();
    void stopObservingNotifications();

    // The machine.
    std::unique_ptr<QNBConfiguration> _configuration;
    std::unique_ptr<AIIComputer> _computer;
    std::unique_ptr<QNBVideoImplementer> mVideoImplementer;
    std::unique_ptr<IAIIAudio> mAudioImplementer;
    std::unique_ptr<IAIIMouse> mMouseDevice;
    ComputerFactory mComputerFactory;

    // The window.
    std::unique_ptr<QNBMainwindowController> mMainWindowController;
    QPointer<AppleIIScreenView> _appleIIScreenView;
    QPointer<QWidget> _devicesView;
    QPointer<QLabel> mRecordingIndicator;
    QSizeF mNormalizedScreenBounds;
    QSizeF mNormalizedContentExtra;
    int mScreensizeFactor = 0;
    // The window size the last screen-size command asked for, and since when the window is
    // on its way there (invalid once it has it): the sizes it passes through meanwhile are
    // not the user's.
    std::optional<QSize> mRequestedWindowSize;
    QElapsedTimer mWindowSizeRequested;
    QPointer<QDockWidget> _devicesDrawer;
    QPointer<QColorDialog> mColorPanel;
    bool _preFullScreenDeviceDrawerIsOpen = true;
    std::vector<uint64_t> mObservers;
    bool mClosed = false;
    // The machine is built as the window loads, before the window has shown.
    bool mBuildingBeforeTheWindowShows = false;
    // Built as the window loaded, and not switched on yet.
    bool mSwitchOnDue = false;

    // The inspector, and what its next one takes over. The link goes after the controller.
    class InspectorLink final : public IInspectorDocument {
    public:
        explicit InspectorLink(QNBDocument& document) : mDocument(document) {}
        AIIComputer* computer() override;
        QNBConfiguration* configuration() override;
        std::string displayName() override;
        QWidget* mainWindow() override;
        void onBreak() override;
        void onResume() override;

    private:
        QNBDocument& mDocument;
    };
    InspectorLink mInspectorLink{*this};
    std::unique_ptr<QNBInspectorController> _inspectorController;
    std::shared_ptr<QNBInspectorWindowStatus> _inspectorWindowStatus;
    std::optional<std::vector<uint8_t>> mInspectorStateData;
    bool mSavedInspectorWindowWasOpen = false;

    // The saved machine state read with the document, applied once at switch-on.
    std::optional<std::vector<uint8_t>> mStateData;
    // The state being written, or the one just read, is of a machine the user had paused:
    // it opens paused.
    bool mStatePausedByUser = false;
    bool mDocHasSavedMachineState = false;
    bool mSavedMachineStateStillValid = false;
    std::mutex mSavedMachineStateStillValidLock; // the flag above, cleared by disk writers
    bool mMustSaveState = false;
    bool mDidFreezeBeforeClose = false;
    // Read by the drives as they go, also at an emergency end on another thread.
    std::atomic<bool> mEndedWithSavedState{false};
    bool mDocIsAllowedToSkipSaveQuestion = true;
    // The value before the archive now being written; a failed write puts it back.
    bool mDocHadSavedMachineState = false;
    // A close said yes: the window's next close goes through without asking.
    bool mCloseApproved = false;
    // The save sheet is up; a second close waits for it.
    bool mCloseQuestionOpen = false;
    // Why the close's save question cannot offer to save the machine state, from the drives'
    // flush before it; empty when it can.
    std::string mWhyNoStateCanBeSaved;
    // The close question holds the machine still: no resume (the freeze command, a game
    // pad, a script) breaks that pause.
    bool mUnbreakablePause = false;

    // Movie recording.
    std::shared_ptr<IMovieRecorder> mMovieMaker;
    std::unique_ptr<QTimer> mRecordingBlinkTimer;
    MovieRecorderFactory mMovieRecorderFactory;

    // Pausing for host reasons.
    bool mFrozenBeforeSleep = false;
    bool mWasFrozenBeforeHide = false;

    // Host devices: what the printers and serial connections hold of the document (weakly,
    // through the document's own count), and the disks the next build puts back.
    std::shared_ptr<QNBDocumentDeviceLinks> mDeviceLinks;
    std::vector<MountedDiskInfo> mDisksToReInsert;
    // The toolbar's delegate (QNBDocToolbarDelegate, QNBDocumentShell.cpp); it goes before
    // the window.
    std::unique_ptr<QObject> mTBDelegate;

    std::shared_ptr<QNBWaitForScreenHandler> mWaitForScreenHandler;

    // The performance drawer, made on first use.
    QPointer<QDockWidget> mPerformanceDrawer;
    QPointer<QNBPerformanceController> mPerformanceController;
    std::unique_ptr<QTimer> mPerformanceTimer;

    // Alerts held back while the machine lock is held; none outside that.
    std::vector<std::function<void()>>* mDeferredAlerts = nullptr;

    // Language.
    std::string mCurrentCustomLanguageName;
    std::optional<QNBKeyboardTranslationTable> _keyboardTranslationTable;
};
