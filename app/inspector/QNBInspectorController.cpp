#include "app/inspector/QNBInspectorController.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/configuration/QNBConfiguration.h"
#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBCPUEditorController.h"
#include "app/inspector/QNBDiskDriveInspectorController.h"
#include "app/inspector/QNBInspectorBreakpointController.h"
#include "app/inspector/QNBInspectorEventHandler.h"
#include "app/inspector/QNBInspectorMemoryBanksController.h"
#include "app/inspector/QNBInspectorMemoryDataSource.h"
#include "app/inspector/QNBInspectorVideoController.h"
#include "app/inspector/QNBInstructionTrailController.h"
#include "app/inspector/QNBMemoryEditorController.h"
#include "app/inspector/model/QNBComputerLock.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AII6502Core.h"
#include "core/AIIComputer.h"
#include "core/AIIInspector.h"
#include "platform/Alerts.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"

namespace {

// Indexed by the core's stack tags.
constexpr const char* kStackKindNames[] = {"", "JSR", "IRQ", "NMI", "BRK", "PHP", "PHX", "PHY"};

bool IsFrameKind(uint8_t kind)
{
    return kind >= kStackTagJSR && kind <= kStackTagBRK;
}

// Status texts by break reason (1-9).
constexpr const char* kStatusKeys[] = {
    TEXT_KEY("InspectorStatus01"), TEXT_KEY("InspectorStatus02"), TEXT_KEY("InspectorStatus03"),
    TEXT_KEY("InspectorStatus04"), TEXT_KEY("InspectorStatus05"), TEXT_KEY("InspectorStatus06"),
    TEXT_KEY("InspectorStatus07"), TEXT_KEY("InspectorStatus08"), TEXT_KEY("InspectorStatus09"),
};

// Names of the registers and flags a processor watchpoint watches, by item.
constexpr const char* kProcessorItemKeys[] = {
    TEXT_KEY("ProcessorItem00"), TEXT_KEY("ProcessorItem01"), TEXT_KEY("ProcessorItem02"),
    TEXT_KEY("ProcessorItem03"), TEXT_KEY("ProcessorItem04"), TEXT_KEY("ProcessorItem05"),
    TEXT_KEY("ProcessorItem06"), TEXT_KEY("ProcessorItem07"), TEXT_KEY("ProcessorItem08"),
    TEXT_KEY("ProcessorItem09"), TEXT_KEY("ProcessorItem10"), TEXT_KEY("ProcessorItem11"),
};

// The action menu. An item without an action stays disabled; the others that need a stopped
// machine are enabled only in a break.
struct ActionMenuItem {
    const char* key;
    int tag;
    bool inBreakOnly;
    void (QNBInspectorController::*action)();
};

constexpr ActionMenuItem kActionMenu[] = {
    {TEXT_KEY("InspectorBreakpointsMenuItem"), 0, false, &QNBInspectorController::onEditBreakpoints},
    {TEXT_KEY("InspectorMemoryBanksMenuItem"), 0, true, &QNBInspectorController::onMemoryBanks},
    {TEXT_KEY("InspectorVideoMenuItem"), 0, true, &QNBInspectorController::onVideo},
    {TEXT_KEY("InspectorDiskDrivesMenuItem"), 0, true, &QNBInspectorController::onDiskDrives},
    {TEXT_KEY("InspectorInstructionTrailMenuItem"), 0, true, &QNBInspectorController::onInstructionTrail},
    {TEXT_KEY("InspectorModifyMemoryMenuItem"), 0, true, &QNBInspectorController::onModifyMemory},
    {TEXT_KEY("InspectorModifyRegistersMenuItem"), 0, true, &QNBInspectorController::onModifyRegisters},
    {TEXT_KEY("InspectorDumpMemoryMenuItem"), 0, true, &QNBInspectorController::onDumpMemoryToFile},
    {TEXT_KEY("InspectorAppleIIASCIIMenuItem"), QNBInspectorController::kHighASCIIItemTag, true,
     &QNBInspectorController::onAppleIIASCII},
};

} // namespace

// The main window; its closing ends the inspection.
class QNBInspectorController::Window final : public QMainWindow {
public:
    explicit Window(QNBInspectorController* controller) : mController(controller) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        mController->windowWillClose();
        QMainWindow::closeEvent(event);
    }

