#pragma once

#include <QFont>
#include <QObject>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/inspector/QNBInspectorWindowStatus.h"
#include "app/inspector/model/QNBInspectorHexText.h"
#include "core/AIIInspectorRegisters.h"
#include "core/MemoryBankConfiguration.h"

class AIIComputer;
class AIIInspector;
class IInspectorDocument;
class QAction;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QNBCPUEditorController;
class QNBDiskDriveInspectorController;
class QNBInspectorDisasmDataSource;
class QNBInspectorEventHandler;
class QNBInspectorMemoryDataSource;
class QNBInspectorSettings;
class QNBInspectorVideoController;
class QNBInstructionTrailController;
class QNBMemoryEditorController;
class QPlainTextEdit;
class QPushButton;
class QTableView;
class QToolButton;
class QWidget;

// The inspector of one machine: its main window (run controls, registers, stack, status)
// and the hub through which the other inspector windows reach the machine. The document
// makes one right after building the machine and closes it before destroying the machine.
// Showing the window attaches the machine's inspector; closing it detaches and lets the
// machine run on. Main thread only; the event handler hands the machine's breaks and
// resumes over to enteredBreak and resumedFromBreak.
class QNBInspectorController : public QObject {
    Q_OBJECT
public:
    // The window's controls, made when the window loads. The disassembly and memory panes
    // (tables, address and search fields) are filled by their own data sources.
    struct Outlets {
        QToolButton* actionMenu = nullptr;
        QPushButton* breakButton = nullptr;
        QPushButton* resumeButton = nullptr;
        QPushButton* stepIntoButton = nullptr;
        QPushButton* stepOverButton = nullptr;
        QPushButton* stepOutButton = nullptr;
        QLabel* processorLabel = nullptr;
        QPlainTextEdit* processorView = nullptr;
        QPlainTextEdit* stackView = nullptr;
        QLineEdit* disasmAddress = nullptr;
        QPushButton* disasmShowButton = nullptr;
        QPushButton* disasmShowCurrent = nullptr;
        QTableView* disasmView = nullptr;
        QLineEdit* memoryAddress = nullptr;
        QPushButton* memoryShowButton = nullptr;
        QLineEdit* memorySearchString = nullptr;
        QPushButton* memoryFindFirstButton = nullptr;
        QPushButton* memoryFindNextButton = nullptr;
        QTableView* memoryView = nullptr;
        QLabel* status = nullptr;
        QLabel* customMemoryBanksIndication = nullptr;
    };

    // The action menu's item that shows memory with bit 7 cleared.
    static constexpr int kHighASCIIItemTag = 4;

    static std::unique_ptr<QNBInspectorController> makeInspectorControllerForDocument(IInspectorDocument* document);
    explicit QNBInspectorController(IInspectorDocument* document);
    // Detaches when still attached, without telling the document.
    ~QNBInspectorController() override;

    // ---- for the document
    // Brings the window to the front; the first time also attaches to the machine.
    void showInspector();
    // Closes the window when it is loaded (which detaches and lets the machine run).
    void close();
    // Detaches; with reportResume and the machine in a break, tells the document it runs.
    void endInspectingAndReportResume(bool reportResume);
    bool isInBreak() const;
    QNBInspectorSettings* mInspectorSettings() const { return mSettings.get(); }
    // Replaces the settings by those of an archive made by QNBInspectorSettings::Archive.
    void applyInspectorSettings(std::span<const uint8_t> archive);
    QNBInspectorWindowStatus allWindowStatus() const;
    void setAllWindowStatus(const QNBInspectorWindowStatus& status);
    void documentNameChanged();

    // ---- for the other inspector windows
    IInspectorDocument* document() const { return mDocument; }
    AIIInspector* mInspector() const { return mAttachedInspector.get(); }
    bool mInterpretHighASCII() const { return mHighASCII; }
    // An editor changed registers or memory.
    void machineStateChanged();
    void instructionTrailWindowWillClose();
    void getUserMemBankConfig(MemoryBankConfiguration* banks) const;
    void setUserMemBankConfig(const MemoryBankConfiguration* banks);

    // ---- the window's actions
    void onBreak();
    void onResume();
    void onStepInto();
    void onStepOver();
    void onStepOut();
    void onAppleIIASCII();
    void onVideo();
    void onDiskDrives();
    void onInstructionTrail();
    // Whether an item of the action menu can be chosen now.
    bool validateMenuItem(const QAction* item) const;

    // ---- the disassembly and memory panes
    // Puts the address's row at the top of the disassembly (as far as the rows go).
    void positionDisasmTo(int row);
    void positionDisasmToMatchPC();
    void onDisasmShowAddress();
    void onDisasmShowCurrent();
    void onNewDisasmAddress();
    void disasmDidScroll();
    void scrollMemoryToShowAddress(unsigned address);
    void onMemoryShowAddress();
    void onNewMemoryAddress();
    // In a break: the search text's bytes from address 0, or after the last find.
    void onFindFirst();
    void onFindNext();
    void onEnteredFindString();
    // In a break: a range of memory, as the panes show it, into a file of raw bytes.
    void onDumpMemoryToFile();
    // The bytes last found, [start, end).
    uint32_t currentFindStart() const { return mCurrentFindStart; }
    uint32_t currentFindEnd() const { return mCurrentFindEnd; }
    QNBInspectorDisasmDataSource* disasmDataSource() const { return mDisasmDataSource; }
    QNBInspectorMemoryDataSource* memoryDataSource() const { return mMemoryDataSource; }
    // Which of the found bytes [findStart, findEnd) lie in the memory row at rowAddress.
    static bool FoundBytesInRow(unsigned rowAddress, uint32_t findStart, uint32_t findEnd, unsigned* firstByte,
                                unsigned* count);
    // The highlight of the found bytes in a memory row's line (its digits, its characters),
    // for the line drawn in textRect with characters characterWidth wide; none in that row.
    std::vector<QRectF> makeHiliteRects(const QRectF& textRect, double characterWidth, unsigned lineAddress) const;

