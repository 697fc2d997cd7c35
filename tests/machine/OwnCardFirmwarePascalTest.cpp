// Apple Pascal calls a card's Pascal 1.1 entries with the language card's RAM at
// $D000-$FFFF, where the monitor is not: our own firmware of each card must answer them
// from the card's own ROM, registers and screen holes, and leave Pascal's zero page alone.
// A 6502 program (PascalEntriesTestProgram.s) calls each card's entries on a II Plus, with
// that RAM full of BRK and switched in, and again with the ROM in; both must give the same.
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AII80ColumnCard.h"
#include "cards/AIICardFirmware.h"
#include "cards/AIICardType.h"
#include "cards/AIIPrinterSerialImplementer.h"
#include "cards/AIISerialPrinterCard.h"
#include "core/AII6502Processor.h"
#include "core/AIIComputerImpl.h"
#include "core/AIIPrefs.h"
#include "tests/cards/RecordingPrinter.h"
#include "tests/cards/RecordingSerialPort.h"
#include "tests/machine/PascalEntriesTestProgram.h"
#include "tests/machine/TypeText.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"
#include "tools/HeadlessRunner.h"

namespace pascal_program = pascal_entries_program;

namespace {

constexpr int kGrapplerSlot = 1;
constexpr int kSerialSlot = 2;
constexpr int kEightySlot = 3;
constexpr int kSerialPrinterSlot = 4;

// How a card gets the byte that its READ waits for.
enum class PascalInput { kNone, kKeyboard, kSerialLine, kPrinterLine };

// A II Plus on the real ROM with the language card in slot 0 and the four cards whose own
// firmware answers the Pascal protocol, their devices attached; no card image is found (the
// test's home has no ROM folder), so each runs on ours.
class PascalMachine {
public:
    explicit PascalMachine(const std::filesystem::path& rom)
    {
        AIICardFirmware::SetExtraFolder("");
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, AIICardEmpty);
        prefs.SetSlotContents(kGrapplerSlot, AIICardGrapplerPlus);
        prefs.SetSlotContents(kSerialSlot, AIICardSuperSerial);
        prefs.SetSlotContents(kEightySlot, AIICard80Column);
        prefs.SetSlotContents(kSerialPrinterSlot, AIICardSerialPrinter);
        prefs.SetUseSpecificROM(true);
        prefs.SetROMPath(rom.c_str());
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        languageCardInSlot0 = prefs.GetSlotContents(0) == AIICardLanguage;
        mOwner.reset(AIIComputer::Create(prefs, 0, {}));
        computer = dynamic_cast<AIIComputerImpl*>(mOwner.get());
        computer->AttachPrinter(&grapplerPrinter, kGrapplerSlot);
        computer->AttachSerialPort(&serialPort, kSerialSlot);
        computer->AttachPrinter(&serialPrinter, kSerialPrinterSlot);
        computer->SetSlowDownWhenIdle(false);
        computer->SwitchOn();
        computer->SetSpeedMode(1);
        // The ROM's start-up, up to BASIC's prompt.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    ~PascalMachine()
    {
        computer->SwitchOff();
        computer->DetachAllDevices();
    }

    uint8_t Peek(uint16_t address)
    {
        std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
        uint8_t value = 0;
        computer->GetPageDispatcher().Read(address, value);
        return value;
    }

    // Loads the program, sets its parameters and sends the 6502 to it.
    void Start(int slot, bool ramIn, bool input)
    {
        std::lock_guard<AIIMachineLock> lock(computer->GetMachineLock());
        AIIPageDispatcher& memory = computer->GetPageDispatcher();
        for (size_t i = 0; i < pascal_program::kBytes.size(); ++i)
            memory.Write(uint16_t(pascal_program::kOrigin + i), pascal_program::kBytes[i]);
        for (uint16_t address = pascal_program::kSlotCn; address < pascal_program::kVariablesEnd; ++address)
            memory.Write(address, 0);
        memory.Write(pascal_program::kSlotCn, uint8_t(0xC0 + slot));
        memory.Write(pascal_program::kRAMIn, ramIn ? 1 : 0);
        memory.Write(pascal_program::kInput, input ? 1 : 0);
        computer->GetProcessor()->GetCore().mPC = pascal_program::kStart;
    }

