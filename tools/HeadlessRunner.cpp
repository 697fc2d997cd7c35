#include "tools/HeadlessRunner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/FlushScheduler.h"
#include "platform/HostServices.h"
#include "platform/MainThreadExecutor.h"

namespace quenby::headless {

namespace {

double HostSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr double kCyclesPerSecond = 1023000.0;
constexpr int kDiskIISlot = 6;

// The runner has no event loop: the thread that runs the machines stands in for the main
// thread, firing the diskettes' flush timers by host time and running posted work while
// it waits for the emulation.
class HostLoop {
public:
    static HostLoop& Get()
    {
        static HostLoop loop;
        return loop;
    }
    void Tick()
    {
        auto now = std::chrono::steady_clock::now();
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - mLast);
        if (elapsed.count() > 0) {
            mLast += elapsed;
            mScheduler.Advance(elapsed);
        }
        mExecutor.RunPending();
    }

private:
    HostLoop()
    {
        FlushSchedulers::Install(&mScheduler);
        MainThreadExecutors::Install(&mExecutor);
    }

    ManualFlushScheduler mScheduler;
    ManualMainThreadExecutor mExecutor;
    std::chrono::steady_clock::time_point mLast = std::chrono::steady_clock::now();
};

// The drives' view of the machine lock.
class ComputerLock final : public IMachineLock {
public:
    explicit ComputerLock(AIIComputer& computer) : mComputer(computer) {}
    void Lock() override { mComputer.Lock(); }
    void Unlock() override { mComputer.Unlock(); }
    bool IsFrozen() override { return mComputer.IsFrozen(); }

private:
    AIIComputer& mComputer;
};

std::vector<std::string> ROMCandidates()
{
    std::vector<std::string> candidates;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(UserROMFolder(), error)) {
        if (entry.path().extension() == ".rom")
            candidates.push_back(entry.path().string());
    }
    return candidates;
}

} // namespace

std::string UserROMFolder()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data && *data) {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home ? home : ".") / ".local/share";
    }
    return (base / "Quenby/ROM").string();
}

std::string DefaultROMPath()
{
    return QUENBY_BUILD_DEFAULT_ROM;
}

std::unique_ptr<HeadlessMachine> HeadlessMachine::Build(const Options& options, std::string& error)
{
    if (options.model < 0 || options.model > 2) {
        error = "model must be 0, 1 or 2";
        return nullptr;
    }
    AIIPrefs prefs(options.model);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    const bool diskII = !options.disk.empty() || !options.disk2.empty();
    if (diskII)
        prefs.SetSlotContents(kDiskIISlot, AIICardDiskII);
    AIICardFirmware::SetExtraFolder(options.firmwareDir);
    prefs.SetDefaultROMPath(DefaultROMPath().c_str());
    if (!options.rom.empty()) {
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(options.rom.c_str());
    }
    std::unique_ptr<HeadlessMachine> machine(new HeadlessMachine);
    try {
        machine->mComputer.reset(AIIComputer::Create(prefs, options.hiresColorMode, ROMCandidates()));
    } catch (const KXException& e) {
        error = "cannot build the machine: " + e.Describe();
        return nullptr;
    }
    std::vector<uint8_t> picture = BuiltinCharacterPicture();
    machine->mComputer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    machine->mComputer->SetSlowDownWhenIdle(false);
    machine->mLock = std::make_unique<ComputerLock>(*machine->mComputer);
    if (diskII) {
        HostLoop::Get();
        for (int number = 1; number <= 2; ++number) {
            auto& drive = machine->mDrives[size_t(number - 1)];
            drive = std::make_unique<QNBDiskDrive>(*machine->mLock, std::weak_ptr<IMachineDocument>(), number);
            machine->mComputer->AttachDiskDrive(drive.get(), kDiskIISlot, number);
        }
        const std::string* paths[2] = {&options.disk, &options.disk2};
        for (int number = 1; number <= 2; ++number)
            if (!paths[number - 1]->empty() && !machine->InsertDisk(number, *paths[number - 1], error))
                return nullptr;
    }
    machine->mComputer->SwitchOn();
    machine->mComputer->SetSpeedMode(1);
    machine->mStartCycles = machine->mComputer->GetCycleCount();
    machine->mStartSeconds = HostSeconds();
    return machine;
}

HeadlessMachine::~HeadlessMachine()
{
    if (!mComputer)
        return;
    mComputer->SwitchOff();
    std::string error;
    if (!FlushDisks(error))
        std::cerr << "quenby-headless: " << error << "\n";
    for (int number = 1; number <= 2; ++number)
        if (mDrives[size_t(number - 1)])
            mComputer->AttachDiskDrive(nullptr, kDiskIISlot, number);
}

QNBDiskDrive* HeadlessMachine::Drive(int drive, std::string& error)
{
    if (drive != 1 && drive != 2) {
        error = "drive must be 1 or 2";
        return nullptr;
    }
    if (!mDrives[size_t(drive - 1)]) {
        error = "this machine has no Disk II";
        return nullptr;
    }
    return mDrives[size_t(drive - 1)].get();
}