private:
    QNBInspectorController* mController;
};

// ---- life ----------------------------------------------------------------------------------

std::unique_ptr<QNBInspectorController> QNBInspectorController::makeInspectorControllerForDocument(
    IInspectorDocument* document)
{
    return std::make_unique<QNBInspectorController>(document);
}

QNBInspectorController::QNBInspectorController(IInspectorDocument* document)
    : mDocument(document),
      mComputer(document->computer()),
      mSettings(std::make_unique<QNBInspectorSettings>(mComputer)),
      mStdMonoFont(QFontDatabase::systemFont(QFontDatabase::FixedFont))
{
    mStdMonoFont.setPointSize(10);
    mMemoryEditorController = QNBMemoryEditorController::memoryEditorControllerForInspectorController(this);
    mCPUEditorController = QNBCPUEditorController::cpuEditorControllerForInspectorController(this);
    mDDInspectorController = QNBDiskDriveInspectorController::diskDriveControllerForInspectorController(this);
    mVideoController = QNBInspectorVideoController::videoControllerForInspectorController(this);
    mInstructionTrailController = QNBInstructionTrailController::instructionTrailControllerForInspectorController(this);
}

QNBInspectorController::~QNBInspectorController()
{
    // The machine must never keep a handler that is going away.
    if (mHandler)
        endInspectingAndReportResume(false);
}

// ---- the window ------------------------------------------------------------------------------

QMainWindow* QNBInspectorController::window()
{
    if (!mWindow)
        windowDidLoad();
    return mWindow.get();
}

const QNBInspectorController::Outlets& QNBInspectorController::outlets()
{
    window();
    return mOutlets;
}

