/*
 * Checks which alerts reach the user, with what text, buttons and style, on which thread, and when
 * they are held back. A recording presenter replaces the real dialogs and answers them by preset
 * flags, while a manual executor holds main-thread work until a test runs it. Each test raises
 * alerts through the public calls and then inspects what the presenter recorded. Suppression state
 * lives outside the fixture, so the tests use separate message codes.
 */
#include "platform/Alerts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/LocalizedStrings.h"
#include "platform/MainThreadAlerter.h"
#include "platform/MainThreadExecutor.h"
#include "platform/QNBSuppressableAlertController.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/UserDefaults.h"

namespace {

class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AlertPresenters::Install(&presenter);
        MainThreadExecutors::Install(&executor);
    }
    // Both installed pointers refer to fixture members, so they are replaced before those members
    // are destroyed.
    void TearDown() override
    {
        AlertPresenters::Install(nullptr);
        MainThreadExecutors::Install(nullptr);
    }
    RecordingAlertPresenter presenter;
    ManualMainThreadExecutor executor;
};

// The same, for the cases with threads (also run under ThreadSanitizer).
class AlertsThreads : public AlertsTest {};

} // namespace

// With no button names given, the first falls back to the localized OK text and the second stays
// absent. The result is true for the first button and false for the second.
TEST_F(AlertsTest, ButtonsTitleAndStyle)
{
    presenter.chooseFirstButton = true;
    EXPECT_TRUE(RunAlert(std::nullopt, "Text", std::nullopt, std::nullopt, AlertStyle::Informational));
    presenter.chooseFirstButton = false;
    EXPECT_FALSE(RunAlert("Title", std::nullopt, "Save", "Cancel", AlertStyle::Critical));

    const auto shown = presenter.Alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[0].request.title);
    EXPECT_EQ(shown[0].request.text, "Text");
    EXPECT_EQ(shown[0].request.firstButton, LocalizedText("OKButtonText"));
    EXPECT_FALSE(shown[0].request.secondButton);
    EXPECT_EQ(shown[0].request.style, AlertStyle::Informational);
    EXPECT_EQ(shown[1].request.title, "Title");
    EXPECT_FALSE(shown[1].request.text);
    EXPECT_EQ(shown[1].request.firstButton, "Save");
    EXPECT_EQ(shown[1].request.secondButton, "Cancel");
    EXPECT_EQ(shown[1].request.style, AlertStyle::Critical);
}

TEST_F(AlertsTest, TheVariantsFormatTheirTextAndSetTheirStyle)
{
    RunWarningAlert(std::nullopt, "Slot %d drive %d", std::nullopt, std::nullopt, 6, 2);
    RunInformationalAlert(std::nullopt, "$%04X", std::nullopt, std::nullopt, 0xC600);
    // The argument's own percent signs must come through unchanged, which shows that the finished
    // text is not formatted a second time.
    RunCriticalAlert(std::nullopt, "%@", std::nullopt, std::nullopt, std::string("50%% of %n"));
    const auto shown = presenter.Alerts();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0].request.text, "Slot 6 drive 2");
    EXPECT_EQ(shown[0].request.style, AlertStyle::Warning);
    EXPECT_EQ(shown[1].request.text, "$C600");
    EXPECT_EQ(shown[1].request.style, AlertStyle::Informational);
    EXPECT_EQ(shown[2].request.text, "50%% of %n");
    EXPECT_EQ(shown[2].request.style, AlertStyle::Critical);
}

TEST_F(AlertsTest, SuppressedForTheRunOrForGood)
{
    struct Case {
        const char* code;
        bool oncePerRun;
        bool tick;
        int expectedShowings; // of three attempts
        bool storedForGood;
    };
    // Either the once-per-run flag or a ticked box cuts three attempts to one showing, but only
    // the tick is stored. With both off, all three attempts show. Each row has its own code, so a
    // suppression left by one row cannot hide the alert of the next.
    const Case cases[] = {
        {"OncePerRunBoxOff", true, false, 1, false},
        {"EveryTimeBoxOff", false, false, 3, false},
        {"EveryTimeBoxOn", false, true, 1, true},
        {"OncePerRunBoxOn", true, true, 1, true},
    };
    for (const Case& c : cases) {
        presenter.Clear();
        presenter.tickNeverAgain = c.tick;
        for (int attempt = 0; attempt < 3; ++attempt)
            QNBSuppressableAlertController::showSuppressableAlert("UnknownError", c.code, c.oncePerRun);
        const auto shown = presenter.Alerts();
        EXPECT_EQ(int(shown.size()), c.expectedShowings) << c.code;
        ASSERT_FALSE(shown.empty());
        EXPECT_TRUE(shown[0].suppressable);
        EXPECT_EQ(shown[0].request.text, LocalizedText("UnknownError"));
        const std::string key = std::string("SuppressMsg_") + c.code;
        EXPECT_EQ(QNBSuppressableAlertController::SuppressionKey(c.code), key);
        EXPECT_EQ(UserDefaults::Standard().boolForKey(key), c.storedForGood) << c.code;
        // A second object opened on the same path must agree, so the choice has to be saved and
        // not just held in the shared instance.
        EXPECT_EQ(UserDefaults(UserDefaults::Standard().path()).boolForKey(key), c.storedForGood) << c.code;
    }
}

