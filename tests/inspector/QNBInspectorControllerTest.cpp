#include "app/inspector/QNBInspectorController.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/inspector/QNBInspectorEventHandler.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AIIComputer.h"
#include "core/AIIInspector.h"
#include "core/AIIPrefs.h"
#include "platform/LocalizedStrings.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/inspector/InspectedMachine.h"

using namespace quenby::test::inspector;

namespace {

class InspectorWindowThreads : public InspectedMachine {};

} // namespace

TEST_F(InspectorWindowThreads, ABreakpointStopsAndTheWindowShowsTheMachine)
{
    const QNBInspectorController::Outlets& o = Outlets();
    EXPECT_EQ(Text(o.status->text()), LocalizedText("InspectorStatusRunning"));
    EXPECT_TRUE(o.breakButton->isEnabled());
    EXPECT_FALSE(o.stepOverButton->isEnabled());
    // Running, only the breakpoints sheet can be opened.
    for (QAction* item : controller->actionMenu()->actions()) {
        EXPECT_EQ(controller->validateMenuItem(item), Text(item->text()) == LocalizedText("InspectorBreakpointsMenuItem"))
            << Text(item->text());
    }

    Settings().SetBreakpoint(Address(kCall), true);
    const int breaks = document().breaks + 1; // Start's own stop
    Start(kStart);
    EXPECT_EQ(Text(controller->window()->windowTitle()), LocalizedText("InspectorWindowTitle") + " - Untitled");
    EXPECT_EQ(Text(o.processorLabel->text()), "6502");
    ASSERT_TRUE(WaitForBreaks(breaks + 1));
    const AIIInspectorRegisters registers = Registers();
    EXPECT_EQ(registers.pc, Address(kCall));
    EXPECT_EQ(Text(o.status->text()), LocalizedText("InspectorStatus01"));
    // LDA #$11, LDX #$22, LDY #$33, INC of 0: every flag but I clear; bit 5 reads as set.
    char expected[200];
    std::snprintf(expected, sizeof expected,
                  "A: 11    S: FF\nX: 22   PC: %04X\nY: 33\n\nN V - B D I Z C\n0 0 1 0 0 1 0 0\n\nCycle count\n%llu",
                  Address(kCall), static_cast<unsigned long long>(registers.cycleCount));
    EXPECT_EQ(Text(o.processorView->toPlainText()), expected);
    EXPECT_EQ(Text(o.stackView->toPlainText()), LocalizedText("EmptyStackStr"));
    EXPECT_FALSE(o.breakButton->isEnabled());
    for (QPushButton* button : {o.resumeButton, o.stepIntoButton, o.stepOverButton, o.stepOutButton})
        EXPECT_TRUE(button->isEnabled());
    EXPECT_TRUE(o.disasmAddress->isEnabled());
    EXPECT_FALSE(o.disasmShowButton->isEnabled()); // no address in its field
    // In a break every item works.
    for (QAction* item : controller->actionMenu()->actions()) {
        const bool highASCII = item->property("tag").toInt() == QNBInspectorController::kHighASCIIItemTag;
        EXPECT_TRUE(controller->validateMenuItem(item)) << Text(item->text());
        if (highASCII) {
            item->trigger();
            EXPECT_TRUE(controller->mInterpretHighASCII());
            EXPECT_TRUE(item->isChecked());
        }
    }

    // One step into the subroutine: its JSR frame on the stack.
    Settings().RemoveBreakpoint(Address(kCall));
    controller->onStepInto();
    ASSERT_TRUE(WaitForBreaks(breaks + 2));
    EXPECT_EQ(Registers().pc, Address(kSub));
    EXPECT_EQ(Text(o.status->text()), LocalizedText("InspectorStatus04"));
    char frame[64];
    std::snprintf(frame, sizeof frame, "01FE: %04X JSR\n", Address(kCall) + 2);
    EXPECT_EQ(Text(o.stackView->toPlainText()), frame + LocalizedText("TopOfStackStr"));

    const int resumes = document().resumes;
    controller->onResume();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return document().resumes > resumes; }));
    EXPECT_EQ(Text(o.status->text()), LocalizedText("InspectorStatusRunning"));
    EXPECT_EQ(Text(o.processorView->toPlainText()), " ");
    EXPECT_TRUE(o.breakButton->isEnabled());
    EXPECT_FALSE(o.resumeButton->isEnabled());
    EXPECT_FALSE(o.disasmAddress->isEnabled());
}

