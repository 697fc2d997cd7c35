#pragma once

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <filesystem>
#include <functional>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/config/AppleIIDevicesView.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/document/QNBDocumentActions.h"
#include "app/shell/QNBAppDelegate.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBDocumentController.h"
#include "cards/AIICardType.h"
#include "core/AIIComputer.h"
#include "media/QNBDiskDrive.h"
#include "platform/AppFolders.h"
#include "platform/AppIdentity.h"
#include "platform/NotificationCenter.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/UserDefaults.h"
#include "platform/archive/KXKeyedArchiver.h"
#include "tests/app/TestApplication.h"
#include "tests/support/FakeComputer.h"
#include "tests/support/ScreenText.h"

namespace quenby::test {

// What a test needs around a machine document: the application (offscreen unless the run
// names another platform), the application delegate with its language tables, and a
// recording alert presenter. Documents come with a fake computer that records its calls
// in `log`, or with the real one.
class DocumentTestKit {
public:
    DocumentTestKit()
    {
        AlertPresenters::Install(&alerts);
        mDelegate = std::make_unique<QNBAppDelegate>(UserDefaults::Standard());
        mDelegate->applicationWillFinishLaunching();
    }
    ~DocumentTestKit()
    {
        QNBDocumentController::shared().closeAllDocuments();
        for (auto& document : mDocuments)
            document->close();
        mDocuments.clear();
        QApplication::sendPostedEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        mDelegate.reset();
        AlertPresenters::Install(nullptr);
    }

    // A document whose computer is a FakeComputer of the configuration's type, its window
    // loaded and shown (the switch-on follows at the next event-loop pass).
    std::shared_ptr<QNBDocument> OpenFakeDocument() { return Show(NewFakeDocument()); }
    // The same before its window loads: a file can be read into it first.
    std::shared_ptr<QNBDocument> NewFakeDocument()
    {
        std::shared_ptr<QNBDocument> document = QNBDocument::Create();
        std::shared_ptr<CallLog> calls = log;
        document->setComputerFactory([calls](const QNBConfiguration& configuration, int, const auto&) {
            return std::make_unique<FakeComputer>(calls, configuration.GetComputerType());
        });
        return document;
    }
    // A document with the real computer.
    std::shared_ptr<QNBDocument> OpenDocument() { return Show(QNBDocument::Create()); }

    std::shared_ptr<QNBDocument> Show(std::shared_ptr<QNBDocument> document)
    {
        document->makeWindowControllers();
        document->showWindows();
        mDocuments.push_back(document);
        return document;
    }

    static FakeComputer& Fake(QNBDocument& document) { return *static_cast<FakeComputer*>(document.computer()); }

    // Runs the event loop until the document's machine is switched on (or 5 s passed).
    static bool WaitUntilSwitchedOn(QNBDocument& document)
    {
        bool on = false;
        const uint64_t token = NotificationCenter::Default().AddObserver(
            QNBDocument::kMachineCreatedNotification, &document, [&on](const Notification&) { on = true; });
        TestApplication::ProcessEventsUntil([&on] { return on; });
        NotificationCenter::Default().RemoveObserver(token);
        return on;
    }

    // The user's II Plus: its ROM in the user's ROM folder, and the default configuration
    // a II Plus without the Disk II (whose empty drive would keep it waiting), scan lines off.
    static void InstallIIPlus(const std::filesystem::path& rom)
    {
        std::filesystem::create_directories(AppFolders::ROMFolder());
        std::filesystem::copy_file(rom, std::filesystem::path(AppFolders::ROMFolder()) / "apple2plus.rom",
                                   std::filesystem::copy_options::overwrite_existing);
        QNBConfiguration plus(1);
        plus.SetSlotContents(6, 0);
        plus.SetSlotDevice(6, 0, QNBSlotDeviceConfig());
        plus.SetSlotDevice(6, 1, QNBSlotDeviceConfig());
        plus.SetShowScanlines(false);
        WriteConfigurationDocument(AppFolders::DefaultConfigPath(), plus);
        UserDefaults::Standard().setInteger(kStartupActionKey, 3);
    }

    // Whether the machine window offers the command now, as its menus and toolbar ask.
    static bool Offers(QNBDocument& document, const char* action)
    {
        QNBActionItem item;
        item.action = action;
        return QNBDocumentActions(document).validateAction(item);
    }
    // Whether the machine's processor goes on (within 5 s).
    static bool Runs(AIIComputer& computer)
    {
        const uint64_t cycles = computer.GetCycleCount();
        return TestApplication::ProcessEventsUntil([&] { return computer.GetCycleCount() > cycles + 100000; });
    }

    // Runs the event loop until the machine's screen shows what is asked (or 15 s passed).
    static bool WaitForScreen(AIIComputer& computer, const std::function<bool(const std::vector<std::string>&)>& shows)
    {
        return TestApplication::ProcessEventsUntil([&] { return shows(computer.GetScreenTextLines()); }, 15000);
    }
    // Applesoft's prompt.
    static bool ShowsPrompt(const std::vector<std::string>& lines)
    {
        for (const std::string& line : lines)
            if (line.rfind("]", 0) == 0)
                return true;
        return false;
    }

