// The drawer's cassette-recorder button: its images for the deck's state, drops of
// cassette files, and its state block.
#include "app/config/QNBTapeDriveButton.h"

#include <gtest/gtest.h>

#include "app/cassette/QNBTapeDrive.h"
#include "app/config/AppleIIDevicesView.h"
#include "core/AIIStream.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"

using quenby::test::DocumentTestKit;
using quenby::test::MachineWithDrives;
using quenby::test::MakeSizedFile;
using quenby::test::OpenFakeWith;

namespace {

QNBTapeDriveButton* TapeButton(const AppleIIDevicesView& view)
{
    for (QWidget* child : view.deviceButtons())
        if (auto* button = qobject_cast<QNBTapeDriveButton*>(child))
            return button;
    return nullptr;
}

} // namespace

TEST(QNBTapeDriveButton, OnlyCassetteFilesInTheseLettersAreTaken)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({}));
    AppleIIDevicesView view(document.get());
    view.resize(600, 80);
    view.CreateUIElements(*document->configuration(), 0, 0);
    QNBTapeDriveButton* button = TapeButton(view);
    ASSERT_TRUE(button);
    EXPECT_EQ(button->size(), QSize(109, 65));
    EXPECT_EQ(button->image(), "TapeEmpty.pct");
    EXPECT_EQ(button->currentImageIndex(), 1u);
    EXPECT_EQ(button->toolTip().toStdString(), LocalizedText("ToolTipTapeEmpty"));
    EXPECT_EQ(button->action(), "OnRemoveCassette");
    const struct {
        const char* path;
        uint64_t operation;
    } cases[] = {
        {"/tapes/GAME.AIFF", QNBTapeDriveButton::kDragNone},
        {"/tapes/GAME.AIF", QNBTapeDriveButton::kDragNone},
        {"/tapes/game.aiff", QNBTapeDriveButton::kDragNone},
        {"/tapes/game.aif", QNBTapeDriveButton::kDragLink},
        {"/tapes/game.cass", QNBTapeDriveButton::kDragLink},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(button->draggingEntered({c.path}), c.operation) << c.path;
        EXPECT_EQ(button->image(), c.operation ? "TapeInsert.pct" : "TapeEmpty.pct") << c.path;
        button->draggingExited();
    }
    // A file the deck cannot play: the empty recorder and the alert.
    const std::string bad = MakeSizedFile("bad.aif", 10).string();
    button->ProcessDropList({bad});
    EXPECT_FALSE(view.isTapeInserted());
    ASSERT_EQ(kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(kit.alerts.Alerts()[0].request.text, Format(LocalizedFormat("QNBTapeErrOpen"), bad));
}

TEST(QNBTapeDriveButton, TheStateBlockIsTwoWordsWithoutTheBaseBlock)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = OpenFakeWith(kit, MachineWithDrives({}));
    AppleIIDevicesView view(document.get());
    view.resize(600, 80);
    view.CreateUIElements(*document->configuration(), 0, 0);
    QNBTapeDriveButton* button = TapeButton(view);
    AIIStream out;
    ASSERT_TRUE(button->SerializeStateToStream(out));
    EXPECT_EQ(out.GetContents(), (std::vector<uint8_t>{0, 0, 0, 1, 0, 0, 0, 1}));
    // Restoring shows the normal image of the index; an index beyond 3 is refused.
    const struct {
        std::vector<uint8_t> bytes;
        bool accepted;
        uint32_t index;
        const char* image;
    } cases[] = {
        {{0, 0, 0, 1, 0, 0, 0, 3}, true, 3, "TapePlay.pct"},
        {{0, 0, 0, 1, 0, 0, 0, 9}, false, 3, "TapePlay.pct"},
        {{0, 0, 0, 2, 0, 0, 0, 2}, false, 3, "TapePlay.pct"},
        {{0, 0, 0, 1, 0, 0, 0, 2}, true, 2, "TapeRecord.pct"},
    };
    for (const auto& c : cases) {
        AIIStream in(c.bytes.data(), int(c.bytes.size()));
        EXPECT_EQ(button->DeserializeStateFromStream(in), c.accepted);
        EXPECT_EQ(button->currentImageIndex(), c.index);
        EXPECT_EQ(button->image(), c.image);
    }
}