void QNBInspectorController::windowDidLoad()
{
    mWindow = std::make_unique<Window>(this);
    mNIBWindowTitle = LocalizedText("InspectorWindowTitle");
    Outlets& o = mOutlets;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);

    // Run controls, the action menu and the processor's name.
    auto* controls = new QHBoxLayout;
    o.breakButton = new QPushButton(LocalizedQText("InspectorBreakButton"));
    o.resumeButton = new QPushButton(LocalizedQText("InspectorResumeButton"));
    o.stepIntoButton = new QPushButton(LocalizedQText("InspectorStepIntoButton"));
    o.stepOverButton = new QPushButton(LocalizedQText("InspectorStepOverButton"));
    o.stepOutButton = new QPushButton(LocalizedQText("InspectorStepOutButton"));
    for (QPushButton* button : {o.breakButton, o.resumeButton, o.stepIntoButton, o.stepOverButton, o.stepOutButton})
        controls->addWidget(button);
    controls->addStretch();
    o.actionMenu = new QToolButton;
    o.actionMenu->setText(LocalizedQText("InspectorActionMenu"));
    o.actionMenu->setPopupMode(QToolButton::InstantPopup);
    mActionMenuItems = new QMenu(o.actionMenu);
    for (size_t row = 0; row < std::size(kActionMenu); ++row) {
        const ActionMenuItem& item = kActionMenu[row];
        QAction* action = mActionMenuItems->addAction(LocalizedQText(item.key));
        action->setData(int(row));
        action->setProperty("tag", item.tag);
        if (item.tag == kHighASCIIItemTag)
            action->setCheckable(true);
        if (item.action)
            connect(action, &QAction::triggered, this, [this, handler = item.action] { (this->*handler)(); });
    }
    connect(mActionMenuItems, &QMenu::aboutToShow, this, &QNBInspectorController::updateActionMenu);
    o.actionMenu->setMenu(mActionMenuItems);
    controls->addWidget(o.actionMenu);
    o.processorLabel = new QLabel;
    o.processorLabel->setMinimumWidth(o.processorLabel->fontMetrics().horizontalAdvance(QStringLiteral("65C02 ")));
    controls->addWidget(o.processorLabel);
    layout->addLayout(controls);

    connect(o.breakButton, &QPushButton::clicked, this, &QNBInspectorController::onBreak);
    connect(o.resumeButton, &QPushButton::clicked, this, &QNBInspectorController::onResume);
    connect(o.stepIntoButton, &QPushButton::clicked, this, &QNBInspectorController::onStepInto);
    connect(o.stepOverButton, &QPushButton::clicked, this, &QNBInspectorController::onStepOver);
    connect(o.stepOutButton, &QPushButton::clicked, this, &QNBInspectorController::onStepOut);

    // Registers and stack on the left, the disassembly and memory panes on the right.
    auto* panes = new QHBoxLayout;
    auto* machine = new QVBoxLayout;
    const int textWidth = QFontMetrics(mStdMonoFont).horizontalAdvance(QString(24, QLatin1Char('0')));
    o.processorView = new QPlainTextEdit;
    o.stackView = new QPlainTextEdit;
    for (QPlainTextEdit* view : {o.processorView, o.stackView}) {
        view->setReadOnly(true);
        view->setFont(mStdMonoFont);
        view->setLineWrapMode(QPlainTextEdit::NoWrap);
        view->setFixedWidth(textWidth);
    }
    o.processorView->setFixedHeight(QFontMetrics(mStdMonoFont).lineSpacing() * 10);
    o.processorView->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    machine->addWidget(o.processorView);
    machine->addWidget(o.stackView, 1);
    panes->addLayout(machine);

    auto* views = new QVBoxLayout;
    auto* disasmBar = new QHBoxLayout;
    disasmBar->addWidget(new QLabel(LocalizedQText("InspectorDisassemblyLabel")));
    o.disasmAddress = new QLineEdit;
    o.disasmShowButton = new QPushButton(LocalizedQText("InspectorShowButton"));
    o.disasmShowCurrent = new QPushButton(LocalizedQText("InspectorShowCurrentButton"));
    disasmBar->addWidget(o.disasmAddress);
    disasmBar->addWidget(o.disasmShowButton);
    disasmBar->addWidget(o.disasmShowCurrent);
    disasmBar->addStretch();
    views->addLayout(disasmBar);
    o.disasmView = new QTableView;
    views->addWidget(o.disasmView, 1);

    auto* memoryBar = new QHBoxLayout;
    memoryBar->addWidget(new QLabel(LocalizedQText("InspectorMemoryLabel")));
    o.memoryAddress = new QLineEdit;
    o.memoryShowButton = new QPushButton(LocalizedQText("InspectorShowButton"));
    o.memorySearchString = new QLineEdit;
    o.memoryFindFirstButton = new QPushButton(LocalizedQText("InspectorFindFirstButton"));
    o.memoryFindNextButton = new QPushButton(LocalizedQText("InspectorFindNextButton"));
    memoryBar->addWidget(o.memoryAddress);
    memoryBar->addWidget(o.memoryShowButton);
    memoryBar->addStretch();
    memoryBar->addWidget(o.memorySearchString);
    memoryBar->addWidget(o.memoryFindFirstButton);
    memoryBar->addWidget(o.memoryFindNextButton);
    views->addLayout(memoryBar);
    o.memoryView = new QTableView;
    views->addWidget(o.memoryView, 1);

    const int addressWidth = QFontMetrics(mStdMonoFont).horizontalAdvance(QStringLiteral("00000"));
    for (QLineEdit* field : {o.disasmAddress, o.memoryAddress}) {
        field->setFont(mStdMonoFont);
        field->setFixedWidth(addressWidth + 12);
    }
    o.memorySearchString->setFont(mStdMonoFont);
    for (QTableView* table : {o.disasmView, o.memoryView}) {
        table->setFont(mStdMonoFont);
        table->verticalHeader()->hide();
        table->horizontalHeader()->setStretchLastSection(true);
        table->setShowGrid(false);
        table->setMinimumWidth(QFontMetrics(mStdMonoFont).horizontalAdvance(QString(76, QLatin1Char('0'))));
        table->setMinimumHeight(QFontMetrics(mStdMonoFont).lineSpacing() * 12);
    }
    panes->addLayout(views, 1);
    layout->addLayout(panes, 1);

    // The status line, and the note that the views read other banks than the processor.
    auto* statusBar = new QHBoxLayout;
    o.status = new QLabel;
    o.customMemoryBanksIndication = new QLabel(LocalizedQText("InspectorCustomMemoryBanks"));
    statusBar->addWidget(o.status, 1);
    statusBar->addWidget(o.customMemoryBanksIndication);
    layout->addLayout(statusBar);

    mWindow->setCentralWidget(content);
    mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
    setUIInRunMode();

    // The window grows and shrinks in height only.
    const QSize size = mWindow->sizeHint();
    mWindow->resize(size);
    mWindow->setMinimumWidth(size.width());
    mWindow->setMaximumWidth(size.width());

    updateActionMenu();
    o.customMemoryBanksIndication->hide();
    setUpPanes();
}

