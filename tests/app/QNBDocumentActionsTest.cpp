// The window's commands by name: each built command answers, is enabled only when it can
// act, and reaches the document's or the screen view's own function.
#include "app/document/QNBDocumentActions.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>

#include <filesystem>

#include "app/QNBTapeDrive.h"
#include "app/config/QNBFilePanelChooser.h"
#include "app/shell/QNBActions.h"
#include "app/shell/QNBMainMenu.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/AIFFBuilder.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

using quenby::test::DocumentTestKit;

namespace {

QNBActionItem Item(const char* action, int tag = 0)
{
    QNBActionItem item;
    item.action = action;
    item.tag = tag;
    return item;
}

TEST(DocumentActions, BuiltCommandsAnswerAndAreEnabledOnlyWhenTheyCanAct)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBDocumentActions actions(*document);
    const struct {
        const char* action;
        bool enabled;
    } rows[] = {
        {"OnFreeze", true},           {"onShowInspector", true},       {"onMakeMovie", true},
        {"onStopMovieRecording", false}, {"OnLoadDisk", true},         {"OnLoadRivaDedi", true},
        {"OnMountFolderAsDOS", true}, {"OnMountFolderAsProDos", true}, {"OnInsertBlankDisk", true},
        {"OnInsertBlankRivaDedi", true}, {"onStopSpeakScreenText", false},
    };
    for (const auto& row : rows) {
        EXPECT_TRUE(actions.respondsToAction(row.action)) << row.action;
        QNBActionItem item = Item(row.action);
        EXPECT_EQ(actions.validateAction(item), row.enabled) << row.action;
    }
    EXPECT_FALSE(actions.respondsToAction("OnNoSuchCommand"));
}

TEST(DocumentActions, TheFreezeCommandTogglesTheMachine)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    EXPECT_FALSE(document->computer()->IsFrozen());
    EXPECT_TRUE(QNBDocumentActions::Perform(*document, "OnFreeze"));
    EXPECT_TRUE(document->computer()->IsFrozen());
    EXPECT_TRUE(QNBDocumentActions::Perform(*document, "OnFreeze"));
    EXPECT_FALSE(document->computer()->IsFrozen());
}

// The cassette panels: which the command asked for, on which window; answered with OK
// and the test's path.
class TapePanels final : public QNBFilePanelChooser {
public:
    TapePanels() { Install(this); }
    ~TapePanels() override { Install(nullptr); }
    void BeginOpenSheet(QWidget* window, const std::string&, const std::vector<std::string>&,
                        Completion completion) override
    {
        asked.push_back("open");
        on = window;
        completion(kOK, path);
    }
    void BeginSaveSheet(QWidget* window, const std::string&, const std::string&, Completion completion) override
    {
        asked.push_back("save");
        on = window;
        completion(kOK, path);
    }
    std::vector<std::string> asked;
    QWidget* on = nullptr;
    std::string path;
};

// The window's menu item of that command, validated as its menu is when it opens.
QAction* MenuItem(QNBDocument& document, const char* action)
{
    for (QAction* top : document.mainWindow()->menuBar()->actions())
        if (QMenu* menu = top->menu())
            for (QAction* item : menu->actions())
                if (item->property(kActionProperty).toString() == action) {
                    ValidateMenu(*menu, &document);
                    return item;
                }
    return nullptr;
}

TEST(DocumentActions, TheCassetteCommandsRecordPlayAndRemoveTheRecordersTapeFromTheDisksMenu)
{
    DocumentTestKit kit;
    TapePanels panels;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBTapeDrive* deck = document->tapeDrive();
    ASSERT_NE(deck, nullptr);
    QMainWindow& window = *document->mainWindow();
    QNBDocumentActions actions(*document);
    auto enabled = [&actions](const char* action) {
        QNBActionItem item = Item(action);
        return actions.validateAction(item);
    };
    const char* commands[] = {"OnPlayCassette", "OnRecordCassette", "OnRemoveCassette"};
    for (const char* command : commands) {
        ASSERT_NE(MenuItem(*document, command), nullptr) << command;
        EXPECT_TRUE(actions.respondsToAction(command)) << command;
    }
    // An empty recorder: a tape can go in, none can come out.
    EXPECT_TRUE(enabled("OnPlayCassette"));
    EXPECT_TRUE(enabled("OnRecordCassette"));
    EXPECT_FALSE(enabled("OnRemoveCassette"));

    panels.path = (quenby::test::TestTempDir() / "recorded.aif").string();
    MenuItem(*document, "OnRecordCassette")->trigger();
    EXPECT_EQ(panels.asked, std::vector<std::string>{"save"});
    EXPECT_EQ(panels.on, &window) << "a sheet on the machine's window";
    EXPECT_TRUE(deck->IsRecording());
    EXPECT_FALSE(enabled("OnPlayCassette"));
    EXPECT_FALSE(enabled("OnRecordCassette"));
    EXPECT_TRUE(enabled("OnRemoveCassette"));
    // A tape in the deck: the command asks for no second one.
    MenuItem(*document, "OnPlayCassette")->trigger();
    EXPECT_EQ(panels.asked.size(), 1u);

    MenuItem(*document, "OnRemoveCassette")->trigger();
    EXPECT_FALSE(deck->IsTapeLoaded());
    EXPECT_TRUE(std::filesystem::exists(panels.path));
    EXPECT_TRUE(enabled("OnPlayCassette"));
    using namespace quenby::test::aiff;
    panels.path = quenby::test::WriteFile("song.aif", Form({Comm(1, 8, 8, k8000), Ssnd({1, 2, 3, 4, 5, 6, 7, 8})}))
                      .string();
    MenuItem(*document, "OnPlayCassette")->trigger();
    EXPECT_EQ(panels.asked, (std::vector<std::string>{"save", "open"}));
    EXPECT_TRUE(deck->IsPlaying());
    QNBDocumentActions::Perform(*document, "OnRemoveCassette");
    EXPECT_FALSE(deck->IsTapeLoaded());
}

TEST(DocumentActions, AMachineWithoutRecorderOffersNoCassetteCommand)
{
    DocumentTestKit kit;
    TapePanels panels;
    std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
    document->configuration()->FixedDevice(0).SetDeviceType(QNBDeviceNone);
    kit.Show(document);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    EXPECT_EQ(document->tapeDrive(), nullptr);
    QNBDocumentActions actions(*document);
    for (const char* command : {"OnPlayCassette", "OnRecordCassette", "OnRemoveCassette"}) {
        QNBActionItem item = Item(command);
        EXPECT_FALSE(actions.validateAction(item)) << command;
        QNBDocumentActions::Perform(*document, command);
    }
    EXPECT_TRUE(panels.asked.empty());
}

} // namespace
