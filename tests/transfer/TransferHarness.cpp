#include "tests/transfer/TransferHarness.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Fixtures.h"

namespace quenby::test {

bool RecordingTransferView::hasLine(const std::string& line) const
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

namespace {

// A working folder of the test's own, also when one process runs many tests.
std::filesystem::path FolderOfThisTest()
{
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return TestTempDir() / name / "Diskferry";
}

} // namespace

TransferHarness::TransferHarness() : mExtra(mPty.path()), mFolder(FolderOfThisTest())
{
    std::filesystem::remove_all(mFolder);
    std::filesystem::create_directories(mFolder);
}

TransferHarness::~TransferHarness()
{
    close();
}

void TransferHarness::open(std::optional<std::string> portName, uint32_t baudrate, std::string display)
{
    TransferSettings settings{portName.value_or(mPty.name()), baudrate, false};
    mController = std::make_unique<TransferController>(view, mMain, mTexts, settings,
                                                       WorkingFolder{mFolder.string(), std::move(display), false, {}});
    mController->windowDidLoad();
}

bool TransferHarness::serveUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        mMain.RunPending();
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TransferHarness::run(const std::function<void(AppleIIPeer&)>& script, const std::function<bool()>& until)
{
    std::atomic<bool> done{false};
    std::string failure;
    std::thread peer([&] {
        AppleIIPeer apple(mPty.master());
        try {
            script(apple);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        done = true;
    });
    serveUntil([&] { return done.load(); }, std::chrono::seconds(60));
    peer.join();
    if (!failure.empty()) {
        ADD_FAILURE() << failure;
    }
    if (until) {
        EXPECT_TRUE(serveUntil(until)) << "the engine did not get there";
    }
}

void TransferHarness::close()
{
    if (!mController)
        return;
    mController->windowWillClose();
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        mController->join();
        ended = true;
    });
    serveUntil([&] { return ended.load(); });
    waiter.join();
    mMain.RunPending();
    mController.reset();
}

} // namespace quenby::test
