// A write-back of a diskette at any moment of a DOS 3.3 or ProDOS write: the flush timer's,
// the close's, an ejection's, and a machine state saved and restored. A real SAVE is
// recorded once at the drive's interface, as the Disk II card calls the drive; the calls
// are then played to drives of the test's own, one written back at every step of a fine
// walk through the writes and one never, and the two diskettes must stay alike nibble for
// nibble. While a write-back writes the image file the machine runs on, as the emulation
// does: the file calls play the next calls to both drives, unless the write-back holds the
// machine lock.
#include <algorithm>
#include <functional>
#include <ostream>

#include <gtest/gtest.h>

#include "cards/AIIDiskIICard.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/QNBDiskDrive.h"
#include "media/QNBDiskette.h"
#include "media/core/NibbleImageCodec.h"
#include "platform/FileSystemCalls.h"
#include "platform/FlushScheduler.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tests/support/TestFiles.h"
#include "tools/HeadlessRunner.h"

namespace fs = std::filesystem;
using quenby::headless::HeadlessMachine;
using quenby::headless::Options;

namespace {

// One call of the card to the drive.
struct Call {
    enum Kind : uint8_t { kStepUp, kStepDown, kMotorOn, kMotorOff, kRead, kWrite, kAdvance } kind;
    uint64_t cycle;
    uint8_t value;
};

// Stands between the card and drive 2 while the SAVE runs, and keeps every call.
class RecordingDrive final : public IAIIDiskDrive {
public:
    explicit RecordingDrive(IAIIDiskDrive& drive) : mDrive(drive) {}

    bool IsBitStream() override { return mDrive.IsBitStream(); }
    void StepUp(uint64_t cycle) override { Keep(Call::kStepUp, cycle), mDrive.StepUp(cycle); }
    void StepDown(uint64_t cycle) override { Keep(Call::kStepDown, cycle), mDrive.StepDown(cycle); }
    int32_t HeadHalfTrack() override { return mDrive.HeadHalfTrack(); }
    void MotorOn(uint64_t cycle) override { Keep(Call::kMotorOn, cycle), mDrive.MotorOn(cycle); }
    void MotorOff(uint64_t cycle) override { Keep(Call::kMotorOff, cycle), mDrive.MotorOff(cycle); }
    bool IsWriteProtected() override { return mDrive.IsWriteProtected(); }
    uint32_t ReadBits(uint64_t from, uint64_t to, int32_t maximum, int32_t& count, bool& overflow) override
    {
        return mDrive.ReadBits(from, to, maximum, count, overflow);
    }
    void WriteBits(uint64_t from, uint64_t to, uint8_t value) override { mDrive.WriteBits(from, to, value); }
    void SkipBits(uint64_t from, uint64_t to) override { mDrive.SkipBits(from, to); }
    uint8_t ReadNibble(uint64_t cycle) override { return Keep(Call::kRead, cycle), mDrive.ReadNibble(cycle); }
    void WriteNibble(uint8_t value, uint64_t cycle) override
    {
        Keep(Call::kWrite, cycle, value), mDrive.WriteNibble(value, cycle);
    }
    void AdvanceTo(uint64_t cycle) override { Keep(Call::kAdvance, cycle), mDrive.AdvanceTo(cycle); }
    void Serialize(AIIStream& stream) override { mDrive.Serialize(stream); }
    void Deserialize(AIIStream& stream) override { mDrive.Deserialize(stream); }

