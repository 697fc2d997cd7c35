#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/AIIComputer.h"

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
    std::string disk;
    std::string disk2;
    std::string hd;
    std::vector<Step> steps;
    bool reportMHz = false;
    // 0: the NTSC renderer; any other value the five-dot window (tests compare both).
    int hiresColorMode = 0;
};

// The ROM folders searched when no ROM is given: $XDG_DATA_HOME/Quenby/ROM (default
// ~/.local/share/Quenby/ROM).
std::string UserROMFolder();
// The fallback ROM of this build.
std::string DefaultROMPath();

// A machine built for headless runs: the model's default configuration with slots 1-7
// empty (a Disk II without a disk would wait forever at boot), the II and II Plus keeping
// the language card in slot 0 and the IIe its auxiliary memory, slow-down-when-idle off.
class HeadlessMachine {
public:
    // Returns null and sets error when the machine cannot be built.
    static std::unique_ptr<HeadlessMachine> Build(const Options& options, std::string& error);
    ~HeadlessMachine();

    AIIComputer& Computer() { return *mComputer; }
    // Runs at maximum speed until the 6502 has run that many more emulated seconds.
    void Run(double emulatedSeconds);
    // Types text through the keyboard feed's paste path; "\r" is Return.
    void Type(const std::string& text);
    std::vector<std::string> ScreenLines();
    // Emulated cycles over host seconds since the machine was switched on.
    double EmulatedMHz() const;

private:
    HeadlessMachine() = default;

    std::unique_ptr<AIIComputer> mComputer;
    uint64_t mStartCycles = 0;
    double mStartSeconds = 0;
    double mRunSeconds = 0;
    uint64_t mRunCycles = 0;
};

// The command line of quenby-headless; returns the exit status (0, or 2 on a bad option
// or a machine that cannot be built).
int Main(int argc, char** argv);

} // namespace quenby::headless
