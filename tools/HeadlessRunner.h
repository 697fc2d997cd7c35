#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/AIIComputer.h"
#include "platform/AppFolders.h"
#include "platform/HostServices.h"

class KXException;
class QNBHardDisk;

class IMachineLock;
class QNBDiskDrive;

namespace quenby::headless {

// One step of a run: run for some emulated seconds, then type text (may be empty).
struct Step {
    double seconds = 0;
    std::string text;
};

struct Options {
    int model = 1; // 0 Apple II, 1 Apple II Plus, 2 Apple IIe
    std::string rom;
    std::string firmwareDir;
    std::string disk;  // Disk II in slot 6, drive 1 (either disk option puts the card there)
    std::string disk2; // drive 2
    std::string hd;
    // Further cards, as (slot, card type): an 80-column card in slot 3 of a II Plus, say.
    std::vector<std::pair<int, int>> slotCards;
    std::vector<Step> steps;
    bool reportMHz = false;
    // 0: the NTSC renderer; any other value the five-dot window (tests compare both).
    int hiresColorMode = 0;
};

// The ROM folder searched when no ROM is given, and the fallback ROM among the resources.
using ::DefaultROMPath;
using ::UserROMFolder;

// A machine built for headless runs: the model's default configuration with slots 1-7
// empty (a Disk II without a disk would wait forever at boot), the II and II Plus keeping
// the language card in slot 0 and the IIe its auxiliary memory, slow-down-when-idle off.
// With a disk option a Disk II controller sits in slot 6 with both drives; its firmware is
// diskii.rom from the ROM folders (the firmware folder among them), else our own. The
// runner's thread serves as the main thread: the diskettes' 30-second flushes fire while
// Run waits.
class HeadlessMachine {
public:
    // Returns null and sets error when the machine cannot be built.
    static std::unique_ptr<HeadlessMachine> Build(const Options& options, std::string& error);
    ~HeadlessMachine();

    AIIComputer& Computer() { return *mComputer; }
    // Runs at maximum speed until the 6502 has run that many more emulated seconds, or a
    // termination signal came (TerminationSignals).
    void Run(double emulatedSeconds);
    // Types text through the keyboard feed's paste path; "\r" is Return.
    void Type(const std::string& text);
    std::vector<std::string> ScreenLines();
    // Disk II drive 1 or 2 (the machine must have been built with a disk option). Insert
    // opens the image through the diskette factory; false and error when it cannot, or
    // when the drive holds a diskette already.
    bool InsertDisk(int drive, const std::string& path, std::string& error);
    // Saves the diskette's changes and ejects it; false and error when they cannot be
    // saved (the diskette then stays in, still modified). An empty drive is no error.
    bool EjectDisk(int drive, std::string& error);
    // Saves every inserted diskette's changes and writes back what the hard disk holds;
    // false and error (a line for each) when one cannot be saved. Call it before the
    // machine goes: the destructor only logs a failure.
    bool FlushDisks(std::string& error);
    // Emulated cycles over host seconds since the machine was switched on.
    double EmulatedMHz() const;
    // The hard-disk drive of --hd (unit 1 of the block-device card in slot 7), or null.
    QNBHardDisk* HardDisk() { return mHardDisk.get(); }

private:
    HeadlessMachine() = default;
    QNBDiskDrive* Drive(int drive, std::string& error);

    std::unique_ptr<AIIComputer> mComputer;
    std::unique_ptr<IMachineLock> mLock;                // for the drives, over mComputer
    std::array<std::unique_ptr<QNBDiskDrive>, 2> mDrives; // after mComputer: they go first
    // A hard-disk image or a host folder (a ProDOS volume) in unit 1 of the block-device
    // card in slot 7.
    bool AttachHardDisk(const std::string& path, std::string& error);
    std::unique_ptr<QNBHardDisk> mHardDisk; // after mLock
    uint64_t mStartCycles = 0;
    double mStartSeconds = 0;
    double mRunSeconds = 0;
    uint64_t mRunCycles = 0;
};

// The text the runner shows for a failure. Every error it prints passes here: for now the
// context and code as the machine names them ("Context=..; Code=..", an image's codes as
// "HDErr" and two digits), the localized texts of the string table once it exists.
std::string FailureText(const KXException& error);

// Ends a run that a termination signal stopped (Run returns early once one came): the
// machine is switched off, its diskettes saved, and its end ejects the hard disk, which
// unlocks a mounted folder. Returns the exit status, 128 + the signal.
int EndBySignal(std::unique_ptr<HeadlessMachine> machine, int signal);

// The command line of quenby-headless; returns the exit status (0, 2 on a bad option or a
// machine that cannot be built, 1 when a diskette's changes could not be saved at the end,
// 128 + the signal when SIGTERM, SIGINT or SIGHUP ended the run: the diskettes are saved
// and a mounted folder unlocked first). "--help" prints the usage.
int Main(int argc, char** argv);

} // namespace quenby::headless