TEST_F(InspectorWindowThreads, StepOverAJSRWhoseSubroutineDoesNotReturn)
{
    Settings().SetBreakpoint(Address(kCall), true);
    int breaks = document().breaks + 1; // Start's own stop
    Start(kStart);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    Settings().RemoveBreakpoint(Address(kCall));
    controller->onStepOver();
    EXPECT_TRUE(StaysRunning(breaks));
    EXPECT_EQ(controller->eventHandler()->GetStepTarget(), Address(kAfter));

    // A breakpoint inside stops first; the step's target stays set.
    Settings().SetBreakpoint(Address(kSub), true);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_EQ(Registers().pc, Address(kSub));
    EXPECT_EQ(controller->eventHandler()->GetStepTarget(), Address(kAfter));

    Settings().RemoveBreakpoint(Address(kSub));
    Poke(kReturnVar, 1);
    Resume();
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_EQ(Registers().pc, Address(kAfter));
    EXPECT_EQ(Text(Outlets().status->text()), LocalizedText("InspectorStatus04"));
    EXPECT_EQ(controller->eventHandler()->GetStepTarget(), -1);
}

TEST_F(InspectorWindowThreads, StepOutFindsTheSubroutinesFrame)
{
    Settings().SetBreakpoint(Address(kCall), true);
    int breaks = document().breaks + 1; // Start's own stop
    Start(kStart);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    // S = $FF: nothing to step out of.
    controller->onStepOut();
    ASSERT_EQ(alerts.Alerts().size(), 1u);
    EXPECT_EQ(alerts.Alerts()[0].request.style, AlertStyle::Informational);
    EXPECT_EQ(alerts.Alerts()[0].request.text, LocalizedText("InspectorCantStepOutInfo"));
    EXPECT_FALSE(Outlets().stepOutButton->isEnabled());
    EXPECT_TRUE(controller->isInBreak());

    Settings().RemoveBreakpoint(Address(kCall));
    Settings().SetBreakpoint(Address(kSub), true);
    Resume();
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_TRUE(Outlets().stepOutButton->isEnabled()); // again at the next break
    Settings().RemoveBreakpoint(Address(kSub));
    controller->onStepOut();
    EXPECT_EQ(controller->eventHandler()->GetStepTarget(), Address(kAfter));
    EXPECT_TRUE(StaysRunning(breaks));
    Poke(kReturnVar, 1);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_EQ(Registers().pc, Address(kAfter));
    EXPECT_EQ(Registers().s, 0xFF);
}

TEST_F(InspectorWindowThreads, AnIOBreakStopsBeforeTheAccessWhichRunsOnceResumed)
{
    Start(kStart, true);
    int breaks = document().breaks;
    Settings().SetIOBreak(0x55, true, false);
    Poke(kIOFlagVar, 1);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_EQ(Registers().pc, Address(kIORead));
    EXPECT_EQ(Text(Outlets().status->text()), Format(LocalizedFormat("InspectorStatus08"), 0xC055));
    EXPECT_EQ(Peek(kIODoneVar), 0);

    Resume();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return Peek(kIODoneVar) == 1; }));
    EXPECT_TRUE(StaysRunning(breaks));

    // The next read of the switch stops again.
    Poke(kIOFlagVar, 1);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_EQ(Registers().pc, Address(kIORead));
    EXPECT_EQ(Peek(kIODoneVar), 1);
}