std::string QNBInspectorController::makeWindowTitle() const
{
    return Format("%@ - %@", mNIBWindowTitle, mDocument->displayName());
}

void QNBInspectorController::documentNameChanged()
{
    if (mWindow)
        mWindow->setWindowTitle(QString::fromStdString(makeWindowTitle()));
    mMemoryEditorController->documentNameChanged();
    mCPUEditorController->documentNameChanged();
    mDDInspectorController->documentNameChanged();
    mVideoController->documentNameChanged();
    mInstructionTrailController->documentNameChanged();
}

void QNBInspectorController::windowWillClose()
{
    if (mAttachedInspector)
        mAttachedInspector->ClearTrail();
    endInspectingAndReportResume(false);
    mMemoryEditorController->close();
    mCPUEditorController->close();
    for (QWidget* auxiliary : loadedAuxiliaryWindows())
        auxiliary->close();
    mSettings->SetTrail(false, 0);
    resumedFromBreak();
}

void QNBInspectorController::close()
{
    if (!mWindow)
        return;
    if (mWindow->isVisible())
        mWindow->close();
    else if (mHandler)
        windowWillClose();
}

// ---- attaching -----------------------------------------------------------------------------

void QNBInspectorController::showInspector()
{
    QMainWindow* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
    if (mHandler || !mComputer)
        return;
    {
        QNBComputerLock lock(mComputer);
        mHandler = std::make_unique<QNBInspectorEventHandler>(this, mSettings.get());
        mAttachedInspector.reset(mComputer->CreateInspector(mHandler.get()));
        if (!mAttachedInspector) {
            mHandler.reset();
            return;
        }
        mSettings->SetInspector(mAttachedInspector.get());
    }
    mOutlets.processorLabel->setText(mAttachedInspector->GetProcessorType() == kKind65C02 ? QStringLiteral("65C02")
                                                                                  : QStringLiteral("6502"));
}

void QNBInspectorController::endInspectingAndReportResume(bool reportResume)
{
    bool wasInBreak = false;
    if (mAttachedInspector) {
        wasInBreak = mAttachedInspector->IsInBreak();
        // Deleting the inspector detaches the handler and lets a stopped machine run on.
        mAttachedInspector.reset();
        mSettings->SetInspector(nullptr);
    }
    mHandler.reset();
    if (reportResume && wasInBreak)
        mDocument->onResume();
}

bool QNBInspectorController::isInBreak() const
{
    return mAttachedInspector && mAttachedInspector->IsInBreak();
}

void QNBInspectorController::applyInspectorSettings(std::span<const uint8_t> archive)
{
    auto settings = std::make_unique<QNBInspectorSettings>(mComputer, archive);
    // The handler checks with the settings on the processor thread: an attached inspector
    // moves to the new ones under the machine lock before the old ones go.
    QNBComputerLock lock(mComputer);
    if (mHandler) {
        settings->SetInspector(mAttachedInspector.get());
        mHandler->SetSettings(settings.get());
    }
    mSettings = std::move(settings);
}

// ---- breaks -------------------------------------------------------------------------------

void QNBInspectorController::handOverMachineEvent(int event)
{
    {
        std::lock_guard<std::mutex> lock(mMachineEventsMutex);
        mMachineEvents.push_back(event);
    }
    QMetaObject::invokeMethod(this, "takeMachineEvents", Qt::QueuedConnection);
}

void QNBInspectorController::takeMachineEvents()
{
    std::vector<int> events;
    {
        std::lock_guard<std::mutex> lock(mMachineEventsMutex);
        events.swap(mMachineEvents);
    }
    for (int event : events) {
        if (event == kResumedEvent)
            resumedFromBreak();
        else
            enteredBreak(event);
    }
}

