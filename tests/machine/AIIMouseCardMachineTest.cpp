// The mouse card in a whole machine: an Applesoft program finds the card by its
// identification bytes, calls the firmware's entry points, reads the position the host
// feeds, reads the position text through IN#n and counts the card's vertical-blank
// interrupts.
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIIMouseFeed.h"
#include "cards/AIIMouseCard.h"
#include "cards/IAIIMouse.h"
#include "core/AIIBuiltinGlyphs.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIKeyboardFeed.h"
#include "core/AIIPrefs.h"
#include "core/AIIRamMemory.h"
#include "tests/machine/TypeText.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"
#include "tests/support/ScreenText.h"

using quenby::test::Joined;

using namespace std::chrono_literals;

namespace {

constexpr int kMouseCardSlot = 4;

// Finds the card from slot 1 up; builds at $0300 "LDX #$Cn, LDY #$n0, LDA #M, JSR entry,
// PHP, PLA, STA $030F, RTS" and calls entry E (the table's order) through it; loops on
// READMOUSE until the host has moved the mouse; reads the text of IN#n; then installs an
// IRQ handler at $0310 that calls SERVEMOUSE and counts the mouse's interrupts at $0340.
const char* const kMouseProgram[] = {
    "10 FOR S = 1 TO 7:B = 49152 + 256 * S",
    "20 IF PEEK (B + 5) = 56 AND PEEK (B + 7) = 24 AND PEEK (B + 11) = 1 AND PEEK (B + 12) = 32 AND PEEK (B + "
    "251) = 214 THEN 40",
    "30 NEXT : PRINT \"NO MOUSE\": END",
    "40 FOR I = 0 TO 14: READ V: POKE 768 + I,V: NEXT : POKE 769,192 + S: POKE 771,16 * S: POKE 776,192 + S",
    "50 DATA 162,0,160,0,169,0,32,0,0,8,104,141,15,3,96",
    "60 E = 7: GOSUB 200:M = 1:E = 0: GOSUB 200",
    "70 E = 2: GOSUB 200: IF PEEK (1144 + S) = 0 THEN 70",
    "80 PRINT \"S\";S;\"X\"; PEEK (1144 + S) + 256 * PEEK (1400 + S);\"Y\"; PEEK (1272 + S) + 256 * PEEK (1528 + "
    "S);\"B\"; PEEK (1912 + S)",
    "90 IN# S: INPUT \"\";X,Y,C: IN# 0: PRINT \"T\";X;\",\";Y;\",\";C",
    "110 FOR I = 0 TO 25: READ V: POKE 784 + I,V: NEXT : POKE 789, PEEK (B + 19): POKE 790,192 + S",
    "120 POKE 832,0: POKE 833,0: POKE 1022,16: POKE 1023,3",
    "130 M = 9:E = 0: GOSUB 200: CALL 808: PRINT \"VBL\": END",
    "150 DATA 138,72,152,72,32,0,0,176,8,238,64,3,208,3,238,65,3,104,168,104,170,165,69,64,88,96",
    "200 POKE 773,M: POKE 775, PEEK (B + 18 + E): CALL 768: RETURN",
    "RUN",
};

std::string LineStartingWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    for (const std::string& line : lines)
        if (line.rfind(prefix, 0) == 0)
            return line.substr(0, line.find_last_not_of(' ') + 1);
    return {};
}

uint16_t Counter(AIIComputerImpl& computer)
{
    uint8_t bytes[2] = {};
    computer.Lock();
    computer.GetMemory()->ReadBlock(0x0340, 2, bytes, 0);
    computer.Unlock();
    return uint16_t(bytes[0] | bytes[1] << 8);
}

} // namespace

