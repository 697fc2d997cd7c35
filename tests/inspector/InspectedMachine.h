#pragma once

// The inspector tests' machines: a document over a machine built from a configuration with
// our fallback ROM (host Disk II drives in its entries where asked) and its inspector
// controller attached; the seams the machine's parts call, replaced for a test; and a II
// Plus fixture with the test program InspectorWindowProgram.s to run under it.

#include <QString>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/configuration/QNBConfiguration.h"
#include "app/inspector/IInspectorDocument.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "core/AIIInspector.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "platform/Alerts.h"
#include "platform/ComputerLock.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/RecordingHostServices.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace quenby::test::inspector {

inline std::string Text(const QString& text)
{
    return text.toStdString();
}

// Our fallback ROM: a II Plus that runs without Apple's.
inline std::filesystem::path DefaultROM()
{
    return quenby::test::SourceDir() / "core/rom/Default.rom";
}

// A configuration of a machine type on a ROM image with every slot but the language card's
// (slot 0) empty.
inline QNBConfiguration EmptyConfiguration(int computerType, const std::filesystem::path& rom = DefaultROM())
{
    QNBConfiguration configuration(computerType);
    for (int slot = 1; slot < 8; ++slot) {
        configuration.SetSlotContents(slot, 0);
        for (int connection = 0; connection < QNBConfiguration::kConnectionCount; ++connection)
            configuration.SlotDevice(slot, connection).SetDeviceType(QNBDeviceNone);
    }
    configuration.SetUseSpecificROM(true);
    configuration.SetROMPath(rom.string());
    return configuration;
}

// The application's seams for the length of a test: alerts are recorded, the drives'
// flushes and main-thread work wait until run by hand. One per test, outliving its machines.
struct TestSeams {
    TestSeams()
    {
        FlushSchedulers::Install(&scheduler);
        MainThreadExecutors::Install(&executor);
        ApplicationServices::Install(&application);
        AlertPresenters::Install(&alerts);
    }
    ~TestSeams()
    {
        executor.RunPending();
        AlertPresenters::Install(nullptr);
        ApplicationServices::Install(nullptr);
        MainThreadExecutors::Install(nullptr);
        FlushSchedulers::Install(nullptr);
    }
    TestSeams(const TestSeams&) = delete;
    TestSeams& operator=(const TestSeams&) = delete;

    RecordingAlertPresenter alerts;
    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    RecordingApplication application;
};

// The machine document as the inspector sees it: it counts the breaks and resumes it is
// told of. Without a machine nothing attaches.
class TestDocument : public IInspectorDocument {
public:
    AIIComputer* machine = nullptr;
    QNBConfiguration* config = nullptr;
    std::string name = "Untitled";
    int breaks = 0;
    int resumes = 0;

    AIIComputer* computer() override { return machine; }
    QNBConfiguration* configuration() override { return config; }
    std::string displayName() override { return name; }
    QWidget* mainWindow() override { return nullptr; }
    void onBreak() override { ++breaks; }
    void onResume() override { ++resumes; }
};

// Where a host Disk II drive goes: a slot's configuration entry (connection 0 is drive 1).
struct DrivePlace {
    int slot;
    int connection;
};

struct TestMachineOptions {
    std::vector<DrivePlace> drives = {};
    bool switchOn = true;
    bool fullSpeed = false; // once switched on
};

// A document with its machine, built from a configuration, and the inspector attached (and
// its window shown) once the machine is built. Needs a TestSeams for its drives.
class TestMachine final : public TestDocument {
public:
    explicit TestMachine(QNBConfiguration configuration, TestMachineOptions options = {})
        : mConfiguration(std::move(configuration))
    {
        config = &mConfiguration;
        for (const DrivePlace& place : options.drives)
            mConfiguration.SetSlotContents(place.slot, AIICardDiskII);
        mComputer.reset(AIIComputer::Create(mConfiguration, 0, {}));
        machine = mComputer.get();
        if (!mComputer)
            return;
        mLock = std::make_unique<ComputerLock>(*mComputer);
        for (const DrivePlace& place : options.drives) {
            auto drive = std::make_unique<QNBDiskDrive>(*mLock, mHostDocument, place.connection + 1);
            mComputer->AttachDiskDrive(drive.get(), place.slot, place.connection + 1);
            QNBSlotDeviceConfig& entry = mConfiguration.SlotDevice(place.slot, place.connection);
            entry.SetDeviceType(QNBDeviceDiskII);
            entry.SetImplementer(drive.get());
            mDrives.push_back(std::move(drive));
        }
        mComputer->SetSlowDownWhenIdle(false);
        if (options.switchOn) {
            mComputer->SwitchOn();
            if (options.fullSpeed)
                mComputer->SetSpeedMode(1);
        }
        controller = QNBInspectorController::makeInspectorControllerForDocument(this);
        controller->showInspector();
    }

    ~TestMachine() override
    {
        controller.reset();
        if (mComputer) {
            mComputer->SwitchOff();
            mComputer->DetachAllDevices();
        }
        mDrives.clear();
        mComputer.reset();
    }

    bool Built() const { return controller && controller->mInspector(); }
    AIIInspector& Inspector() { return *controller->mInspector(); }
    QNBDiskDrive& Drive(size_t index) { return *mDrives.at(index); }
    IMachineLock& Lock() { return *mLock; }

    // Puts a diskette image into a drive.
    void Insert(size_t drive, const std::filesystem::path& image)
    {
        auto diskette = CreateDisketteForURL(*mLock, mHostDocument, image.string());
        Drive(drive).InsertDiskette(diskette, true);
    }