TEST_F(AlertsTest, AnAlertSuppressedForGoodInAnEarlierRunIsNotShown)
{
    UserDefaults::Standard().setBool("SuppressMsg_RelativeMouseReminder", true);
    // The once-per-run flag is false and this code has not been shown before, so only the stored
    // setting can keep the alert back.
    QNBSuppressableAlertController::showSuppressableAlert("RelativeMouseReminder", "RelativeMouseReminder", false);
    EXPECT_TRUE(presenter.Alerts().empty());
}

// The message holds a percent sequence and must appear literally, so it is not used as a format.
// Finding nothing pending afterwards shows that the alert was presented directly and not queued as
// well.
TEST_F(AlertsTest, ShowCriticalAlertOnTheMainThreadShowsBeforeItReturns)
{
    QNBAlertOnMainThread alerter;
    alerter.showCriticalAlert("Port %n failed");
    const auto shown = presenter.Alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].request.text, "Port %n failed");
    EXPECT_EQ(shown[0].request.style, AlertStyle::Critical);
    EXPECT_EQ(executor.RunPending(), 0);
}

// While a caller no person waits on runs, no alert waits: each is handed over and answered
// with the choice that changes nothing; a reminder is left for the person's next turn.
TEST_F(AlertsTest, AlertsAnsweredAtOnceAskNobodyAndLeaveTheRemindersDue)
{
    std::vector<std::string> met;
    {
        AlertsAnsweredAtOnce atOnce([&met](const AlertRequest& alert) { met.push_back(alert.text.value_or("")); });
        // Set so that the presenter would answer true if it were consulted. The false result for
        // the two-button alert below therefore has to come from the automatic answer.
        presenter.chooseFirstButton = true;
        EXPECT_TRUE(RunAlert(std::nullopt, "Told", std::nullopt, std::nullopt, AlertStyle::Critical));
        EXPECT_FALSE(RunAlert(std::nullopt, "Asked", "Go ahead", "Cancel", AlertStyle::Warning));
        AlertRequest three;
        three.text = "Asked of three";
        three.firstButton = "Save";
        three.secondButton = "Cancel";
        three.thirdButton = "Discard";
        // One button gives the first as the answer; two or three give the second, here Cancel.
        EXPECT_EQ(RunAlertChoosing(three), AlertButton::Second);
        QNBSuppressableAlertController::showSuppressableAlert("UnknownError", "DueLater", true);
    }
    EXPECT_EQ(met, (std::vector<std::string>{"Told", "Asked", "Asked of three"}));
    EXPECT_TRUE(presenter.Alerts().empty()) << "a person was asked";
    // Same code and once-per-run flag as inside the block. It shows now because the earlier
    // attempt was not counted as a showing, and it is also missing from the list of alerts handed
    // over.
    QNBSuppressableAlertController::showSuppressableAlert("UnknownError", "DueLater", true);
    ASSERT_EQ(presenter.Alerts().size(), 1u);
    EXPECT_TRUE(presenter.Alerts()[0].suppressable);
}

TEST_F(AlertsThreads, OtherThreadsHandTheirAlertsToTheMainThreadWithoutWaiting)
{
    std::thread worker([] {
        QNBAlertOnMainThread().showCriticalAlert("Serial port lost");
        QNBMainThreadAlerter().runAlertWithMessage("UnSupportedProDosOperationErr");
    });
    // The queued alerts run only at RunPending below, so if either call waited for its alert to be
    // shown, this join would never return.
    worker.join();
    EXPECT_TRUE(presenter.Alerts().empty()) << "nothing is shown on the worker's thread";
    EXPECT_EQ(executor.RunPending(), 2);
    const auto shown = presenter.Alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].request.text, "Serial port lost");
    EXPECT_EQ(shown[1].request.text, LocalizedText("UnSupportedProDosOperationErr"));
    for (const auto& alert : shown) {
        // The alerts were raised on the worker but must be presented on the thread that ran the
        // queue, in the order they were raised.
        EXPECT_EQ(alert.thread, std::this_thread::get_id());
        EXPECT_EQ(alert.request.style, AlertStyle::Critical);
    }
}
