// Pausing a machine for host reasons: the freeze command, minimising, and the host's sleep,
// which waits until the machines paused.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QMainWindow>
#include <QToolBar>
#include <QToolButton>

#include <filesystem>

#include "app/document/QNBDocumentActions.h"
#include "app/shell/QNBSleepWatcher.h"
#include "platform/LocalizedQString.h"
#include "platform/LocalizedStrings.h"
#include "platform/ShownText.h"
#include "tests/app/DocumentTestKit.h"

using quenby::test::CallLog;
using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;

namespace {

std::vector<std::string> FreezeCalls(const CallLog& log)
{
    std::vector<std::string> kept;
    for (const std::string& call : log.Calls())
        if (call.rfind("Freeze", 0) == 0 || call.rfind("Unfreeze", 0) == 0 || call == "Take" || call == "Release")
            kept.push_back(call);
    return kept;
}

// Writes into the machine's call log, so the order of freezing and releasing shows.
class LoggingInhibitor final : public ISleepInhibitor {
public:
    explicit LoggingInhibitor(std::shared_ptr<CallLog> log) : mLog(std::move(log)) {}
    void Take() override { mLog->Add("Take"); }
    void Release() override { mLog->Add("Release"); }

private:
    std::shared_ptr<CallLog> mLog;
};

} // namespace

TEST(QNBDocumentFreeze, TheHostSleepsOnlyOnceTheMachineIsPaused)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    kit.log->Clear();
    QNBSleepWatcher watcher(std::make_unique<LoggingInhibitor>(kit.log));
    watcher.prepareForSleep(true);
    watcher.prepareForSleep(false);
    EXPECT_EQ(FreezeCalls(*kit.log),
              (std::vector<std::string>{"Take", "Freeze 1", "Release", "Take", "Unfreeze 0"}));
}

TEST(QNBDocumentFreeze, TheFreezeCommandTogglesAndFreezingTwiceChangesNothing)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    kit.log->Clear();
    document->OnFreeze();
    EXPECT_TRUE(document->IsMachineFrozen());
    document->FreezeMachine();
    document->OnFreeze();
    EXPECT_FALSE(document->IsMachineFrozen());
    document->UnfreezeMachine();
    // A game pad's button: a press toggles, its release does nothing.
    document->onPauseResume(1.0);
    document->onPauseResume(0.0);
    EXPECT_TRUE(document->IsMachineFrozen());
    EXPECT_EQ(FreezeCalls(*kit.log), (std::vector<std::string>{"Freeze 1", "Unfreeze 0", "Freeze 1"}));
}

TEST(QNBDocumentFreeze, TheToolbarShowsTheFrozenMachineAtOnceAsItsMenuItemDoes)
{
    DocumentTestKit kit;
    // The default set of items, which holds the freeze item.
    UserDefaults::Standard().removeObjectForKey(QNBDocToolbarDelegate::kToolbarIdentifier);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    auto* toolbar = document->mainWindow()->findChild<QToolBar*>("QNBDocToolbar");
    ASSERT_TRUE(toolbar);
    QToolButton* freeze = nullptr;
    for (QToolButton* button : toolbar->findChildren<QToolButton*>())
        if (button->defaultAction() && button->defaultAction()->text() == LocalizedQText("DocTBFreezeLabel"))
            freeze = button;
    ASSERT_TRUE(freeze);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([freeze] { return freeze->isEnabled(); }));
    EXPECT_FALSE(freeze->isChecked());
    auto menuTitle = [&document] {
        QNBActionItem item;
        item.action = "OnFreeze";
        QNBDocumentActions(*document).validateAction(item);
        return item.title.value_or(QString());
    };

    // A click on the item: it stays pressed while the machine is frozen, as the menu says
    // "Resume", without waiting for the toolbar's next look at the machine.
    freeze->click();
    EXPECT_TRUE(document->IsMachineFrozen());
    EXPECT_TRUE(freeze->isChecked());
    EXPECT_EQ(menuTitle(), LocalizedQText("UnfreezeMenuText"));
    if (const char* pictures = QUENBY_TEST_PICTURES) {
        std::filesystem::create_directories(pictures);
        document->mainWindow()->resize(1100, document->mainWindow()->height());
        toolbar->grab().save(QString::fromStdString((std::filesystem::path(pictures) / "toolbar-frozen.png").string()));
    }
    freeze->click();
    EXPECT_FALSE(document->IsMachineFrozen());
    EXPECT_FALSE(freeze->isChecked());
    EXPECT_EQ(menuTitle(), LocalizedQText("FreezeMenuText"));
}

TEST(QNBDocumentFreeze, MinimisingPausesOnlyWhenAskedAndRestoringResumesOnlyWhatItPaused)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    const struct {
        bool pauseIfMinimized;
        bool pausedBefore;
        bool pausedWhileMinimised;
        bool pausedAfter;
    } cases[] = {
        {true, false, true, false},
        {true, true, true, true},
        {false, false, false, false},
        {false, true, true, true},
    };
    for (const auto& c : cases) {
        UserDefaults::Standard().setBool("PauseIfMinimized", c.pauseIfMinimized);
        fake.frozen = c.pausedBefore;
        document->windowWillMiniaturize();
        EXPECT_EQ(fake.IsFrozen(), c.pausedWhileMinimised) << c.pauseIfMinimized << c.pausedBefore;
        document->windowDidDeminiaturize();
        EXPECT_EQ(fake.IsFrozen(), c.pausedAfter) << c.pauseIfMinimized << c.pausedBefore;
    }
}

// A freeze that a thread of the machine never reaches (it ends its wait, Freeze answers
// false) leaves the command's caller going on at once and tells the user afterwards, by the
// machine's name, that the machine did not stop; the window shows it paused all the same.
TEST(QNBDocumentFreeze, AFreezeTheMachineDoesNotReachIsToldAfterTheCommandAnswered)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    fake.parks = false;
    kit.alerts.Clear();
    document->FreezeMachine();
    EXPECT_TRUE(document->IsMachineFrozen());
    EXPECT_TRUE(kit.alerts.Alerts().empty());
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !kit.alerts.Alerts().empty(); }));
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text,
              Format(LocalizedFormat("MachineDidNotStop"), ShownName(document->displayName())));
    // A machine whose threads all park says nothing.
    document->UnfreezeMachine();
    fake.parks = true;
    kit.alerts.Clear();
    document->FreezeMachine();
    TestApplication::ProcessEventsUntil([] { return false; }, 200);
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}