TEST_F(InspectorWindowThreads, AMemoryWatchpointStopsOncePerChange)
{
    Start(kStart, true);
    int breaks = document().breaks;
    Settings().AddMemoryWatchpointAtCurrentValue(kIODoneVar, true, "passes");
    for (uint8_t count = 1; count <= 2; ++count) {
        Poke(kIOFlagVar, 1);
        ASSERT_TRUE(WaitForBreaks(++breaks));
        EXPECT_EQ(Text(Outlets().status->text()),
                  Format(LocalizedFormat("InspectorStatus06"), int(kIODoneVar), count - 1, int(count)));
        Resume();
        EXPECT_TRUE(StaysRunning(breaks));
    }
}

TEST_F(InspectorWindowThreads, StepOverAJSRAtTheTopOfMemoryStopsWhereTheAddressWraps)
{
    Settings().SetBreakpoint(0xFFFE, true);
    int breaks = document().breaks + 1; // Start's own stop
    Start(kWrap);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    ASSERT_EQ(Registers().pc, 0xFFFE);
    controller->onStepOver();
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_EQ(Registers().pc, 0x0001);
    EXPECT_EQ(Text(Outlets().status->text()), LocalizedText("InspectorStatus04"));
}

TEST_F(InspectorWindowThreads, ClosingTheWindowInABreakLetsTheMachineRun)
{
    Settings().SetBreakpoint(Address(kCall), true);
    int breaks = document().breaks + 1; // Start's own stop
    Start(kStart);
    ASSERT_TRUE(WaitForBreaks(++breaks));
    Poke(kReturnVar, 1); // the loop comes back to the breakpoint
    const int resumes = document().resumes;
    controller->close();
    EXPECT_FALSE(controller->mInspector());
    EXPECT_FALSE(controller->window()->isVisible());
    EXPECT_EQ(document().resumes, resumes + 1);
    const uint64_t cycles = computer->GetCycleCount();
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return computer->GetCycleCount() > cycles + 10000; }));
    EXPECT_EQ(document().breaks, breaks);

    // Shown again, the inspector attaches with the same settings.
    controller->showInspector();
    ASSERT_TRUE(WaitForBreaks(++breaks));
    EXPECT_EQ(Registers().pc, Address(kCall));
}

TEST_F(InspectorWindowThreads, SettingsReplacedWhileAttachedAreTheOnesChecked)
{
    Start(kStart, true);
    const int breaks = document().breaks;
    QNBInspectorSettings stored(nullptr);
    stored.SetBreakpoint(Address(kCall), true);
    controller->applyInspectorSettings(stored.Archive());
    ASSERT_TRUE(WaitForBreaks(breaks + 1));
    EXPECT_EQ(Registers().pc, Address(kCall));
    EXPECT_EQ(Text(Outlets().status->text()), LocalizedText("InspectorStatus01"));
}

// ---- without a machine ---------------------------------------------------------------------

