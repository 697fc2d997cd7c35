/*
 * Builds an emulated Apple II from command-line options, runs it for stretches of emulated time
 * with typed text in between, and prints the text screen it ends with. Main parses the options,
 * Build assembles the computer with its drives, and Run waits while the emulation advances. The
 * waiting thread also drives HostLoop, on which the disks' delayed writing depends. Failures come
 * back as a null or false result with a message in an error string, which Main prints. On the way
 * out the computer is switched off before the disks are flushed.
 */
#include "tools/HeadlessRunner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/FindMatchingROMFile.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "platform/ComputerLock.h"
#include "platform/FlushScheduler.h"
#include "platform/HostServices.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadExecutor.h"
#include "platform/ROMCandidateList.h"
#include "platform/TerminateGuard.h"
#include "platform/TerminationSignals.h"
#include "media/QNBHDImage.h"
#include "media/QNBHardDisk.h"
#include "media/QNBProDosSharedDisk.h"

namespace quenby::headless {

namespace {

// The steady clock does not jump when the system time is set. Its starting point is arbitrary, so
// only differences between two calls mean anything.
double HostSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr double kCyclesPerSecond = 1023000.0;
constexpr int kDiskIISlot = 6;

// The runner has no event loop: the thread that runs the machines stands in for the main
// thread, firing the disks' write-back timers by host time and running posted work while
// it waits for the emulation.
class HostLoop {
public:
    // The first call builds the loop and so installs its scheduler and executor; Build makes that
    // call before it creates a drive. Being static, the loop outlives the machines built in Main.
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
            // The mark moves by the whole milliseconds handed on, not to the present moment, so
            // fractions are not lost. With ticks 0.6 ms apart the first passes on nothing and
            // leaves the mark alone; the second finds 1.2 ms, passes on 1 and keeps 0.2 for later.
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

constexpr int kHardDiskSlot = 7;

// Indexed by the model number, which Build has limited to 0, 1 or 2 before the table is used.
constexpr const char* kModelNames[] = {"Apple II", "Apple II Plus", "Apple IIe"};

// A ROM named on the command line is refused when no model takes its size: a disk image,
// a card's firmware or a cut-off download would start a machine with a garbage screen.
// One of the right size that is not the model's known image only earns a warning, as
// users run patched ROMs. A file whose size cannot be had is left to the machine, which
// refuses what it cannot read.
bool CheckGivenROM(const std::string& path, int model, std::string& error)
{
    std::error_code failure;
    const uintmax_t size = std::filesystem::file_size(path, failure);
    if (failure)
        return true;
    if (!IsMotherboardROMSize(size)) {
        error = "the ROM image " + path + " is " + std::to_string(size) + " bytes; a motherboard ROM image is " +
                MotherboardROMSizesText();
        return false;
    }
    // The search gets this one path as its whole list, so an empty answer means that the file did
    // not match the model.
    if (FindMatchingROMFile(model, {path}).empty())
        std::cerr << "quenby-headless: warning: " << path << " is not the " << kModelNames[model]
                  << " ROM that Quenby knows; it runs as it is\n";
    return true;
}


// A message may hold several lines, as FlushDisks joins its hard disk failures with line breaks.
// Each is printed with the program's name in front.
void PrintError(const std::string& message)
{
    std::istringstream lines(message);
    for (std::string line; std::getline(lines, line);)
        std::cerr << "quenby-headless: " << line << "\n";
}

} // namespace

std::string FailureText(const KXException& error)
{
    // The user's text first; the context and code after it, which is what a bug report needs.
    const std::string context = error.GetContext() ? error.GetContext() : "";
    char code[32];
    // Code 5 of an image gives the text stored under HDErr05, followed by "(HDErr05)". Any other
    // exception with code 5 ends in its context and "; Code=5" within the parentheses.
    if (context == QNBHDImage::kHardDiskErrorContext) {
        // An image's codes are shown under the key the application uses, "HDErr" and two digits.
        std::snprintf(code, sizeof code, "HDErr%02d", int(error.GetCode()));
        return LocalizedText(code) + " (" + code + ")";
    }
    std::snprintf(code, sizeof code, "; Code=%d", int(error.GetCode()));
    return LocalizedTextForException(error) + " (" + context + code + ")";
}

// Returns null and fills in error when a step fails. The half-built machine is then destroyed on
// return, so the destructor has to cope with any stage reached here, including one without a
// computer.
std::unique_ptr<HeadlessMachine> HeadlessMachine::Build(const Options& options, std::string& error)
{
    if (options.model < 0 || options.model > 2) {
        error = "model must be 0, 1 or 2";
        return nullptr;
    }
    AIIPrefs prefs(options.model);
    // All seven slots are emptied first, so that the machine holds no cards but those the options
    // ask for.
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    // Either diskette option brings in the card and both drives, so --disk2 alone leaves drive 1
    // present but empty.
    const bool diskII = !options.disk.empty() || !options.disk2.empty();
    if (diskII)
        prefs.SetSlotContents(kDiskIISlot, AIICardDiskII);
    AIICardFirmware::SetExtraFolder(options.firmwareDir);
    prefs.SetDefaultROMPath(DefaultROMPath().c_str());
    if (!options.hd.empty())
        prefs.SetSlotContents(kHardDiskSlot, AIICardProdosBlockDev);
    // Handled after the disk cards have taken their slots: a card for slot 6 is refused when a
    // diskette was given, and one for slot 7 when a hard disk was. The same check stops two cards
    // from sharing a slot.
    for (const auto& [slot, card] : options.slotCards) {
        if (slot < 1 || slot > 7 || prefs.GetSlotContents(slot) != 0) {
            error = "slot " + std::to_string(slot) + " cannot take another card";
            return nullptr;
        }
        prefs.SetSlotContents(slot, card);
    }
    if (!options.rom.empty()) {
        if (!CheckGivenROM(options.rom, options.model, error))
            return nullptr;
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(options.rom.c_str());
    }
    std::unique_ptr<HeadlessMachine> machine(new HeadlessMachine);
    try {
        machine->mComputer.reset(AIIComputer::Create(prefs, options.hiresColorMode, CreateROMCandidateList()));
    } catch (const KXException& e) {
        error = "cannot build the machine: " + FailureText(e);
        return nullptr;
    }
    std::vector<uint8_t> picture = BuiltinCharacterPicture();
    machine->mComputer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    if (machine->mComputer->Has80ColumnCard())
        machine->mComputer->Set80ColumnCharacterSet(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    machine->mComputer->SetSlowDownWhenIdle(false);
    // The lock is built on the computer and handed to the drives and disks, so it comes after the
    // one and before the others.
    machine->mLock = std::make_unique<ComputerLock>(*machine->mComputer);
    // Called for its side effect alone: the timers and the executor must be installed before the
    // drives and disks that use them are created.
    if (diskII || !options.hd.empty())
        HostLoop::Get();
    if (diskII) {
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
    if (!options.hd.empty() && !machine->AttachHardDisk(options.hd, error))
        return nullptr;
    try {
        // Power comes on only after the diskettes and the hard disk are in place, so the machine
        // can find them when it starts.
        machine->mComputer->SwitchOn();
    } catch (const KXException& e) {
        error = "cannot start the machine: " + FailureText(e);
        return nullptr;
    }
    machine->mComputer->SetSpeedMode(1);
    machine->mStartCycles = machine->mComputer->GetCycleCount();
    machine->mStartSeconds = HostSeconds();
    return machine;
}

// Mounts a folder as a shared disk and takes anything else for an image. A path that does not
// exist is no directory either, so it is the image's Open that reports it.
bool HeadlessMachine::AttachHardDisk(const std::string& path, std::string& error)
{
    std::unique_ptr<QNBBlockVolume> volume;
    std::error_code failure;
    if (std::filesystem::is_directory(path, failure)) {
        auto folder = std::make_unique<QNBProDosSharedDisk>(path);
        try {
            folder->Open();
        } catch (const KXException& e) {
            error = "cannot mount the folder " + path + ": " + FailureText(e);
            return false;
        }
        volume = std::move(folder);
    } else {
        auto image = std::make_unique<QNBHDImage>(path);
        // An image reports failure by a nonzero code where a folder throws. The code is wrapped in
        // an exception so that FailureText can word both.
        if (int result = image->Open()) {
            error = "cannot open the hard disk " + path + ": " +
                    FailureText(KXException(QNBHDImage::kHardDiskErrorContext, result, path));
            return false;
        }
        volume = std::move(image);
    }
    // Created only once the volume is open. After a failed open the member is still null, and the
    // destructor has no device to detach.
    mHardDisk = std::make_unique<QNBHardDisk>(*mLock, std::weak_ptr<IMachineDocument>(), 1);
    if (!mComputer->AttachBlockDevice(mHardDisk.get(), kHardDiskSlot, 1)) {
        error = "the block-device card takes no hard disk";
        return false;
    }
    mHardDisk->InsertVolume(volume);
    return true;
}

// Also serves machines that never ran. On the ordinary way out Main has already switched off and
// flushed, and the steps here follow as a second pass.
HeadlessMachine::~HeadlessMachine()
{
    if (!mComputer)
        return;
    mComputer->SwitchOff();
    if (mHardDisk) {
        // The computer holds a plain pointer to the device, so it is told to let go before the
        // device is destroyed.
        mComputer->AttachBlockDevice(nullptr, kHardDiskSlot, 1);
        // The drive ejects its volume (unlocking a mounted folder) before the computer goes.
        mHardDisk.reset();
    }
    std::string error;
    // The hard disk is gone by now, so this writes the diskettes alone. A destructor can return no
    // result, so a failure is only printed.
    if (!FlushDisks(error))
        PrintError(error);
    // Drives are detached while both they and the computer still exist, so that the computer is
    // not left with pointers to destroyed drives.
    for (int number = 1; number <= 2; ++number)
        if (mDrives[size_t(number - 1)])
            mComputer->AttachDiskDrive(nullptr, kDiskIISlot, number);
}

// The machine keeps ownership of the drive it returns. Null comes with a reason in error, for a
// bad number or for a machine built without diskettes.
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
    // A diskette is never replaced silently: the one in the drive has to be ejected first.
    if (target->HasDiskette()) {
        error = "drive " + std::to_string(drive) + " holds a diskette already";
        return false;
    }
    try {
        std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(*mLock, std::weak_ptr<IMachineDocument>(), path);
        target->InsertDiskette(diskette, true);
    } catch (const KXException& e) {
        error = "cannot open the diskette " + path + ": " + FailureText(e);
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
        error = "cannot save the diskette in drive " + std::to_string(drive) + ": " + FailureText(e);
        return false;
    }
    return true;
}

// Carries on after a failure, so that one disk that cannot be written does not keep the others
// from being saved. The result is true only if everything was.
bool HeadlessMachine::FlushDisks(std::string& error)
{
    bool saved = true;
    for (int number = 1; number <= 2; ++number) {
        QNBDiskDrive* drive = mDrives[size_t(number - 1)].get();
        if (!drive)
            continue;
        try {
            // A diskette that cannot be saved shows itself in two ways, a false result or an
            // exception, and both count as a failure. Only the exception can add a reason.
            if (!drive->FlushDiskette()) {
                error = "cannot save the diskette in drive " + std::to_string(number);
                saved = false;
            }
        } catch (const KXException& e) {
            error = "cannot save the diskette in drive " + std::to_string(number) + ": " + FailureText(e);
            saved = false;
        }
    }
    if (mHardDisk) {
        for (const QNBWriteBackFailure& failure : mHardDisk->WriteBackVolume()) {
            const std::string line = "cannot save " + failure.path + ": " + LocalizedFileErrorText(failure.error) +
                                     (failure.damaged ? " (the file is left damaged)" : "");
            // The first failure replaces whatever the caller's string held before; later ones are
            // added on lines of their own, after any diskette message.
            error = saved ? line : error + "\n" + line;
            saved = false;
        }
    }
    return saved;
}

// Returns once the cycle count has passed the target or a termination signal has been caught, so a
// caller that needs to know which must ask TerminationSignals.
void HeadlessMachine::Run(double emulatedSeconds)
{
    double started = HostSeconds();
    uint64_t from = mComputer->GetCycleCount();
    // Emulated time is measured in cycles, not by the host's clock: 2 seconds are 2,046,000
    // cycles, however quickly the host gets through them.
    uint64_t target = from + static_cast<uint64_t>(emulatedSeconds * kCyclesPerSecond);
    // Polled without the machine lock: the processor never waits for this thread.
    while (mComputer->GetCycleCountUnlocked() < target && !TerminationSignals::Caught()) {
        // Build creates both drives or neither, so looking at the first is enough. Without any
        // disk there is no write-back to serve.
        if (mDrives[0] || mHardDisk)
            HostLoop::Get().Tick();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    mRunSeconds += HostSeconds() - started;
    // The count is read again because the loop sleeps between looks and can overshoot its target.
    // The real number of cycles goes into the speed, summed over all runs.
    mRunCycles += mComputer->GetCycleCount() - from;
}

void HeadlessMachine::Type(const std::string& text)
{
    std::vector<uint16_t> units;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash followed by the letter r, two characters on the command line, becomes one
        // Return, so RUN\r makes four key codes. A backslash at the end or before another letter
        // is typed as it is.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'r') {
            units.push_back(0x0D);
            ++i;
        } else {
            // Going through unsigned char keeps bytes above 0x7F from being sign-extended: 0xE9
            // stays 0x00E9 and does not become 0xFFE9 where char is signed.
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
    // Zero before the first run, which avoids a division by zero. 1,023,000 cycles in half a
    // second of host time give 2.046.
    return mRunSeconds > 0 ? static_cast<double>(mRunCycles) / mRunSeconds / 1e6 : 0;
}

namespace {

constexpr const char* kUsage =
    "usage: quenby-headless [--model 0|1|2] [--rom PATH] [--firmware DIR] [--disk PATH]\n"
    "       [--disk2 PATH] [--hd PATH] [--seconds N] [--type TEXT [--then N]]... [--mhz] [--help]\n";

int Usage(const std::string& problem)
{
    PrintError(problem);
    std::cerr << kUsage;
    return 2;
}

bool ParseSeconds(const char* text, double& seconds)
{
    char* end = nullptr;
    seconds = std::strtod(text, &end);
    // The whole argument must be a number, so "5x" is refused because the parse stops at the x.
    // The two comparisons also shut out negative values, infinity and NaN.
    return end && *end == '\0' && seconds >= 0 && seconds < 1e6;
}

} // namespace

int EndBySignal(std::unique_ptr<HeadlessMachine> machine, int signal)
{
    std::string error;
    machine->Computer().SwitchOff();
    if (!machine->FlushDisks(error))
        PrintError(error);
    // Destroyed before the status is worked out, so the hard disk's volume has been ejected by the
    // time the function returns.
    machine.reset();
    return TerminationSignals::ExitStatus(signal);
}

int Main(int argc, char** argv)
{
    Options options;
    // The machine runs for 5 seconds before any text is typed unless --seconds says otherwise.
    Step first{5, ""};
    bool haveFirst = false;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        // Takes the next argument and moves the loop's index past it, so that it is not read as an
        // option. At the end of the line it returns false and leaves the index alone.
        auto value = [&](const char*& out) {
            if (i + 1 >= argc)
                return false;
            out = argv[++i];
            return true;
        };
        const char* argument = nullptr;
        // Options without a value are tested before value is called, as that call uses up an
        // argument. Every branch after it can rely on argument being set.
        if (option == "--help") {
            std::cout << kUsage;
            return 0;
        } else if (option == "--mhz") {
            options.reportMHz = true;
        } else if (!value(argument)) {
            return Usage(option.rfind("--", 0) == 0 ? "missing value for " + option : "unknown argument " + option);
        } else if (option == "--model") {
            std::string text = argument;
            // Comparing the whole text admits just these three, so the first character minus '0'
            // is a valid model number.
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
            // A step gets 2 seconds after its text by default; a --then that follows changes the
            // latest step and no other.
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

    if (!TerminationSignals::Install())
        PrintError("termination signals cannot be caught: a kill loses unsaved diskette changes");
    // Whatever reaches std::terminate still writes the diskettes back first.
    TerminateGuard terminate;
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    if (!machine) {
        PrintError(error);
        return 2;
    }
    machine->Run(first.seconds);
    for (const Step& step : options.steps) {
        // Run returns early after a signal, so without this test the remaining texts would still
        // be typed, one after another.
        if (TerminationSignals::Caught())
            break;
        machine->Type(step.text);
        machine->Run(step.seconds);
    }
    // After a signal the screen is not printed: the disks are written and the exit status is made
    // from the signal.
    if (int signal = TerminationSignals::Caught())
        return EndBySignal(std::move(machine), signal);
    for (const std::string& line : machine->ScreenLines())
        std::cout << line << "\n";
    if (options.reportMHz)
        std::cerr << "emulated MHz: " << machine->EmulatedMHz() << "\n";
    machine->Computer().SwitchOff();
    // Flushed here and not left to the destructor, so that changes which could not be saved turn
    // into exit status 1.
    if (!machine->FlushDisks(error)) {
        PrintError(error);
        return 1;
    }
    return 0;
}

} // namespace quenby::headless