void QNBInspectorController::enteredBreak(int reason)
{
    if (!mAttachedInspector)
        return;
    QNBComputerLock lock(mComputer);
    if (!mAttachedInspector->IsInBreak())
        return;
    mAttachedInspector->GetCurrentBankSelection(&mUserMemBankConfig);
    QMainWindow* shown = window();
    shown->show();
    shown->raise();
    shown->activateWindow();
    setUIInBreakMode(reason);
    mDocument->onBreak();
    showProcessorState();
    showStack();
    showPanesAtBreak();
    mSettings->RefreshWatchpointReferences();
    mMemoryEditorController->setUIInBreakMode();
    mCPUEditorController->setUIInBreakMode();
    mDDInspectorController->setUIInBreakMode();
    mVideoController->setUIInBreakMode();
    mInstructionTrailController->setUIInBreakMode();
}

void QNBInspectorController::resumedFromBreak()
{
    if (mInstructionTrailController->isWindowLoaded())
        mSettings->SetTrailSize(mInstructionTrailController->trailSize());
    if (mWindow)
        setUIInRunMode();
    mMemoryEditorController->setUIInRunMode();
    mCPUEditorController->setUIInRunMode();
    mDDInspectorController->setUIInRunMode();
    mVideoController->setUIInRunMode();
    mInstructionTrailController->setUIInRunMode();
    mDocument->onResume();
    if (mWindow) {
        reloadPanes();
        mOutlets.memoryView->clearSelection();
        mOutlets.processorView->setPlainText(QStringLiteral(" "));
        mOutlets.stackView->setPlainText(QStringLiteral(" "));
        mOutlets.customMemoryBanksIndication->hide();
    }
}

void QNBInspectorController::onBreak()
{
    if (mAttachedInspector && !mAttachedInspector->IsInBreak())
        mAttachedInspector->Break();
}

void QNBInspectorController::onResume()
{
    if (mAttachedInspector)
        mAttachedInspector->Resume();
    if (QWidget* machineWindow = mDocument->mainWindow()) {
        machineWindow->raise();
        machineWindow->activateWindow();
    }
}

void QNBInspectorController::onStepInto()
{
    if (!isInBreak())
        return;
    mHandler->RequestStop();
    mAttachedInspector->Resume();
}

void QNBInspectorController::onStepOver()
{
    if (!isInBreak())
        return;
    constexpr uint8_t kJSR = 0x20;
    if (mAttachedInspector->GetOpcodeAtPC() != kJSR) {
        onStepInto();
        return;
    }
    AIIInspectorRegisters registers;
    mAttachedInspector->GetRegisters(&registers);
    mHandler->SetStepTarget(registers.pc + 3);
    onResume();
}

std::optional<uint16_t> QNBInspectorController::StepOutTarget(const uint8_t bytes[256], const uint8_t kinds[256],
                                                              uint8_t s)
{
    for (int j = s + 1; j <= 0xFE; ++j) {
        if (!IsFrameKind(kinds[j]) || kinds[j + 1] != kinds[j])
            continue;
        const int address = bytes[j] | bytes[j + 1] << 8;
        return uint16_t(kinds[j] == kStackTagJSR ? address + 1 : address);
    }
    return std::nullopt;
}

void QNBInspectorController::onStepOut()
{
    if (!isInBreak())
        return;
    uint8_t bytes[256];
    uint8_t kinds[256];
    AIIInspectorRegisters registers;
    if (!mAttachedInspector->GetStackPage(bytes, kinds) || !mAttachedInspector->GetRegisters(&registers)) {
        RunCriticalAlert(window(), std::nullopt, LocalizedFormat("InspectorCantStepOutErr"), std::nullopt,
                         std::nullopt);
        return;
    }
    const std::optional<uint16_t> target = StepOutTarget(bytes, kinds, registers.s);
    if (!target) {
        RunInformationalAlert(window(), std::nullopt, LocalizedFormat("InspectorCantStepOutInfo"), std::nullopt,
                              std::nullopt);
        outlets().stepOutButton->setEnabled(false);
        return;
    }
    mHandler->SetStepTarget(*target);
    onResume();
}