    // ---- sheets and editors
    void onEditBreakpoints();
    // In a break only.
    void onMemoryBanks();
    void onModifyMemory();
    void onModifyRegisters();
    QNBMemoryEditorController* memoryEditorController() const { return mMemoryEditorController.get(); }
    QNBCPUEditorController* cpuEditorController() const { return mCPUEditorController.get(); }

    // ---- from the event handler
    // What the machine hands over: a break reason (1-9), or that it runs again.
    static constexpr int kResumedEvent = 0;
    // Any thread, without waiting: the event reaches enteredBreak or resumedFromBreak on the
    // main thread in a later turn of its event loop, in the order handed over.
    void handOverMachineEvent(int event);
    // Main thread.
    void enteredBreak(int reason);
    void resumedFromBreak();

    // ---- the window
    QMainWindow* window(); // loads it
    bool isWindowLoaded() const { return mWindow != nullptr; }
    const Outlets& outlets(); // loads the window
    QMenu* actionMenu() const { return mActionMenuItems; }
    QNBInspectorEventHandler* eventHandler() const { return mHandler.get(); }
    QNBDiskDriveInspectorController* diskDriveInspector() const { return mDDInspectorController.get(); }
    QNBInspectorVideoController* videoInspector() const { return mVideoController.get(); }
    QNBInstructionTrailController* instructionTrail() const { return mInstructionTrailController.get(); }

    // ---- class operations shared by the inspector windows
    static bool isValidAppleIIAddress(const std::string& text) { return QNBInspectorHexText::isValidAppleIIAddress(text); }
    static int intFromHexString(const std::string& text) { return QNBInspectorHexText::intFromHexString(text); }
    static bool isValidSearchString(const std::string& text) { return QNBInspectorHexText::isValidSearchString(text); }
    static std::optional<std::vector<uint8_t>> makeSearchDataFromString(const std::string& text)
    {
        return QNBInspectorHexText::makeSearchDataFromString(text);
    }

    // Where Step Out stops: the return address of the innermost frame above S, a subroutine's
    // (two bytes pushed by JSR, which pushes its return address minus one) or an interrupt's
    // (IRQ, NMI, BRK); none when the stack holds no such frame.
    static std::optional<uint16_t> StepOutTarget(const uint8_t bytes[256], const uint8_t kinds[256], uint8_t s);
    // The registers view: registers, flags under their letters, and the cycle count.
    static std::string ProcessorStateText(const AIIInspectorRegisters& registers);
    // The stack view: the highest address first, a two-byte frame on one line, each byte
    // named by the kind of push that put it there.
    static std::string StackText(const uint8_t bytes[256], const uint8_t kinds[256], uint8_t s);
    // The status line of a break.
    std::string StatusText(int reason) const;

private:
    class Window;

    // The handed-over events travel through this queue under its own lock, and only a bare
    // queued call crosses Qt's event queue.
    Q_INVOKABLE void takeMachineEvents();
    void windowDidLoad();
    void windowWillClose();
    std::string makeWindowTitle() const;
    std::vector<QWidget*> breakModeControls() const;
    void setUIInBreakMode(int reason);
    void setUIInRunMode();
    void updateActionMenu();
    void showProcessorState();
    void showStack();
    void setUpPanes();
    void reloadPanes();
    void showPanesAtBreak();
    void controlTextDidChange(QLineEdit* field);
    void findFrom(uint32_t start);
    std::vector<QWidget*> loadedAuxiliaryWindows() const;

    IInspectorDocument* mDocument; // owns this controller
    AIIComputer* mComputer;        // the document's, not owned
    std::unique_ptr<QNBInspectorSettings> mSettings;
    std::unique_ptr<QNBInspectorEventHandler> mHandler; // while attached
    std::unique_ptr<AIIInspector> mAttachedInspector;   // while attached; goes before mHandler
    QFont mStdMonoFont;
    bool mHighASCII = false;
    MemoryBankConfiguration mUserMemBankConfig;
    uint32_t mCurrentFindStart = 0;
    uint32_t mCurrentFindEnd = 0;
    bool mMustShowDDWindowOnActivate = false;
    bool mMustShowVideoWindowOnActivate = false;
    bool mMustShowMemoryEditorOnActivate = false;
    bool mMustShowCPUEditorOnActivate = false;
    std::string mNIBWindowTitle;
    uint32_t mLastUsedDumpStart = 0;
    uint32_t mLastUsedDumpEnd = 0xFFFF;
    std::unique_ptr<QNBMemoryEditorController> mMemoryEditorController;
    std::unique_ptr<QNBCPUEditorController> mCPUEditorController;

    std::mutex mMachineEventsMutex;
    std::vector<int> mMachineEvents;

    std::unique_ptr<QMainWindow> mWindow;
    Outlets mOutlets;
    std::unique_ptr<QNBDiskDriveInspectorController> mDDInspectorController;
    std::unique_ptr<QNBInspectorVideoController> mVideoController;
    std::unique_ptr<QNBInstructionTrailController> mInstructionTrailController;
    QMenu* mActionMenuItems = nullptr; // the window's
    QNBInspectorDisasmDataSource* mDisasmDataSource = nullptr; // the window's
    QNBInspectorMemoryDataSource* mMemoryDataSource = nullptr; // the window's
};
