// A host without sound output (no sound card, no sound server): a II Plus at maximum speed
// whose DOS writes a file over and over, the drive's sounds on, must leave the main thread
// free: every task posted to it runs within 100 ms, the device is tried seconds apart, and a
// device that opens at last is used without a restart. Needs the II Plus ROM and the DOS 3.3
// master among the fixtures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/document/QNBDocument.h"
#include "app/services/ApplicationServices.h"
#include "app/sound/QNBAudioMixer.h"
#include "core/AIIComputer.h"
#include "core/AIIKeyboardFeed.h"
#include "platform/UserDefaults.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/TestMixer.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"
#include "tests/support/SystemLogLines.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeAudioDevice;

namespace {

using Clock = std::chrono::steady_clock;

void PasteProgram(AIIComputer& computer, const std::string& text)
{
    const std::u16string characters(text.begin(), text.end());
    computer.GetKeyboardFeed()->PasteText(reinterpret_cast<const uint16_t*>(characters.data()),
                                          long(characters.size()));
}

// The number on the counter's row (VTAB 10), or -1. The count starts at 1000, so every
// number has four digits and one PRINT caught half-way reads between the old count and the
// new one, never beyond it.
int CounterOnRowTen(AIIComputer& computer)
{
    const std::vector<std::string> lines = computer.GetScreenTextLines();
    if (lines.size() < 10)
        return -1;
    const std::string row = quenby::test::Trimmed(lines[9]);
    if (row.empty() || row.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoi(row);
}

// The counter read with the machine held still, as the toolbar's freeze holds it.
int CounterHeldStill(QNBDocument& document)
{
    document.FreezeMachine();
    const int counted = CounterOnRowTen(*document.computer());
    document.UnfreezeMachine();
    return counted;
}

// Posts a task to the main thread every 20 ms from a thread of its own and keeps the
// longest time one waited to run.
class MainThreadProbe {
public:
    MainThreadProbe()
        : mThread([this] {
              while (!mStop) {
                  const Clock::time_point posted = Clock::now();
                  QMetaObject::invokeMethod(
                      qApp,
                      [this, posted] {
                          std::lock_guard lock(mMutex);
                          mLongest = std::max(mLongest, Clock::now() - posted);
                      },
                      Qt::QueuedConnection);
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          })
    {
    }
    ~MainThreadProbe()
    {
        mStop = true;
        mThread.join();
    }
    std::chrono::milliseconds Longest()
    {
        std::lock_guard lock(mMutex);
        return std::chrono::duration_cast<std::chrono::milliseconds>(mLongest);
    }

private:
    std::atomic<bool> mStop{false};
    std::mutex mMutex;
    Clock::duration mLongest{};
    std::thread mThread;
};

class NoSoundOutputSlow : public ::testing::TestWithParam<FakeAudioDevice::Mode> {};

} // namespace

TEST_P(NoSoundOutputSlow, AtMaximumSpeedWritingADisketteTheApplicationAnswersAtOnce)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(master, "disks/dos33-system-master.dsk");
    // The application's one mixer is made on this device at its first use, below. It is
    // tried again every five seconds, not at the doubling waits up to half a minute that a
    // host without sound meets, so that the device's return below is seen soon.
    auto owned = std::make_unique<FakeAudioDevice>(GetParam());
    FakeAudioDevice& device = *owned;
    QNBAudioMixer::SetSharedDevice(std::move(owned), {std::chrono::seconds(5), std::chrono::seconds(5)});
    quenby::test::SystemLogLines log;
    // The application's sound effects, as it installs them: the drive's sounds on.
    QuenbyApplicationServices services(UserDefaults::Standard());
    ApplicationServices::Install(&services);
    struct Uninstall {
        ~Uninstall() { ApplicationServices::Install(nullptr); }
    } uninstall;

    const std::filesystem::path boot = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "boot.dsk");
    const std::filesystem::path data = quenby::test::CopyFixture("disks/dos33-system-master.dsk", "data.dsk");
    DocumentTestKit::InstallIIPlusWithDiskII(rom, boot, {}, data);
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer()) << "no machine; alerts: " << kit.alerts.Alerts().size();
    AIIComputer& computer = *document->computer();
    ASSERT_TRUE(DocumentTestKit::WaitForDOS(computer)) << quenby::test::Joined(computer.GetScreenTextLines());
    PasteProgram(computer, "NEW\r5 HOME: I = 1000\r10 D$ = CHR$ (4): PRINT D$\"OPEN F,D2\": PRINT D$\"WRITE F\": "
                           "PRINT I: PRINT D$\"CLOSE F\": I = I + 1: VTAB 10: PRINT I: GOTO 10\rRUN\r");
    ASSERT_TRUE(
        DocumentTestKit::WaitForScreen(computer, [&](const auto&) { return CounterOnRowTen(computer) > 1002; }))
        << quenby::test::Joined(computer.GetScreenTextLines());
    document->OnMaximumSpeed();

    const int triesBefore = device.tries;
    // Read outside the probe's watch: the freeze that holds the machine for the read waits
    // on the main thread.
    const int from = CounterHeldStill(*document);
    {
        MainThreadProbe probe;
        TestApplication::ProcessEventsUntil([] { return false; }, 4000);
        EXPECT_LT(probe.Longest(), std::chrono::milliseconds(100));
    }
    EXPECT_GT(CounterHeldStill(*document), from + 10) << "DOS wrote the file over and over";
    EXPECT_LE(device.tries - triesBefore, 1) << "tried again within seconds";
    EXPECT_GE(device.tries, 1) << "the drive's sounds went to the stand-in";
    EXPECT_FALSE(QNBAudioMixer::Shared().IsDeviceOpen());
    // A freeze, as the toolbar or a script asks for one, answers at once.
    const Clock::time_point asked = Clock::now();
    document->FreezeMachine();
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500));
    document->UnfreezeMachine();

    // The sound server is back: the next try opens it, with nothing made anew.
    device.SetMode(FakeAudioDevice::Mode::Threaded);
    EXPECT_TRUE(TestApplication::ProcessEventsUntil([] { return QNBAudioMixer::Shared().IsDeviceOpen(); }, 8000));
    int soundLines = 0;
    for (const std::string& line : log.Lines())
        soundLines += line.find("sound") != std::string::npos;
    EXPECT_EQ(soundLines, 2) << "gone once, back once";
    document->close();
}

INSTANTIATE_TEST_SUITE_P(Devices, NoSoundOutputSlow,
                         ::testing::Values(FakeAudioDevice::Mode::FailsSlowly, FakeAudioDevice::Mode::Fails),
                         [](const auto& info) {
                             return info.param == FakeAudioDevice::Mode::Fails ? std::string("FailingAtOnce")
                                                                               : std::string("FailingSlowly");
                         });