void QNBInspectorController::onVideo()
{
    mVideoController->showVideoInspector();
}

void QNBInspectorController::onDiskDrives()
{
    mDDInspectorController->showDiskDriveInspector();
}

void QNBInspectorController::onInstructionTrail()
{
    mInstructionTrailController->showInstructionTrail();
    mSettings->SetTrail(true, 0);
}

void QNBInspectorController::onAppleIIASCII()
{
    mHighASCII = !mHighASCII;
    updateActionMenu();
    if (mMemoryDataSource)
        mMemoryDataSource->reload();
}

void QNBInspectorController::onEditBreakpoints()
{
    // Without an attached inspector the sheet learns the machine from its configuration.
    auto* sheet = QNBInspectorBreakpointController::inspectorBreakpointController(
        mSettings.get(), mAttachedInspector.get(), mDocument->configuration(), window());
    sheet->doIt();
}

void QNBInspectorController::onMemoryBanks()
{
    if (!isInBreak())
        return;
    QNBInspectorMemoryBanksController::memoryBanksControllerForInspectorController(this)->doIt(window());
}

void QNBInspectorController::onModifyMemory()
{
    mMemoryEditorController->showMemoryEditor();
}

void QNBInspectorController::onModifyRegisters()
{
    mCPUEditorController->showCPUEditor();
}

// ---- what the window shows ------------------------------------------------------------------

std::string QNBInspectorController::ProcessorStateText(const AIIInspectorRegisters& registers)
{
    std::string flags;
    for (int bit = 7; bit >= 0; --bit) {
        flags += (registers.p >> bit & 1) ? '1' : '0';
        if (bit > 0)
            flags += ' ';
    }
    return Format("A: %02X    S: %02X\nX: %02X   PC: %04X\nY: %02X\n\nN V - B D I Z C\n%s\n\nCycle count\n%llu",
                  registers.a, registers.s, registers.x, registers.pc, registers.y, flags, registers.cycleCount);
}

std::string QNBInspectorController::StackText(const uint8_t bytes[256], const uint8_t kinds[256], uint8_t s)
{
    std::string text;
    for (int i = s + 1; i <= 0xFF;) {
        std::string line;
        if (i != 0xFF && IsFrameKind(kinds[i]) && kinds[i + 1] == kinds[i]) {
            line = Format("%04X: %02X%02X %@\n", 0x100 + i, bytes[i + 1], bytes[i], kStackKindNames[kinds[i]]);
            i += 2;
        } else {
            const uint8_t kind = kinds[i];
            const bool named = kind == kStackTagNone || kind == kStackTagStatus || kind == kStackTagPHX ||
                               kind == kStackTagPHY;
            line = Format("%04X: %02X   %@\n", 0x100 + i, bytes[i], named ? kStackKindNames[kind] : "?");
            i += 1;
        }
        text.insert(0, line);
    }
    if (text.empty())
        return LocalizedText("EmptyStackStr");
    return text + LocalizedText("TopOfStackStr");
}

std::string QNBInspectorController::StatusText(int reason) const
{
    if (reason < 1 || reason > int(std::size(kStatusKeys)))
        return Format(LocalizedFormat(Format("InspectorStatus%02d", reason)));
    const FormatString format = LocalizedFormat(kStatusKeys[reason - 1]);
    switch (reason) {
    case 6: {
        int address = 0;
        uint8_t oldValue = 0;
        uint8_t newValue = 0;
        mSettings->GetMemoryWatchHit(&address, &oldValue, &newValue);
        return Format(format, address, oldValue, newValue);
    }
    case 7: {
        int item = 0;
        uint8_t oldValue = 0;
        uint8_t newValue = 0;
        mSettings->GetProcessorWatchHit(&item, &oldValue, &newValue);
        const std::string name = item >= 0 && item < int(std::size(kProcessorItemKeys))
                                     ? LocalizedText(kProcessorItemKeys[item])
                                     : std::string();
        return Format(format, name, oldValue, newValue);
    }
    case 8:
    case 9: {
        uint16_t address = 0;
        uint8_t value = 0;
        mSettings->GetIOBreakHit(&address, &value);
        return reason == 8 ? Format(format, address) : Format(format, address, value);
    }
    default:
        return Format(format);
    }
}