TEST(AIIMouseCardMachineThreads, ApplesoftReadsTheMouseThroughTheFirmware)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetSlotContents(kMouseCardSlot, 7);
    prefs.SetUseSpecificROM(true);
    prefs.SetROMPath(rom.c_str());
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    auto& impl = dynamic_cast<AIIComputerImpl&>(*computer);
    ASSERT_TRUE(computer->HasMouseCard());
    AIIMouseFeed* feed = computer->GetMouseFeed();
    ASSERT_NE(feed, nullptr);
    const std::vector<uint8_t> picture = BuiltinCharacterPicture();
    computer->SetCharacterSet(0, picture.data(), kBuiltinPictureWidth, kBuiltinPictureHeight, 0);
    computer->SetSlowDownWhenIdle(false);
    computer->SwitchOn();
    computer->SetSpeedMode(1);
    std::this_thread::sleep_for(300ms); // the ROM's start-up, up to Applesoft's prompt
    std::string program;
    for (const char* line : kMouseProgram)
        program += std::string(line) + "\r";
    quenby::test::TypeText(*computer, program);

    // The host keeps the mouse at 300,150 with its button down until the program has
    // seen it (the program's INITMOUSE puts the button up again).
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (LineStartingWith(lines, "VBL").empty() && std::chrono::steady_clock::now() < deadline) {
        computer->Lock();
        feed->SetButton(0, true);
        feed->SetPosition(300, 150);
        computer->Unlock();
        std::this_thread::sleep_for(20ms);
        lines = computer->GetScreenTextLines();
    }
    ASSERT_FALSE(LineStartingWith(lines, "VBL").empty()) << Joined(lines);

    // READMOUSE: slot, position, and status with the button down and the move.
    const std::string read = LineStartingWith(lines, "S4X");
    EXPECT_TRUE(read == "S4X300Y150B160" || read == "S4X300Y150B224") << Joined(lines);
    // IN#n: "X,Y,B" with B = 2, pressed since the last text.
    EXPECT_EQ(LineStartingWith(lines, "T"), "T300,150,2") << Joined(lines);

    // Vertical-blank interrupts: one per frame of the video generator.
    std::this_thread::sleep_for(200ms);
    const int64_t frames0 = computer->GetFrameCount();
    const uint16_t count0 = Counter(impl);
    std::this_thread::sleep_for(1s);
    const int64_t frames = computer->GetFrameCount() - frames0;
    const int count = uint16_t(Counter(impl) - count0);
    EXPECT_GT(frames, 10);
    // A frame whose interrupt finds the previous one not yet served drops it; at maximum
    // speed that happens only when the host starves the processor thread.
    EXPECT_LE(count, frames + 2) << count << " interrupts in " << frames << " frames";
    EXPECT_GE(count, frames * 9 / 10 - 1) << count << " interrupts in " << frames << " frames";
    computer->SwitchOff();
}

namespace {

class HostMouse final : public IAIIMouse {
public:
    void SwitchMouseOn(bool) override {}
    void SetMouseBounds(const int*) override {}
    bool SetMousePosition(int, int) override { return true; }
    void SetRelativeMouseMode(bool on) override { relative = on; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    bool relative = false;
};

} // namespace

TEST(AIIMouseCardMachineThreads, HostMouseAttachesToTheCardsSlotAndFollowsTheRelativeMode)
{
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetSlotContents(2, 7);
    prefs.SetSlotContents(5, 7);
    prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
    std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
    auto& impl = dynamic_cast<AIIComputerImpl&>(*computer);
    EXPECT_EQ(computer->GetMouseFeed(), dynamic_cast<AIIMouseFeed*>(impl.GetSlotCard(5))) << "the highest slot's";
    HostMouse host;
    for (int slot : {0, 1, 3, 8})
        EXPECT_FALSE(computer->AttachMouse(&host, slot)) << slot;
    EXPECT_TRUE(computer->AttachMouse(&host, 2));
    EXPECT_FALSE(computer->GetRelativeMouseMode());
    computer->SetRelativeMouseMode(true);
    EXPECT_TRUE(computer->GetRelativeMouseMode());
    EXPECT_TRUE(host.relative);
    computer->SetRelativeMouseMode(false);
    EXPECT_FALSE(host.relative);
}