    // Runs the program until it is done or stopped at a BRK, handing the card its input
    // once the program waits for it; false when it did neither in time.
    bool Finish(PascalInput input)
    {
        bool given = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const uint8_t state = Peek(pascal_program::kState);
            if (state == pascal_program::kStateDone || state == pascal_program::kStateTrapped)
                return true;
            if (state == pascal_program::kStateWaitingForInput && !given) {
                Give(input);
                given = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    void Give(PascalInput input)
    {
        switch (input) {
        case PascalInput::kNone:
            break;
        case PascalInput::kKeyboard:
            quenby::test::TypeText(*computer, "K");
            break;
        case PascalInput::kSerialLine:
            serialPort.DeliverReceivedByte('K', false, false);
            break;
        case PascalInput::kPrinterLine: {
            auto* card = dynamic_cast<AIISerialPrinterCard*>(computer->GetSlotCard(kSerialPrinterSlot));
            ASSERT_NE(card, nullptr);
            card->GetImplementer().DeliverReceivedByte('K', false, false);
            break;
        }
        }
    }

    // Where the program stands, for a failure's message.
    std::string Situation()
    {
        std::ostringstream text;
        text << std::hex << "state $" << int(Peek(pascal_program::kState)) << ", call $"
             << int(Peek(pascal_program::kStage));
        if (Peek(pascal_program::kState) == pascal_program::kStateTrapped)
            text << ", stopped at a BRK before $"
                 << (Peek(pascal_program::kTrapHigh) << 8 | Peek(pascal_program::kTrapLow));
        return text.str();
    }

    bool languageCardInSlot0 = false;
    quenby::test::RecordingPrinter grapplerPrinter;
    quenby::test::RecordingPrinter serialPrinter;
    quenby::test::RecordingSerialPort serialPort; // outlives the machine's reference
    AIIComputerImpl* computer = nullptr;

private:
    std::unique_ptr<AIIComputer> mOwner;
};

std::vector<uint8_t> Bytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

} // namespace

TEST(OwnCardFirmwarePascal, ProgramMatchesItsSource)
{
    const std::string assembled = QUENBY_ASSEMBLED_PASCAL_ENTRIES_PROGRAM;
    if (assembled.empty()) {
        if (quenby::test::MissingFixturesFail())
            FAIL() << "ca65 is not installed: the test program cannot be checked against its source";
        GTEST_SKIP() << "ca65 is not installed";
    }
    EXPECT_EQ(quenby::test::ReadAll(assembled),
              std::vector<uint8_t>(pascal_program::kBytes.begin(), pascal_program::kBytes.end()))
        << "PascalEntriesTestProgram.h is out of date";
}

// Parameter: the language card's RAM reads at $D000-$FFFF (as under Pascal), or the ROM.
class OwnCardFirmwarePascalEntries : public ::testing::TestWithParam<bool> {};

TEST_P(OwnCardFirmwarePascalEntries, EachCardAnswersFromItsOwnFirmware)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    const bool ramIn = GetParam();
    PascalMachine machine(rom);
    ASSERT_TRUE(machine.languageCardInSlot0);