void QNBInspectorController::showProcessorState()
{
    if (!mAttachedInspector || !mWindow)
        return;
    mOutlets.processorLabel->setText(mAttachedInspector->GetProcessorType() == kKind65C02 ? QStringLiteral("65C02")
                                                                                  : QStringLiteral("6502"));
    AIIInspectorRegisters registers;
    mAttachedInspector->GetRegisters(&registers);
    mOutlets.processorView->setPlainText(QString::fromStdString(ProcessorStateText(registers)));
}

void QNBInspectorController::showStack()
{
    if (!mAttachedInspector || !mWindow)
        return;
    uint8_t bytes[256];
    uint8_t kinds[256];
    AIIInspectorRegisters registers;
    QPlainTextEdit* view = mOutlets.stackView;
    if (!mAttachedInspector->GetBankedStackPage(bytes, kinds, int(mUserMemBankConfig.mZPBank)) ||
        !mAttachedInspector->GetRegisters(&registers)) {
        view->setPlainText(LocalizedQText("NoStackDataStr"));
        return;
    }
    view->setPlainText(QString::fromStdString(StackText(bytes, kinds, registers.s)));
    view->moveCursor(QTextCursor::End);
    view->ensureCursorVisible();
}

void QNBInspectorController::machineStateChanged()
{
    showProcessorState();
    showStack();
    reloadPanes();
}

// The controls that work only on a stopped machine: the panes' address fields and scrollers,
// Show Current and the search field.
std::vector<QWidget*> QNBInspectorController::breakModeControls() const
{
    const Outlets& o = mOutlets;
    return {o.disasmAddress, o.memoryAddress, o.disasmView->verticalScrollBar(), o.memoryView->verticalScrollBar(),
            o.disasmShowCurrent, o.memorySearchString};
}

void QNBInspectorController::setUIInBreakMode(int reason)
{
    Outlets& o = mOutlets;
    o.breakButton->setEnabled(false);
    for (QPushButton* button : {o.resumeButton, o.stepIntoButton, o.stepOverButton, o.stepOutButton})
        button->setEnabled(true);
    for (QWidget* control : breakModeControls())
        control->setEnabled(true);
    o.disasmShowButton->setEnabled(isValidAppleIIAddress(o.disasmAddress->text().toStdString()));
    o.memoryShowButton->setEnabled(isValidAppleIIAddress(o.memoryAddress->text().toStdString()));
    o.memoryFindFirstButton->setEnabled(isValidSearchString(o.memorySearchString->text().toStdString()));
    o.memoryFindNextButton->setEnabled(false);
    mCurrentFindStart = 0;
    mCurrentFindEnd = 0;
    o.status->setText(QString::fromStdString(StatusText(reason)));
    updateActionMenu();
}

void QNBInspectorController::setUIInRunMode()
{
    Outlets& o = mOutlets;
    o.breakButton->setEnabled(true);
    for (QPushButton* button : {o.resumeButton, o.stepIntoButton, o.stepOverButton, o.stepOutButton,
                                o.disasmShowButton, o.memoryShowButton, o.memoryFindFirstButton,
                                o.memoryFindNextButton})
        button->setEnabled(false);
    for (QWidget* control : breakModeControls())
        control->setEnabled(false);
    o.status->setText(LocalizedQText("InspectorStatusRunning"));
    updateActionMenu();
}

bool QNBInspectorController::validateMenuItem(const QAction* item) const
{
    const QVariant row = item->data();
    if (!row.isValid() || row.toInt() < 0 || row.toInt() >= int(std::size(kActionMenu)))
        return true;
    const ActionMenuItem& entry = kActionMenu[row.toInt()];
    return entry.action && (!entry.inBreakOnly || isInBreak());
}

void QNBInspectorController::updateActionMenu()
{
    if (!mActionMenuItems)
        return;
    for (QAction* item : mActionMenuItems->actions()) {
        item->setEnabled(validateMenuItem(item));
        if (item->property("tag").toInt() == kHighASCIIItemTag)
            item->setChecked(mHighASCII);
    }
}

// ---- the other windows' access ------------------------------------------------------------

