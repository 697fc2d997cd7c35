// Whole machines with real ROMs doing what owners do with them: the IIe's built-in
// self-test, the bell, a cassette recording read back, and a quiet idle at regular speed.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIComputerImpl.h"
#include "core/AIIGameInput.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIRamMemory.h"
#include "core/IAIIAudio.h"
#include "core/IAIIVideo.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"

using quenby::test::Joined;

using quenby::headless::HeadlessMachine;
using quenby::headless::Options;

namespace {

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::unique_ptr<HeadlessMachine> BuildAcceptanceMachine(const std::string& rom, int model)
{
    Options options;
    options.rom = rom;
    options.model = model;
    std::string error;
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    EXPECT_TRUE(machine) << error;
    return machine;
}

// Runs until the last screen line starts with the prompt, at most `seconds` emulated.
bool RunToPrompt(HeadlessMachine& machine, const std::string& prompt, double seconds)
{
    for (double run = 0; run < seconds; run += 0.25) {
        machine.Run(0.25);
        std::vector<std::string> lines = machine.ScreenLines();
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->find_first_not_of(' ') == std::string::npos)
                continue;
            if (line->rfind(prompt, 0) == 0 && line->find_first_not_of(' ', prompt.size()) == std::string::npos)
                return true;
            break;
        }
    }
    return false;
}

// Runs wall-clock time, for machines at regular speed.
void Wait(double seconds)
{
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Detaches a sink or a source from the machine when the test leaves, also through a failed
// assertion: the machine's threads go on using it until then, and it lives on the test's
// stack.
class Detach {
public:
    explicit Detach(std::function<void()> detach) : mDetach(std::move(detach)) {}
    ~Detach() { mDetach(); }
    Detach(const Detach&) = delete;
    Detach& operator=(const Detach&) = delete;

private:
    std::function<void()> mDetach;
};

// Records what a sound generator plays: 8-bit samples, as the speaker and the cassette
// output deliver them.
class RecordingSink final : public IAIIAudio {
public:
    void PlaySamples8(unsigned count, const uint8_t* data) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mSamples.insert(mSamples.end(), data, data + count);
    }
    void PlaySamples16(unsigned, const int16_t*) override {}
    void BeginSound(uint64_t) override {}
    void EndSound(uint64_t time) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mEnded = std::max(mEnded, time);
    }
    void Flush() override {}
    double GetMaxChunk() override { return 4096; }
    bool IsAvailable() override { return true; }
    bool CanPlay16Bit() override { return false; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

    std::vector<uint8_t> Samples()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSamples;
    }
    // Whether a sound has ended with a flip made at or after the emulated time. The sound
    // thread renders the flips in the order they were made, so every earlier one is in the
    // samples then.
    bool EndedSoundAt(uint64_t time)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mEnded >= time;
    }

private:
    std::mutex mMutex;
    std::vector<uint8_t> mSamples;
    uint64_t mEnded = 0;
};

// Plays back a recording of the cassette output (signed samples) into the cassette input.
class RecordedTape final : public IAIISoundSource {
public:
    explicit RecordedTape(std::vector<uint8_t> samples) : mSamples(std::move(samples)) {}
    bool GetSample(uint64_t index, int8_t* sample) override
    {
        if (index >= mSamples.size())
            return false;
        *sample = static_cast<int8_t>(mSamples[index]);
        return true;
    }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

private:
    std::vector<uint8_t> mSamples;
};

class CountingVideo final : public IAIIVideo {
public:
    void NewFrame(const AIIVideoInfo*) override { ++frames; }
    void ClearScreen() override {}
    std::atomic<int> frames{0};
};

double ProcessCPUSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

} // namespace

TEST(MachineAcceptanceSlow, IIeSelfTestReportsSystemOK)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2e-enhanced.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildAcceptanceMachine(rom.string(), 2);
    ASSERT_TRUE(machine);
    machine->Run(2.0);
    ASSERT_NE(Joined(machine->ScreenLines()).find("]"), std::string::npos) << Joined(machine->ScreenLines());

    // Control-Open-Apple-Closed-Apple-RESET: the apple keys are the game port's buttons 0
    // and 1, which the ROM's reset code reads.
    AIIComputer& computer = machine->Computer();
    computer.GetGameInputFeed()->SetButton(0, true);
    computer.GetGameInputFeed()->SetButton(1, true);
    computer.GetKeyboardFeed()->PressReset(0, true);
    // The processor stands still while RESET is held: wait in host time.
    Wait(0.05);
    computer.GetKeyboardFeed()->ReleaseReset();
    machine->Run(0.5);
    computer.GetGameInputFeed()->SetButton(0, false);
    computer.GetGameInputFeed()->SetButton(1, false);

    std::string screen;
    for (int i = 0; i < 40; ++i) {
        machine->Run(1.0);
        screen = Lower(Joined(machine->ScreenLines()));
        if (screen.find("system ok") != std::string::npos)
            break;
    }
    EXPECT_NE(screen.find("system ok"), std::string::npos) << screen;
    for (const char* failure : {"ram", "mmu", "iou"})
        EXPECT_EQ(screen.find(failure), std::string::npos) << failure << "\n" << screen;
}