    // READ: the typed key or the received byte; the printer interface has no input and
    // answers error 3.
    const struct {
        const char* name;
        int slot;
        AIICardFirmware::Kind firmware;
        size_t slotPage; // in the firmware image
        PascalInput input;
        uint8_t readX;
    } cases[] = {
        {"Grappler+", kGrapplerSlot, AIICardFirmware::kGrappler, 0, PascalInput::kNone, 3},
        {"Super Serial Card", kSerialSlot, AIICardFirmware::kSuperSerial, 0x700, PascalInput::kSerialLine, 0},
        {"80-column card", kEightySlot, AIICardFirmware::k80Column, 0, PascalInput::kKeyboard, 0},
        {"serial printer card", kSerialPrinterSlot, AIICardFirmware::kSuperSerial, 0x700, PascalInput::kPrinterLine, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> image = AIICardFirmware::OwnImage(c.firmware);
        for (int offset = 0; offset < 0x20; ++offset)
            ASSERT_EQ(machine.Peek(uint16_t(0xC000 + c.slot * 0x100 + offset)), image[c.slotPage + size_t(offset)])
                << "the card runs on our own firmware";

        const bool input = c.input != PascalInput::kNone;
        machine.Start(c.slot, ramIn, input);
        ASSERT_TRUE(machine.Finish(c.input)) << "the program never came back: " << machine.Situation();
        ASSERT_EQ(machine.Peek(pascal_program::kState), pascal_program::kStateDone) << machine.Situation();
        // The program ran with what it asked for at $D000-$FFFF.
        if (ramIn)
            EXPECT_EQ(machine.Peek(0xFC22), 0x00);
        else
            EXPECT_NE(machine.Peek(0xFC22), 0x00);

        EXPECT_EQ(machine.Peek(pascal_program::kInitX), 0);
        for (uint16_t i = 0; i < sizeof pascal_program::kWritten - 1; ++i)
            EXPECT_EQ(machine.Peek(uint16_t(pascal_program::kWriteX + i)), 0) << "WRITE " << i;
        EXPECT_EQ(machine.Peek(pascal_program::kReadyCarry), 1) << "STATUS 0: ready for output";
        EXPECT_EQ(machine.Peek(pascal_program::kReadyX), 0);
        EXPECT_EQ(machine.Peek(pascal_program::kIdleCarry), 0) << "STATUS 1 before any input";
        EXPECT_EQ(machine.Peek(pascal_program::kIdleX), 0);
        if (input) {
            EXPECT_EQ(machine.Peek(pascal_program::kInputCarry), 1) << "STATUS 1 with input there";
            EXPECT_EQ(machine.Peek(pascal_program::kInputX), 0);
            EXPECT_EQ(machine.Peek(pascal_program::kReadA), 'K');
        }
        EXPECT_EQ(machine.Peek(pascal_program::kReadX), c.readX);
        EXPECT_EQ(machine.Peek(pascal_program::kZeroPageChanged), 0) << "Pascal's zero page is Pascal's";
        EXPECT_EQ(machine.Peek(pascal_program::kHolesChanged), 0) << "other cards' screen holes";
    }

    // What each device got: the lines as written, with a line feed after each return
    // where the card's switches or mode add one.
    ASSERT_TRUE(machine.grapplerPrinter.WaitPrinted(17));
    EXPECT_EQ(machine.grapplerPrinter.Printed(), Bytes("HELLO\r\n\nWORLD\r\nAB"));
    ASSERT_TRUE(machine.serialPort.WaitSent(15));
    EXPECT_EQ(machine.serialPort.Sent(), Bytes(pascal_program::kWritten)) << "SW2-5 off: no line feed";
    ASSERT_TRUE(machine.serialPrinter.WaitPrinted(17));
    EXPECT_EQ(machine.serialPrinter.Printed(), Bytes("HELLO\r\n\nWORLD\r\nAB"))
        << "the serial printer card's SW2-5 is on";
    auto* eighty = dynamic_cast<AII80ColumnCard*>(machine.computer->GetSlotCard(kEightySlot));
    ASSERT_NE(eighty, nullptr);
    const std::vector<std::string> lines = eighty->GetScreenTextLines();
    ASSERT_EQ(lines.size(), 24u);
    // Return and line feed: the next row's start; a return alone: the start of the same row.
    EXPECT_EQ(lines[0], "HELLO" + std::string(75, ' '));
    EXPECT_EQ(lines[1], "ABRLD" + std::string(75, ' '));
    for (size_t row = 2; row < lines.size(); ++row)
        EXPECT_EQ(lines[row], std::string(80, ' ')) << row;
    EXPECT_TRUE(machine.computer->IsShowing80ColumnVideo());
}

INSTANTIATE_TEST_SUITE_P(Banks, OwnCardFirmwarePascalEntries, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "LanguageCardRAM" : "ROM";
                         });