bool HeadlessMachine::InsertDisk(int drive, const std::string& path, std::string& error)
{
    QNBDiskDrive* target = Drive(drive, error);
    if (!target)
        return false;
    if (target->HasDiskette()) {
        error = "drive " + std::to_string(drive) + " holds a diskette already";
        return false;
    }
    try {
        std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(*mLock, std::weak_ptr<IMachineDocument>(), path);
        target->InsertDiskette(diskette, true);
    } catch (const KXException& e) {
        error = "cannot open the diskette " + path + ": " + e.Describe();
        return false;
    }
    return true;
}

bool HeadlessMachine::EjectDisk(int drive, std::string& error)
{
    QNBDiskDrive* target = Drive(drive, error);
    if (!target)
        return false;
    try {
        target->EjectDiskette(true);
    } catch (const KXException& e) {
        error = "cannot save the diskette in drive " + std::to_string(drive) + ": " + e.Describe();
        return false;
    }
    return true;
}

bool HeadlessMachine::FlushDisks(std::string& error)
{
    bool saved = true;
    for (int number = 1; number <= 2; ++number) {
        QNBDiskDrive* drive = mDrives[size_t(number - 1)].get();
        if (!drive)
            continue;
        try {
            if (!drive->FlushDiskette()) {
                error = "cannot save the diskette in drive " + std::to_string(number);
                saved = false;
            }
        } catch (const KXException& e) {
            error = "cannot save the diskette in drive " + std::to_string(number) + ": " + e.Describe();
            saved = false;
        }
    }
    return saved;
}

void HeadlessMachine::Run(double emulatedSeconds)
{
    double started = HostSeconds();
    uint64_t from = mComputer->GetCycleCount();
    uint64_t target = from + static_cast<uint64_t>(emulatedSeconds * kCyclesPerSecond);
    while (mComputer->GetCycleCount() < target) {
        if (mDrives[0])
            HostLoop::Get().Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    mRunSeconds += HostSeconds() - started;
    mRunCycles += mComputer->GetCycleCount() - from;
}

void HeadlessMachine::Type(const std::string& text)
{
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
            units.push_back(0x0D);
            ++i;
        } else {
            units.push_back(static_cast<unsigned char>(text[i]));
        }
    }
    mComputer->GetKeyboardFeed()->PasteText(units.data(), static_cast<long>(units.size()));
}

std::vector<std::string> HeadlessMachine::ScreenLines()
{
    return mComputer->GetScreenTextLines();
}

double HeadlessMachine::EmulatedMHz() const
{
    return mRunSeconds > 0 ? static_cast<double>(mRunCycles) / mRunSeconds / 1e6 : 0;
}

namespace {

int Usage(const std::string& problem)
{
    std::cerr << "quenby-headless: " << problem << "\n"
              << "usage: quenby-headless [--model 0|1|2] [--rom PATH] [--firmware DIR] [--disk PATH]\n"
              << "       [--disk2 PATH] [--hd PATH] [--seconds N] [--type TEXT [--then N]]... [--mhz]\n";
    return 2;
}

bool ParseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    return end && *end == '\0' && seconds >= 0 && seconds < 1e6;
}

} // namespace

int Main(int argc, char** argv)
{
    Options options;
    Step first{5, ""};
    bool haveFirst = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        auto value = [&](const char*& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        const char* argument = nullptr;
        if (option == "--mhz") {
            options.reportMHz = true;
        } else if (!value(argument)) {
            return Usage(option.rfind("--", 0) == 0 ? "missing value for " + option : "unknown argument " + option);
        } else if (option == "--model") {
            std::string text = argument;
            if (text != "0" && text != "1" && text != "2")
                return Usage("--model takes 0, 1 or 2");
            options.model = text[0] - '0';
        } else if (option == "--rom") {
            options.rom = argument;
        } else if (option == "--firmware") {
            options.firmwareDir = argument;
        } else if (option == "--disk") {
            options.disk = argument;
        } else if (option == "--disk2") {
            options.disk2 = argument;
        } else if (option == "--hd") {
            options.hd = argument;
        } else if (option == "--seconds") {
            if (!ParseSeconds(argument, first.seconds))
                return Usage("--seconds takes a number of seconds");
            haveFirst = true;
        } else if (option == "--type") {
            options.steps.push_back({2, argument});
        } else if (option == "--then") {
            if (options.steps.empty())
                return Usage("--then follows --type");
            if (!ParseSeconds(argument, options.steps.back().seconds))
                return Usage("--then takes a number of seconds");
        } else {
            return Usage("unknown option " + option);
        }
    }
    (void)haveFirst;
    if (!options.hd.empty())
        return Usage("hard disks are not supported by this build");

    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    if (!machine) {
        std::cerr << "quenby-headless: " << error << "\n";
        return 2;
    }
    machine->Run(first.seconds);
    for (const Step& step : options.steps) {
        machine->Type(step.text);
        machine->Run(step.seconds);
    }
    for (const std::string& line : machine->ScreenLines())
        std::cout << line << "\n";
    if (options.reportMHz)
        std::cerr << "emulated MHz: " << machine->EmulatedMHz() << "\n";
    machine->Computer().SwitchOff();
    if (!machine->FlushDisks(error)) {
        std::cerr << "quenby-headless: " << error << "\n";
        return 1;
    }
    return 0;
}

} // namespace quenby::headless