TEST(MachineAcceptanceTiming, ControlGRingsTheBell)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildAcceptanceMachine(rom.string(), 1);
    ASSERT_TRUE(machine);
    machine->Run(2.0);
    AIIComputer& computer = machine->Computer();
    computer.SetSpeedMode(0);
    RecordingSink sink;
    computer.SetSpeakerAudio(&sink);
    Detach detach([&computer] { computer.SetSpeakerAudio(nullptr); });
    Wait(0.3);
    const uint64_t entered = dynamic_cast<AIIComputerImpl&>(computer).GetEmulatedMicroseconds();
    ASSERT_TRUE(computer.GetKeyboardFeed()->EnterCharacter(7));
    // The bell lasts a tenth of a second from the key; the sound thread hands it over some
    // time after the machine played it, later on a busy host.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!sink.EndedSoundAt(entered + 90000) && std::chrono::steady_clock::now() < deadline)
        Wait(0.01);
    ASSERT_TRUE(sink.EndedSoundAt(entered + 90000)) << "the bell ended";
    computer.SetSpeakerAudio(nullptr);

    // The speaker hands over samples at its output rate around 128; the bell is the only
    // sound, so its zero crossings give its pitch and its extent its length.
    std::vector<uint8_t> samples = sink.Samples();
    ASSERT_FALSE(samples.empty());
    constexpr double kRate = 44100.0;
    int crossings = 0;
    size_t first = 0, last = 0;
    bool high = samples[0] >= 128;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i] == 128)
            continue;
        bool nowHigh = samples[i] > 128;
        if (nowHigh != high) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
            high = nowHigh;
        }
    }
    ASSERT_GT(crossings, 20) << samples.size() << " samples";
    double seconds = (last - first) / kRate;
    double hz = (crossings - 1) / 2.0 / seconds;
    EXPECT_NEAR(hz, 943.0, 94.0) << crossings << " crossings over " << seconds << " s";
    EXPECT_NEAR(seconds, 0.1, 0.01);
}

TEST(MachineAcceptanceTiming, CassetteRecordingReadsBack)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildAcceptanceMachine(rom.string(), 1);
    ASSERT_TRUE(machine);
    machine->Run(2.0);
    auto& computer = dynamic_cast<AIIComputerImpl&>(machine->Computer());
    // A pattern in which every byte value appears twice, then the monitor. BASIC keeps its
    // variables above the program at $800 unless told otherwise.
    machine->Type("LOMEM: 16384\\rFOR I = 2048 TO 2559: POKE I, (I * 37) - INT(I * 37 / 256) * 256: NEXT\\rCALL -151\\r");
    ASSERT_TRUE(RunToPrompt(*machine, "*", 20.0)) << Joined(machine->ScreenLines());
    std::vector<uint8_t> written(512);
    for (uint16_t i = 0; i < 512; ++i)
        written[i] = *computer.GetMemory()->GetReadPointer(static_cast<uint16_t>(0x800 + i), 0);
    ASSERT_EQ(written[1], static_cast<uint8_t>((2049 * 37) % 256)) << Joined(machine->ScreenLines());

    // The output sink only plays at the machine's own speed, as a tape deck would record.
    computer.SetSpeedMode(0);
    RecordingSink tape;
    computer.SetCassetteOutAudio(&tape);
    Detach detachTape([&computer] { computer.SetCassetteOutAudio(nullptr); });
    Wait(0.2);
    machine->Type("800.9FFW\\r");
    // Ten seconds of header tone, then about 12 bits per millisecond... 512 bytes take
    // under four seconds; the prompt returns when the write is done.
    ASSERT_TRUE(RunToPrompt(*machine, "*", 18.0)) << Joined(machine->ScreenLines());
    // The sound thread renders the write's last flips some time after the prompt is back,
    // later still on a busy host. One more flip (the monitor reads $C020 to show it) ends
    // a sound after the prompt only once they are all in the recording.
    const uint64_t prompted = computer.GetEmulatedMicroseconds();
    machine->Type("C020\\r");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!tape.EndedSoundAt(prompted) && std::chrono::steady_clock::now() < deadline)
        Wait(0.01);
    ASSERT_TRUE(tape.EndedSoundAt(prompted)) << Joined(machine->ScreenLines());
    computer.SetCassetteOutAudio(nullptr);
    std::vector<uint8_t> recording = tape.Samples();
    ASSERT_GT(recording.size(), 16000u * 12);

    computer.SetSpeedMode(1);
    machine->Type("800:0\\r801<800.9FEM\\r");
    machine->Run(0.5);
    ASSERT_TRUE(RunToPrompt(*machine, "*", 5.0)) << Joined(machine->ScreenLines());
    ASSERT_EQ(*computer.GetMemory()->GetReadPointer(0x9FF, 0), 0);

    // The input reads the recording in emulated time, so the machine may run flat out.
    RecordedTape source(recording);
    computer.SetCassetteInputSource(&source, 16000.0);
    Detach detachSource([&computer] { computer.RemoveCassetteInputSource(); });
    machine->Type("800.9FFR\\r");
    machine->Run(1.0);
    ASSERT_TRUE(RunToPrompt(*machine, "*", 30.0)) << Joined(machine->ScreenLines());
    computer.RemoveCassetteInputSource();
    std::vector<uint8_t> read(512);
    for (uint16_t i = 0; i < 512; ++i)
        read[i] = *computer.GetMemory()->GetReadPointer(static_cast<uint16_t>(0x800 + i), 0);
    EXPECT_EQ(read, written);
    EXPECT_EQ(Joined(machine->ScreenLines()).find("ERR"), std::string::npos) << Joined(machine->ScreenLines());
}