void QNBInspectorController::instructionTrailWindowWillClose()
{
    mSettings->SetTrail(false, 0);
    if (mAttachedInspector)
        mAttachedInspector->ClearTrail();
}

void QNBInspectorController::getUserMemBankConfig(MemoryBankConfiguration* banks) const
{
    *banks = mUserMemBankConfig;
}

void QNBInspectorController::setUserMemBankConfig(const MemoryBankConfiguration* banks)
{
    if (*banks == mUserMemBankConfig)
        return;
    if (mAttachedInspector && mWindow) {
        MemoryBankConfiguration current;
        mAttachedInspector->GetCurrentBankSelection(&current);
        mOutlets.customMemoryBanksIndication->setVisible(!(*banks == current));
    }
    mUserMemBankConfig = *banks;
    reloadPanes();
    showStack();
}

// ---- window status ------------------------------------------------------------------------

std::vector<QWidget*> QNBInspectorController::loadedAuxiliaryWindows() const
{
    std::vector<QWidget*> windows;
    if (mDDInspectorController->isWindowLoaded())
        windows.push_back(mDDInspectorController->window());
    if (mVideoController->isWindowLoaded())
        windows.push_back(mVideoController->window());
    if (mInstructionTrailController->isWindowLoaded())
        windows.push_back(mInstructionTrailController->window());
    return windows;
}

QNBInspectorWindowStatus QNBInspectorController::allWindowStatus() const
{
    QNBInspectorWindowStatus status;
    status.mainInspectorWindowVisible = mWindow && mWindow->isVisible();
    status.mustShowDDWindowOnActivate = mMustShowDDWindowOnActivate;
    status.mustShowVideoWindowOnActivate = mMustShowVideoWindowOnActivate;
    status.mustShowMemoryEditorOnActivate = mMustShowMemoryEditorOnActivate;
    status.mustShowCPUEditorOnActivate = mMustShowCPUEditorOnActivate;
    if (mWindow)
        status.mainInspectorWindowFrame = QRectF(mWindow->geometry());
    status.memoryEditorWindowFrame = mMemoryEditorController->windowFrame();
    status.cpuEditorWindowFrame = mCPUEditorController->windowFrame();
    if (mDDInspectorController->isWindowLoaded())
        status.ddWindowFrame = QRectF(mDDInspectorController->window()->geometry());
    if (mVideoController->isWindowLoaded())
        status.videoWindowFrame = QRectF(mVideoController->window()->geometry());
    if (mInstructionTrailController->isWindowLoaded()) {
        status.instructionTrailVisible = mInstructionTrailController->window()->isVisible();
        status.instructionTrailWindowFrame = QRectF(mInstructionTrailController->window()->geometry());
    }
    return status;
}

void QNBInspectorController::setAllWindowStatus(const QNBInspectorWindowStatus& status)
{
    mMustShowDDWindowOnActivate = status.mustShowDDWindowOnActivate;
    mMustShowVideoWindowOnActivate = status.mustShowVideoWindowOnActivate;
    mMustShowMemoryEditorOnActivate = status.mustShowMemoryEditorOnActivate;
    mMustShowCPUEditorOnActivate = status.mustShowCPUEditorOnActivate;
    if (!status.mainInspectorWindowFrame.isEmpty())
        window()->setGeometry(status.mainInspectorWindowFrame.toRect());
    if (!status.memoryEditorWindowFrame.isEmpty())
        mMemoryEditorController->setWindowFrame(status.memoryEditorWindowFrame);
    if (!status.cpuEditorWindowFrame.isEmpty())
        mCPUEditorController->setWindowFrame(status.cpuEditorWindowFrame);
    if (!status.ddWindowFrame.isEmpty())
        mDDInspectorController->window()->setGeometry(status.ddWindowFrame.toRect());
    if (!status.videoWindowFrame.isEmpty())
        mVideoController->window()->setGeometry(status.videoWindowFrame.toRect());
    if (!status.instructionTrailWindowFrame.isEmpty())
        mInstructionTrailController->window()->setGeometry(status.instructionTrailWindowFrame.toRect());
    if (status.mainInspectorWindowVisible)
        showInspector();
    if (status.instructionTrailVisible)
        onInstructionTrail();
}