    // Stops the machine and waits until the document is told and the windows show the break.
    bool Stop()
    {
        const int before = breaks;
        controller->onBreak();
        return WaitForBreaks(before + 1);
    }
    // Waits until the document has been told of that many breaks in all, and the window
    // shows the last one.
    bool WaitForBreaks(int count)
    {
        return TestApplication::ProcessEventsUntil([&] { return breaks >= count && controller->isInBreak(); },
                                                   10000);
    }
    bool Resume()
    {
        const int before = resumes;
        controller->onResume();
        return TestApplication::ProcessEventsUntil([&] { return resumes > before; });
    }
    // In a break: bytes into memory as the processor sees it.
    void Poke(uint16_t address, const std::vector<uint8_t>& bytes)
    {
        MemoryBankConfiguration banks;
        Inspector().GetCurrentBankSelection(&banks);
        Inspector().WriteBankedMemory(bytes.data(), address, unsigned(bytes.size()), banks);
    }
    // In a break: the processor goes on at address with an empty stack, interrupts off.
    void Jump(uint16_t address)
    {
        AIIInspectorRegisters registers;
        registers.s = 0xFF;
        registers.p = 0x24;
        registers.pc = address;
        Inspector().SetRegisters(registers);
    }

    std::unique_ptr<QNBInspectorController> controller;

private:
    std::shared_ptr<RecordingDocument> mHostDocument = std::make_shared<RecordingDocument>();
    QNBConfiguration mConfiguration;
    std::unique_ptr<AIIComputer> mComputer;
    std::unique_ptr<ComputerLock> mLock;
    std::vector<std::unique_ptr<QNBDiskDrive>> mDrives;
};

// InspectorWindowProgram.s's label table, in its order.
enum Label { kStart, kLoop, kCall, kAfter, kSub, kIORead, kWrap, kWrapped };

// Its zero-page variables.
constexpr uint16_t kReturnVar = 0x07;
constexpr uint16_t kIOFlagVar = 0x08;
constexpr uint16_t kIODoneVar = 0x09;
constexpr uint16_t kOrigin = 0x0800;

// A II Plus running at maximum speed, inspected, with the test program at hand.
class InspectedMachine : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string image = QUENBY_INSPECTOR_WINDOW_PROGRAM;
        if (image.empty()) {
            if (quenby::test::MissingFixturesFail())
                FAIL() << "ca65 is not installed: the test program cannot be assembled";
            GTEST_SKIP() << "ca65 is not installed: the test program cannot be assembled";
        }
        program = quenby::test::ReadAll(image);
        ASSERT_GT(program.size(), 16u);
        machine = std::make_unique<TestMachine>(EmptyConfiguration(1), TestMachineOptions{.fullSpeed = true});
        computer = machine->machine;
        controller = machine->controller.get();
        ASSERT_TRUE(machine->Built());
    }

    void TearDown() override { machine.reset(); }

    TestDocument& document() { return *machine; }
    uint16_t Address(Label label) const
    {
        return uint16_t(program[size_t(label) * 2] | program[size_t(label) * 2 + 1] << 8);
    }
    QNBInspectorSettings& Settings() { return *controller->mInspectorSettings(); }
    AIIInspector& Inspector() { return *controller->mInspector(); }
    const QNBInspectorController::Outlets& Outlets() { return controller->outlets(); }

    uint8_t Peek(uint16_t address)
    {
        uint8_t value = 0;
        Inspector().ReadMemory(&value, address, 1);
        return value;
    }
    void Poke(uint16_t address, uint8_t value) { machine->Poke(address, {value}); }
    AIIInspectorRegisters Registers()
    {
        AIIInspectorRegisters registers;
        Inspector().GetRegisters(&registers);
        return registers;
    }

    bool WaitForBreaks(int count) { return machine->WaitForBreaks(count); }
    // The document is told of no further break for a while.
    bool StaysRunning(int breaks)
    {
        TestApplication::ProcessEventsUntil([] { return false; }, 150);
        return document().breaks == breaks && !controller->isInBreak();
    }
    void Resume() { ASSERT_TRUE(machine->Resume()); }
    // Stops the machine where it is.
    void Stop() { ASSERT_TRUE(machine->Stop()); }
    // Stops the machine, loads the program with its variables cleared and runs it from
    // label with an empty stack; the subroutine waits until RETURN is set unless told to
    // return at once.
    void Start(Label label, bool subroutineReturns = false)
    {
        Stop();
        machine->Poke(kOrigin, program);
        for (uint16_t variable = 0x06; variable <= kIODoneVar; ++variable)
            Poke(variable, 0);
        Poke(kReturnVar, subroutineReturns ? 1 : 0);
        machine->Jump(Address(label));
        Resume();
    }
    // Runs the program and stops it at the subroutine's call.
    void StopAtCall()
    {
        Settings().SetBreakpoint(Address(kCall), true);
        const int breaks = document().breaks + 1; // Start's own stop
        Start(kStart);
        ASSERT_TRUE(WaitForBreaks(breaks + 1));
        Settings().RemoveBreakpoint(Address(kCall));
    }

    TestApplication application;
    TestSeams seams;
    RecordingAlertPresenter& alerts = seams.alerts;
    std::vector<uint8_t> program;
    std::unique_ptr<TestMachine> machine;
    AIIComputer* computer = nullptr;
    QNBInspectorController* controller = nullptr;
};

} // namespace quenby::test::inspector