TEST(MachineAcceptanceTiming, IdlingAtRegularSpeedCostsLittleCPU)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildAcceptanceMachine(rom.string(), 1);
    ASSERT_TRUE(machine);
    machine->Run(2.0);
    AIIComputer& computer = machine->Computer();
    CountingVideo video;
    computer.SetVideo(&video);
    computer.SetSpeedMode(0);
    Wait(1.0);

    auto wallStart = std::chrono::steady_clock::now();
    double cpuStart = ProcessCPUSeconds();
    uint64_t cyclesStart = computer.GetCycleCount();
    Wait(10.0);
    double cpu = ProcessCPUSeconds() - cpuStart;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    uint64_t cycles = computer.GetCycleCount() - cyclesStart;
    computer.SetVideo(nullptr);

    // Still running in real time (within 2%), with the frame thread delivering frames.
    EXPECT_NEAR(cycles / wall, 1023000.0, 20000.0);
    EXPECT_GT(video.frames.load(), 0);
    double share = cpu / wall;
    RecordProperty("cpu_share", std::to_string(share));
    std::printf("host CPU share while idling at regular speed: %.3f\n", share);
    // Sanitizers multiply the cost of every emulated cycle several times over; the product
    // build is held to the real figure.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr double kLimit = 0.25;
#else
    constexpr double kLimit = 0.05;
#endif
    EXPECT_LT(share, kLimit) << "host CPU share while idling: " << share;
}

// A host busy elsewhere hands over several keys between two reads of the keyboard. Typed
// in bursts of up to three into the prompt, which takes each key as a program does
// (strobe cleared, the next key 1023 cycles later at the earliest), 40 keys arrive whole
// and in order: the line echoes as typed and prints its string.
TEST(MachineAcceptance, KeysTypedFasterThanTheProgramReadsThemArriveInOrder)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    std::unique_ptr<HeadlessMachine> machine = BuildAcceptanceMachine(rom.string(), 1);
    ASSERT_TRUE(machine);
    machine->Run(2.0);
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string keys = "?\"" + text + "\"\r";
    ASSERT_EQ(keys.size(), 40u);
    AIIKeyboardFeed* feed = machine->Computer().GetKeyboardFeed();
    const int bursts[] = {3, 1, 2, 3, 0, 2, 1, 3};
    size_t typed = 0;
    for (size_t b = 0; typed < keys.size(); ++b) {
        for (int n = 0; n < bursts[b % std::size(bursts)] && typed < keys.size(); ++n)
            ASSERT_TRUE(feed->EnterCharacter(static_cast<uint8_t>(keys[typed++])));
        // Enough emulated time for the prompt to take three keys.
        machine->Run(0.005);
    }
    EXPECT_FALSE(feed->TakeTypeAheadOverflow());
    ASSERT_TRUE(RunToPrompt(*machine, "]", 1.0)) << Joined(machine->ScreenLines());
    std::vector<std::string> lines = machine->ScreenLines();
    for (std::string& line : lines)
        line.erase(line.find_last_not_of(' ') + 1);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "]" + keys.substr(0, 39)), lines.end()) << Joined(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), text), lines.end()) << Joined(lines);
}