    // A machine document file holding only the configuration, as the default
    // configuration file is.
    static void WriteConfigurationDocument(const std::filesystem::path& path, const QNBConfiguration& configuration)
    {
        KXKeyedArchiver archive;
        archive.EncodeString("QNBDocID", kApplicationIdentifier);
        archive.EncodeData("QNBConfig", configuration.DataRepresentation());
        const std::vector<uint8_t> bytes = archive.Finish();
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }

    // The user's II Plus: its ROM in the user's ROM folder, and the default configuration a
    // II Plus without the Disk II (whose empty drive would keep it waiting), scan lines
    // off, changed further by adjust; new documents start from it.
    static void InstallUserIIPlus(const std::filesystem::path& rom,
                                  const std::function<void(QNBConfiguration&)>& adjust = {})
    {
        namespace fs = std::filesystem;
        fs::create_directories(AppFolders::ROMFolder());
        fs::copy_file(rom, fs::path(AppFolders::ROMFolder()) / "apple2plus.rom", fs::copy_options::overwrite_existing);
        QNBConfiguration plus(1);
        plus.SetSlotContents(6, 0);
        plus.SetSlotDevice(6, 0, QNBSlotDeviceConfig());
        plus.SetSlotDevice(6, 1, QNBSlotDeviceConfig());
        plus.SetShowScanlines(false);
        if (adjust)
            adjust(plus);
        WriteConfigurationDocument(AppFolders::DefaultConfigPath(), plus);
        UserDefaults::Standard().setInteger(kStartupActionKey, 3);
    }

    // The user's II Plus with a Disk II in slot 6 whose drive 1 holds the disk (and drive 2
    // the second, when given), and what more adds.
    static void InstallIIPlusWithDiskII(const std::filesystem::path& rom, const std::filesystem::path& disk,
                                        const std::function<void(QNBConfiguration&)>& more = {},
                                        const std::filesystem::path& disk2 = {})
    {
        InstallUserIIPlus(rom, [&](QNBConfiguration& plus) {
            plus.SetSlotContents(6, AIICardDiskII);
            plus.SlotDevice(6, 0).SetDeviceType(QNBDeviceDiskII);
            plus.SlotDevice(6, 1).SetDeviceType(QNBDeviceDiskII);
            plus.SlotDevice(6, 0).SetOption("FixededVolume", KXPlistValue(disk.string()));
            if (!disk2.empty())
                plus.SlotDevice(6, 1).SetOption("FixededVolume", KXPlistValue(disk2.string()));
            if (more)
                more(plus);
        });
    }

    // DOS 3.3 booted from the master, at Applesoft's prompt (or 15 s passed).
    static bool WaitForDOS(AIIComputer& computer)
    {
        return WaitForScreen(computer, [](const std::vector<std::string>& lines) {
            const std::string screen = Joined(lines);
            return screen.find("DOS VERSION 3.3") != std::string::npos && screen.find("\n]") != std::string::npos;
        });
    }

    // The window's menu item of a command, with the menu it is in; nulls when none.
    static std::pair<QMenu*, QAction*> MenuItemOf(QMainWindow& window, const std::string& action)
    {
        for (QAction* top : window.menuBar()->actions())
            if (QMenu* menu = top->menu())
                for (QAction* item : menu->actions())
                    if (item->property(kActionProperty).toString().toStdString() == action)
                        return {menu, item};
        return {nullptr, nullptr};
    }

    // Slot 6's first drive made again on the test's own machine lock (the machine's own
    // makes way), which the test holds to write tracks as the drive does. The drawer's
    // buttons are built again around it, as a restart would: a button left on the old
    // drive would paint from freed memory.
    static QNBDiskDrive* DriveOfTheTest(QNBDocument& document, IMachineLock& lock)
    {
        QMainWindow* window = document.mainWindow();
        AppleIIDevicesView* drawer = window ? window->findChild<AppleIIDevicesView*>() : nullptr;
        const int diskettes = drawer ? drawer->numMountedDisks() : 0;
        const int hardDisks = drawer ? drawer->numMountedHardDisks() : 0;
        if (drawer) {
            drawer->DeleteUIElements();
            if (AppleIIScreenView* screen = document.appleIIScreenView())
                screen->observeDeviceViews(nullptr);
        }
        delete document.configuration()->TakeSlotDeviceImplementer(6, 0);
        auto* drive = new QNBDiskDrive(lock, document.shared_from_this(), 1);
        document.configuration()->SetSlotDeviceImplementer(6, 0, drive);
        if (drawer) {
            drawer->CreateUIElements(*document.configuration(), hardDisks, diskettes);
            if (AppleIIScreenView* screen = document.appleIIScreenView())
                screen->observeDeviceViews(drawer);
        }
        return drive;
    }

    TestApplication application;
    RecordingAlertPresenter alerts;
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();

private:
    std::unique_ptr<QNBAppDelegate> mDelegate;
    std::vector<std::shared_ptr<QNBDocument>> mDocuments;
};

} // namespace quenby::test
