#include "tools/HeadlessRunner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "cards/AIICardFirmware.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/KXException.h"

namespace quenby::headless {

namespace {

double HostSeconds()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

constexpr double kCyclesPerSecond = 1023000.0;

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
    machine->mComputer->SwitchOn();
    machine->mComputer->SetSpeedMode(1);
    machine->mStartCycles = machine->mComputer->GetCycleCount();
    machine->mStartSeconds = HostSeconds();
    return machine;
}

HeadlessMachine::~HeadlessMachine()
{
    if (mComputer)
        mComputer->SwitchOff();
}

void HeadlessMachine::Run(double emulatedSeconds)
{
    double started = HostSeconds();
    uint64_t from = mComputer->GetCycleCount();
    uint64_t target = from + static_cast<uint64_t>(emulatedSeconds * kCyclesPerSecond);
    while (mComputer->GetCycleCount() < target)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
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
    if (!options.disk.empty() || !options.disk2.empty() || !options.hd.empty())
        return Usage("disks are not supported by this build");
    if (!options.firmwareDir.empty())
        AIICardFirmware::SetExtraFolder(options.firmwareDir);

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
    return 0;
}

} // namespace quenby::headless