TEST(QNBInspectorController, StepOutTargets)
{
    struct Frame {
        uint8_t at;
        uint8_t low, high, kind;
    };
    struct Case {
        const char* name;
        uint8_t s;
        std::vector<Frame> frames;
        std::optional<uint16_t> target;
    };
    const Case cases[] = {
        {"a JSR frame at $01F0 holding $12 $34", 0xEF, {{0xF0, 0x12, 0x34, 1}}, 0x3413},
        {"an IRQ frame: no +1", 0xEF, {{0xF0, 0x12, 0x34, 2}}, 0x3412},
        {"a BRK frame above the status byte", 0xEE, {{0xF0, 0x00, 0x08, 4}}, 0x0800},
        {"the innermost frame", 0xEF, {{0xF0, 0x00, 0x03, 1}, {0xF2, 0x00, 0x04, 3}}, 0x0301},
        {"frames below S do not count", 0xF1, {{0xF0, 0x00, 0x03, 1}, {0xF2, 0x00, 0x04, 3}}, 0x0400},
        {"a JSR frame returning to $FFFF wraps", 0xFD, {{0xFE, 0xFF, 0xFF, 1}}, 0x0000},
        {"S = $FE", 0xFE, {{0xFE, 0x00, 0x03, 1}}, std::nullopt},
        {"S = $FF", 0xFF, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        uint8_t bytes[256] = {};
        uint8_t kinds[256] = {};
        for (const Frame& f : c.frames) {
            bytes[f.at] = f.low;
            bytes[f.at + 1] = f.high;
            kinds[f.at] = kinds[f.at + 1] = f.kind;
        }
        // The status byte an interrupt pushes below its frame.
        if (c.frames.size() == 1 && c.frames[0].kind >= 2 && c.s < c.frames[0].at)
            kinds[c.frames[0].at - 1] = 5;
        // A JSR byte whose neighbour has another kind is no frame.
        kinds[0x80] = 1;
        EXPECT_EQ(QNBInspectorController::StepOutTarget(bytes, kinds, c.s), c.target) << c.name;
    }
}

TEST(QNBInspectorController, StackText)
{
    uint8_t bytes[256] = {};
    uint8_t kinds[256] = {};
    bytes[0xFF] = 0x08, bytes[0xFE] = 0x12, kinds[0xFF] = kinds[0xFE] = 1; // JSR
    bytes[0xFD] = 0x34, kinds[0xFD] = 5;                                    // PHP
    bytes[0xFC] = 0x56, kinds[0xFC] = 1;                                    // a lone JSR byte
    bytes[0xFB] = 0x78, kinds[0xFB] = 0;                                    // PHA
    EXPECT_EQ(QNBInspectorController::StackText(bytes, kinds, 0xFA),
              "01FE: 0812 JSR\n01FD: 34   PHP\n01FC: 56   ?\n01FB: 78   \n" + LocalizedText("TopOfStackStr"));
    EXPECT_EQ(QNBInspectorController::StackText(bytes, kinds, 0xFF), LocalizedText("EmptyStackStr"));
    // The byte at $01FF alone, though its kind says JSR.
    EXPECT_EQ(QNBInspectorController::StackText(bytes, kinds, 0xFE), "01FF: 08   ?\n" + LocalizedText("TopOfStackStr"));
}

TEST(QNBInspectorController, WindowStatusCarriesTheWindowToTheNextMachine)
{
    TestApplication application;
    TestDocument document; // no machine: nothing attaches
    auto controller = QNBInspectorController::makeInspectorControllerForDocument(&document);
    controller->setAllWindowStatus(QNBInspectorWindowStatus());
    EXPECT_FALSE(controller->isWindowLoaded());
    const QNBInspectorWindowStatus none = controller->allWindowStatus();
    EXPECT_FALSE(none.mainInspectorWindowVisible);
    EXPECT_TRUE(none.mainInspectorWindowFrame.isNull());

    controller->showInspector();
    QMainWindow* window = controller->window();
    window->move(40, 60);
    window->resize(window->width(), window->height() + 50);
    QNBInspectorWindowStatus status = controller->allWindowStatus();
    EXPECT_TRUE(status.mainInspectorWindowVisible);
    EXPECT_EQ(status.mainInspectorWindowFrame, QRectF(window->geometry()));
    status.mustShowCPUEditorOnActivate = true;
    controller.reset();

    auto next = QNBInspectorController::makeInspectorControllerForDocument(&document);
    next->setAllWindowStatus(status);
    ASSERT_TRUE(next->isWindowLoaded());
    EXPECT_TRUE(next->window()->isVisible());
    EXPECT_EQ(QRectF(next->window()->geometry()), status.mainInspectorWindowFrame);
    EXPECT_TRUE(next->allWindowStatus().mustShowCPUEditorOnActivate);
}

TEST(QNBInspectorController, SettingsFromAnArchiveReplaceTheOldOnes)
{
    TestApplication application;
    TestDocument document;
    auto controller = QNBInspectorController::makeInspectorControllerForDocument(&document);
    QNBInspectorSettings settings(nullptr);
    settings.SetBreakpoint(0x0300, true, std::string("here"));
    settings.SetTrail(true, 64);
    controller->applyInspectorSettings(settings.Archive());
    EXPECT_TRUE(controller->mInspectorSettings()->HasBreakpointAt(0x0300));
    EXPECT_EQ(controller->mInspectorSettings()->GetTrailSize(), 64);
}
