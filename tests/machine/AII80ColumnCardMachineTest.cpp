// The 80-column card in a whole machine: the second picture source of the video switch,
// its screen text, the shared character set and push button 2.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIPrefs.h"
#include "tools/HeadlessRunner.h"

namespace {

// Slots 1 to 7 are emptied before slot 3 gets its card, so the result doesn't hang on what
// AIIPrefs puts there by default. The machine comes back switched off and owned by the caller.
std::unique_ptr<AIIComputer> BuildWithCard(bool builtInPrimary)
{
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetSlotContents(3, 5);
    prefs.SetBuiltInVideoPrimary(builtInPrimary);
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    return std::unique_ptr<AIIComputer>(AIIComputer::Create(prefs, 0, {}));
}

} // namespace

TEST(AII80ColumnCardMachine, CardIsTheSecondPictureSource)
{
    for (bool builtInPrimary : {true, false}) {
        std::unique_ptr<AIIComputer> computer = BuildWithCard(builtInPrimary);
        auto& impl = dynamic_cast<AIIComputerImpl&>(*computer);
        EXPECT_TRUE(computer->Has80ColumnCard());
        EXPECT_FALSE(computer->HasMouseCard());
        EXPECT_EQ(computer->IsBuiltInVideoPrimary(), builtInPrimary);
        const std::vector<uint8_t> picture = BuiltinCharacterPicture();
        // The character set is handed over before SwitchOn, so it is in place when the first frame
        // is made.
        computer->Set80ColumnCharacterSet(picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
        computer->SwitchOn();
        EXPECT_EQ(computer->IsShowingBuiltInVideo(), builtInPrimary);
        computer->Show80ColumnVideo();
        EXPECT_TRUE(computer->IsShowing80ColumnVideo());
        // columns80 starts false, so the check for true below proves that GetScreenMode wrote it.
        bool doubleResolution = true, columns80 = false;
        EXPECT_EQ(computer->GetScreenMode(doubleResolution, columns80), 0);
        EXPECT_TRUE(columns80);
        const std::vector<std::string> lines = computer->GetScreenTextLines();
        // Fatal on a wrong count, because lines[0] is read next.
        ASSERT_EQ(lines.size(), 24u);
        EXPECT_EQ(lines[0].size(), 80u);
        {
            // The shift-key wire is absent: push button 2 reads released.
            uint8_t value = 0;
            // The machine's threads are running, so the read through the dispatcher is made with
            // the machine lock held.
            computer->Lock();
            impl.GetPageDispatcher().Read(0xC063, value);
            computer->Unlock();
            // Only bit 7 carries the button, so the other seven bits are masked out.
            EXPECT_EQ(value & 0x80, 0x80);
        }
        computer->ShowBuiltInVideo();
        EXPECT_TRUE(computer->IsShowingBuiltInVideo());
        computer->SwitchOff();
    }
}

TEST(AII80ColumnCardMachine, MachineWithoutCardKeepsOneSource)
{
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    // Asks for the card's picture as the primary one though no card is there: the built-in video
    // must still be the one shown, even after Show80ColumnVideo.
    prefs.SetBuiltInVideoPrimary(false);
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    EXPECT_FALSE(computer->Has80ColumnCard());
    computer->Show80ColumnVideo();
    EXPECT_TRUE(computer->IsShowingBuiltInVideo());
    // Slot 4 was emptied above, so there is no mouse card to attach to.
    EXPECT_FALSE(computer->AttachMouse(nullptr, 4));
}
