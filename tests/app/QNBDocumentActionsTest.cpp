// The window's commands by name: each built command answers, is enabled only when it can
// act, and reaches the document's or the screen view's own function.
#include "app/document/QNBDocumentActions.h"

#include <gtest/gtest.h>

#include "app/shell/QNBActions.h"
#include "tests/app/DocumentTestKit.h"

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

} // namespace