    std::vector<Call> calls;

private:
    void Keep(Call::Kind kind, uint64_t cycle, uint8_t value = 0) { calls.push_back({kind, cycle, value}); }
    IAIIDiskDrive& mDrive;
};

// Runs in tenths of a second until Applesoft's prompt stands alone on the last line.
bool RunUntilApplesoftWaits(HeadlessMachine& machine, double budget, const char* seen = nullptr)
{
    for (double spent = 0; spent < budget; spent += 0.1) {
        machine.Run(0.1);
        const std::vector<std::string> lines = machine.ScreenLines();
        std::string last;
        for (const std::string& line : lines)
            if (!quenby::test::Trimmed(line).empty())
                last = quenby::test::Trimmed(line);
        if (last == "]" && (!seen || quenby::test::ScreenHas(lines, seen)))
            return true;
    }
    return false;
}

// A system on drive 1 that saves a program to drive 2, a copy of its own diskette.
struct SavingSystem {
    const char* name;
    const char* fixture;
    NibbleImageCodec::Format order;
    // Shown once the system waits for a key that starts BASIC (none: BASIC starts itself),
    // and the keys.
    const char* menu;
    std::vector<const char*> menuKeys;
    // Shown once BASIC waits at its prompt.
    const char* ready;
    const char* save;
    // The walk's step through a run of writes, in nibbles: ProDOS writes twice the runs of
    // DOS 3.3 for the same program, and is walked with half the points in each.
    size_t step;
};

const SavingSystem kSystems[] = {
    {"DOS 3.3", "disks/dos33-system-master.dsk", NibbleImageCodec::kDOSOrder, nullptr, {}, "COPYRIGHT APPLE",
     "SAVE W,D2\r", 64},
    // The program selector lists BASIC.SYSTEM; B, B and Return start it.
    {"ProDOS", "disks/prodos-2.4.3.po", NibbleImageCodec::kProDOSOrder, "BASIC.SYSTEM", {"B", "B", "\r"},
     "PRODOS BASIC", "SAVE W,S6,D2\r", 128},
};

// Named in the test's output by its system.
void PrintTo(const SavingSystem& system, std::ostream* out)
{
    *out << system.name;
}

// The SAVE of a 20-line program to drive 2: the calls, the drive's own state before them
// (head, rotation), and the image before and after.
struct Recording {
    std::vector<Call> calls;
    std::vector<uint8_t> startState;
    std::vector<uint8_t> before;
    std::vector<uint8_t> after;
};

Recording RecordASave(const SavingSystem& system, std::string& error)
{
    Recording recording;
    const std::string extension = fs::path(system.fixture).extension().string();
    const fs::path boot = quenby::test::CopyFixture(system.fixture, "boot" + extension);
    const fs::path target = quenby::test::CopyFixture(system.fixture, "target" + extension);
    recording.before = quenby::test::ReadAll(target);
    Options options;
    options.model = 2;
    options.rom = quenby::test::FindFixture("roms/apple2e-enhanced.rom").string();
    options.firmwareDir = quenby::test::FindFixture("roms/diskii.rom").parent_path().string();
    options.disk = boot.string();
    options.disk2 = target.string();
    std::unique_ptr<HeadlessMachine> machine = HeadlessMachine::Build(options, error);
    if (!machine)
        return recording;
    if (system.menu) {
        for (double spent = 0; spent < 20 && !quenby::test::ScreenHas(machine->ScreenLines(), system.menu); spent += 0.1)
            machine->Run(0.1);
        for (const char* keys : system.menuKeys) {
            machine->Type(keys);
            machine->Run(0.5);
        }
    }
    if (!RunUntilApplesoftWaits(*machine, 20, system.ready)) {
        error = std::string(system.name) + " did not start BASIC";
        return recording;
    }
    std::string program;
    for (int line = 1; line <= 20; ++line)
        program += std::to_string(10 + line) + " REM LINE " + std::to_string(line) +
                   " OF A PROGRAM SO THAT THE SAVE TAKES A WHILE\r";
    machine->Type(program);
    if (!RunUntilApplesoftWaits(*machine, 20, "30 REM LINE 20")) {
        error = "the program was not typed";
        return recording;
    }
    AIIComputer& computer = machine->Computer();
    auto* card = dynamic_cast<AIIDiskIICard*>(dynamic_cast<AIIComputerImpl&>(computer).GetSlotCard(6));
    IAIIDiskDrive* drive = card->GetDrive(2);
    RecordingDrive recorder(*drive);
    {
        computer.Lock();
        AIIStream state;
        drive->Serialize(state);
        recording.startState = state.GetContents();
        computer.AttachDiskDrive(&recorder, 6, 2);
        computer.Unlock();
    }
    machine->Type(system.save);
    machine->Run(0.2);
    const bool saved = RunUntilApplesoftWaits(*machine, 30);
    computer.Lock();
    computer.AttachDiskDrive(drive, 6, 2);
    computer.Unlock();
    if (!saved || !machine->FlushDisks(error)) {
        error = "the SAVE did not end: " + error;
        return recording;
    }
    recording.calls = std::move(recorder.calls);
    recording.after = quenby::test::ReadAll(target);
    return recording;
}

// The machine runs on while a write-back writes the image without the machine lock: each
// new file a write-back makes plays the next calls.
class MachineRunsWhileWriting final : public IFileSystemCalls {
public:
    explicit MachineRunsWhileWriting(std::function<void()> run) : mRun(std::move(run))
    {
        FileSystemCalls::Install(this);
    }
    ~MachineRunsWhileWriting() override { FileSystemCalls::Install(nullptr); }
    int CreateUnique(char* pathTemplate, int flags) override
    {
        if (CountingMachineLock::Depth() == 0)
            mRun();
        return IFileSystemCalls::CreateUnique(pathTemplate, flags);
    }
    // Durability is not what this test looks at: the disk is not waited for.
    int Sync(int) override { return 0; }

private:
    std::function<void()> mRun;
};

// A drive of the test's own in drive 2's place, as it stood when the SAVE began, with a
// diskette from its own copy of the image.
std::unique_ptr<QNBDiskDrive> StartingDrive(IMachineLock& lock, const Recording& recording, const fs::path& image)
{
    auto drive = std::make_unique<QNBDiskDrive>(lock, std::weak_ptr<IMachineDocument>(), 2);
    AIIStream recorded(recording.startState.data(), int(recording.startState.size()));
    recorded.ReadInt32();
    AIIStream start;
    start.WriteInt32(1);
    start.WriteInt32(recorded.ReadInt32());
    start.WriteBool(recorded.ReadBool());
    start.WriteInt64(recorded.ReadInt64());
    start.WriteInt64(recorded.ReadInt64());
    start.WriteBool(false);
    const std::vector<uint8_t> bytes = start.GetContents();
    AIIStream state(bytes.data(), int(bytes.size()));
    drive->Deserialize(state);
    quenby::test::WriteAll(image, recording.before);
    std::unique_ptr<QNBDiskette> diskette = CreateDisketteForURL(lock, std::weak_ptr<IMachineDocument>(), image.string());
    drive->InsertDiskette(diskette, true);
    return drive;
}

void Play(IMachineLock& lock, IAIIDiskDrive& drive, const Call& call)
{
    // The card calls with the machine lock held.
    MachineLockGuard guard(lock);
    switch (call.kind) {
    case Call::kStepUp: drive.StepUp(call.cycle); break;
    case Call::kStepDown: drive.StepDown(call.cycle); break;
    case Call::kMotorOn: drive.MotorOn(call.cycle); break;
    case Call::kMotorOff: drive.MotorOff(call.cycle); break;
    case Call::kRead: drive.ReadNibble(call.cycle); break;
    case Call::kWrite: drive.WriteNibble(call.value, call.cycle); break;
    case Call::kAdvance: drive.AdvanceTo(call.cycle); break;
    }
}

TrackCollectionType TracksOf(QNBDiskDrive& drive)
{
    TrackCollectionType tracks;
    for (uint32_t halfTrack = 0; halfTrack < NibbleImageCodec::kImageTrackEntries; ++halfTrack) {
        const NibbleTrack* track = drive.GetDiskette()->GetTrackDataNoCopy(halfTrack);
        // An empty half track reads as the track after it.
        const bool empty = halfTrack % 2 == 1 && track == drive.GetDiskette()->GetTrackDataNoCopy(halfTrack + 1);
        tracks.push_back(empty || !track ? NibbleTrack() : *track);
    }
    return tracks;
}

// Both diskettes hold the same nibbles on every half track (looked at in place).
bool SameTracks(QNBDiskDrive& one, QNBDiskDrive& other)
{
    for (uint32_t halfTrack = 0; halfTrack < NibbleImageCodec::kImageTrackEntries; ++halfTrack)
        if (*one.GetDiskette()->GetTrackDataNoCopy(halfTrack) != *other.GetDiskette()->GetTrackDataNoCopy(halfTrack))
            return false;
    return true;
}

// Where the walk writes back (the call before which it comes): in each run of writes every
// step nibbles from half a step in (a sector on its way), and, unless only those are asked
// for, where the run begins and ends. Reads between the runs need no walk of their own: a
// write-back there finds what it finds at the run's edge.
std::vector<size_t> WalkThroughTheWrites(const std::vector<Call>& calls, size_t step, bool onItsWayOnly)
{
    std::vector<size_t> points;
    for (size_t at = 0; at < calls.size(); ++at) {
        if (calls[at].kind != Call::kWrite || (at > 0 && calls[at - 1].kind == Call::kWrite))
            continue;
        size_t end = at;
        while (end < calls.size() && calls[end].kind == Call::kWrite)
            ++end;
        if (!onItsWayOnly)
            points.push_back(at);
        for (size_t point = at + step / 2; point < end; point += step)
            points.push_back(point);
        if (!onItsWayOnly)
            points.push_back(end);
    }
    return points;
}

// The first call of the next run of writes after the call.
size_t NextRun(const std::vector<Call>& calls, size_t after)
{
    size_t at = after;
    while (at < calls.size() && calls[at].kind == Call::kWrite)
        ++at;
    while (at < calls.size() && calls[at].kind != Call::kWrite)
        ++at;
    return at;
}

enum class WriteBack { kTimer, kClose, kEjection, kMachineState };

const char* NameOf(WriteBack kind)
{
    switch (kind) {
    case WriteBack::kTimer: return "the flush timer's";
    case WriteBack::kClose: return "the close's";
    case WriteBack::kEjection: return "an ejection";
    case WriteBack::kMachineState: return "a machine state saved and restored";
    }
    return "";
}

} // namespace

class DisketteWriteBackMachine : public ::testing::TestWithParam<SavingSystem> {};

TEST_P(DisketteWriteBackMachine, AWriteBackAtAnyPointOfASaveLeavesTheDisketteAsTheSaveWithoutIt)
{
    const SavingSystem& system = GetParam();
    for (const char* fixture : {"roms/apple2e-enhanced.rom", "roms/diskii.rom", system.fixture}) {
        QUENBY_REQUIRE_FIXTURE(path, fixture);
    }
    std::string error;
    const Recording recording = RecordASave(system, error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_NE(recording.after, recording.before) << "the SAVE wrote";
    const std::vector<size_t> everyPoint = WalkThroughTheWrites(recording.calls, system.step, false);
    // An ejection between the writes is an ejection as any other; one while a sector is
    // on its way is what may go wrong. The first and the last edge are walked too.
    std::vector<size_t> onItsWay = WalkThroughTheWrites(recording.calls, system.step, true);
    onItsWay.insert(onItsWay.begin(), everyPoint.front());
    onItsWay.push_back(everyPoint.back());
    ASSERT_GT(onItsWay.size(), 20u);

    // The drives of the test: no sounds, and their flush timers never fire by themselves.
    IFlushScheduler& schedulerBefore = FlushSchedulers::Current();
    IMainThreadExecutor& executorBefore = MainThreadExecutors::Current();
    ManualFlushScheduler scheduler;
    ManualMainThreadExecutor executor;
    RecordingApplication application;
    application.soundEffects = false;
    FlushSchedulers::Install(&scheduler);
    MainThreadExecutors::Install(&executor);
    ApplicationServices::Install(&application);
    CountingMachineLock lock;
    const std::string extension = fs::path(system.fixture).extension().string();
    const fs::path played = quenby::test::TestTempDir() / ("played" + extension);
    const fs::path imageA = quenby::test::TestTempDir() / ("a" + extension);
    const fs::path imageB = quenby::test::TestTempDir() / ("b" + extension);

    // Played without write-backs, the calls make what the SAVE made.
    {
        std::unique_ptr<QNBDiskDrive> drive = StartingDrive(lock, recording, played);
        for (const Call& call : recording.calls)
            Play(lock, *drive, call);
        EXPECT_TRUE(drive->FlushDiskette());
        EXPECT_EQ(quenby::test::ReadAll(played), recording.after);
    }

    for (WriteBack kind : {WriteBack::kTimer, WriteBack::kClose, WriteBack::kEjection, WriteBack::kMachineState}) {
        SCOPED_TRACE(NameOf(kind));
        // Drive a never writes back; drive b does at every point.
        std::unique_ptr<QNBDiskDrive> a = StartingDrive(lock, recording, imageA);
        std::unique_ptr<QNBDiskDrive> b = StartingDrive(lock, recording, imageB);
        size_t next = 0;
        const auto playTo = [&](size_t end) {
            // Drive b may stand empty: its calls go on all the same, as the card's would.
            for (; next < std::min(end, recording.calls.size()); ++next) {
                Play(lock, *a, recording.calls[next]);
                Play(lock, *b, recording.calls[next]);
            }
        };
        // About what a machine at 1 MHz does in the milliseconds a write-back takes; none
        // while the close holds the machine frozen.
        bool frozen = false;
        MachineRunsWhileWriting running([&] {
            if (!frozen)
                playTo(next + 150);
        });
        int ejected = 0;
        size_t skipTo = 0;
        // The timer and an ejection at every point; the close and a machine state, which
        // cost more and come where the timer's save does, at every fourth and sixth.
        const std::vector<size_t>& points = kind == WriteBack::kEjection ? onItsWay : everyPoint;
        const size_t step = kind == WriteBack::kClose ? 4 : kind == WriteBack::kMachineState ? 6 : 1;
        for (size_t index = 0; index < points.size(); index += step) {
            if (points[index] < std::max(next, skipTo))
                continue;
            playTo(points[index]);
            const size_t at = next;
            switch (kind) {
            case WriteBack::kTimer: b->GetDiskette()->OnFlushTimer(); break;
            case WriteBack::kClose:
                frozen = true;
                try {
                    b->FlushDiskette();
                } catch (const KXException& refused) {
                    // A sector on its way: the question would say so.
                    EXPECT_EQ(refused.GetCode(), QNBDiskette::kUnsavedChanges) << refused.Describe();
                }
                frozen = false;
                break;
            case WriteBack::kEjection: {
                try {
                    b->EjectDiskette(true);
                } catch (const KXException& refused) {
                    // A sector on its way: the question says which.
                    EXPECT_EQ(refused.GetCode(), QNBDiskette::kUnsavedChanges) << refused.Describe();
                    break;
                }
                ++ejected;
                // A run of writes that leaves a sector as it was lets the diskette go at each
                // of its points: one is enough.
                skipTo = NextRun(recording.calls, at);
                // Left whole, with every sector as DOS had written it then.
                std::vector<UnreadSector> unread;
                const std::vector<uint8_t> image =
                    NibbleImageCodec::WriteSectorImage(system.order, TracksOf(*a), recording.before, unread);
                EXPECT_TRUE(unread.empty()) << "ejected at call " << at << " with a sector on its way";
                EXPECT_EQ(quenby::test::ReadAll(imageB), image) << "ejected at call " << at;
                // The walk goes on with the diskette put back as drive a holds it: made from
                // the image just written, with a's tracks as DOS wrote them over it.
                AIIStream tracks;
                {
                    MachineLockGuard guard(lock);
                    a->GetDiskette()->SerializeMedium(tracks);
                }
                const std::vector<uint8_t> bytes = tracks.GetContents();
                AIIStream read(bytes.data(), int(bytes.size()));
                std::unique_ptr<QNBDiskette> again =
                    CreateDisketteForURL(lock, std::weak_ptr<IMachineDocument>(), imageB.string());
                again->DeserializeMedium(read, QNBDiskDrive::kStateVersion);
                b->InsertDiskette(again, true);
                break;
            }
            case WriteBack::kMachineState: {
                AIIStream state;
                {
                    MachineLockGuard guard(lock);
                    b->Serialize(state);
                }
                b->EjectDisketteDiscardingChanges(true);
                b = std::make_unique<QNBDiskDrive>(lock, std::weak_ptr<IMachineDocument>(), 2);
                const std::vector<uint8_t> bytes = state.GetContents();
                AIIStream restore(bytes.data(), int(bytes.size()));
                MachineLockGuard guard(lock);
                b->Deserialize(restore);
                break;
            }
            }
            ASSERT_TRUE(b->HasDiskette()) << "at call " << at;
            ASSERT_TRUE(SameTracks(*b, *a)) << "the diskette changed by the write-back at call " << at;
            ASSERT_EQ(b->GetPosition(), a->GetPosition()) << "at call " << at;
        }
        playTo(recording.calls.size());
        ASSERT_TRUE(SameTracks(*b, *a));
        // Once the system is done, the next write-back writes the image whole.
        EXPECT_TRUE(b->FlushDiskette());
        EXPECT_EQ(quenby::test::ReadAll(imageB), recording.after);
        if (kind == WriteBack::kEjection) {
            EXPECT_GT(ejected, 0) << "between the writes the diskette leaves";
        }
    }
    ApplicationServices::Install(nullptr);
    MainThreadExecutors::Install(&executorBefore);
    FlushSchedulers::Install(&schedulerBefore);
}

INSTANTIATE_TEST_SUITE_P(Systems, DisketteWriteBackMachine, ::testing::ValuesIn(kSystems),
                         [](const auto& info) { return info.param.order == NibbleImageCodec::kDOSOrder ? "DOS33" : "ProDOS"; });
