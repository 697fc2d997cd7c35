// The Super Serial Card's firmware on the II Plus ROM, the real image and our own, with a
// pseudo-terminal pair as the host connection: what BASIC prints after PR#2 comes out at
// the far end, what the far end types arrives through IN#2, and the line settings reach
// the connection.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cards/AIICardType.h"
#include "cards/IAIIPrinter.h"
#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"
#include "tests/machine/PtySerialPort.h"
#include "tests/support/ScreenText.h"
#include "tests/machine/SerialMachine.h"
#include "tests/support/Fixtures.h"
#include "tools/HeadlessRunner.h"

using quenby::test::Joined;
using quenby::test::PtySerialPort;
using quenby::test::SerialMachine;

namespace {

constexpr int kSlot = SerialMachine::kSlot;

// Where the card's firmware comes from: the fixtures' ssc.rom, or our own (the test's home
// has no ROM folder).
enum class SerialFirmware { kReal, kOurs };

std::string SerialFirmwareName(const ::testing::TestParamInfo<SerialFirmware>& info)
{
    return info.param == SerialFirmware::kReal ? "RealImage" : "OurOwn";
}

// The folder that holds the firmware, empty for our own; skips (fails under CI) when the
// real image is asked for and missing.
#define QUENBY_SERIAL_FIRMWARE_FOLDER(var, firmware)                                        \
    std::string var;                                                                        \
    if ((firmware) == SerialFirmware::kReal) {                                              \
        QUENBY_REQUIRE_FIXTURE(image, "roms/ssc.rom");                                      \
        var = image.parent_path().string();                                                 \
    }

} // namespace

class AIISuperSerialCardSlow : public ::testing::TestWithParam<SerialFirmware> {};

TEST_P(AIISuperSerialCardSlow, PrintGoesOutAndInputComesInThroughThePty)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_SERIAL_FIRMWARE_FOLDER(firmware, GetParam());
    auto* port = new PtySerialPort;
    {
        SerialMachine machine(rom.string(), firmware, AIICardSuperSerial);
        ASSERT_TRUE(machine.computer->AttachSerialPort(port, kSlot));
        EXPECT_FALSE(machine.computer->AttachSerialPort(port, 3)) << "no card in slot 3";
        IAIISerialPort* attached = machine.computer->GetSlotSerialPort(kSlot);
        EXPECT_EQ(attached, port);
        if (attached)
            attached->Release();
        EXPECT_EQ(machine.computer->GetSlotSerialPort(3), nullptr);
        machine.SwitchOn();
        machine.Run(2.0);
        ASSERT_TRUE(machine.ScreenHas("]")) << Joined(machine.computer->GetScreenTextLines());
        // The default switches: 19200 baud, 8 data bits, no parity, one stop bit.
        EXPECT_EQ(port->baud, 19200);
        EXPECT_EQ(port->dataBits, 8);
        EXPECT_EQ(port->parity, 0);
        EXPECT_EQ(port->stopCode, 0);
        const termios initial = port->Attributes();
        EXPECT_EQ(cfgetospeed(&initial), speed_t(B19200));

        machine.Type("PR#2\rPRINT \"HELLO\"\rPR#0\r");
        const std::string out = port->ReadUntil("\rHELLO", std::chrono::seconds(10));
        EXPECT_NE(out.find("\rHELLO"), std::string::npos) << out;

        machine.Type("IN#2\r");
        machine.Run(0.5);
        port->WriteAtOther("PRINT 6*7\r");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!machine.ScreenHas("42") && std::chrono::steady_clock::now() < end)
            machine.Run(0.2);
        EXPECT_TRUE(machine.ScreenHas("42")) << Joined(machine.computer->GetScreenTextLines());
        port->WriteAtOther("IN#0\r");
        // Input from the keyboard again once BASIC has run IN#0 and prompts on the next line:
        // the card's firmware, while it still takes the input, may set the ACIA's command
        // register after the program below has, and a loaded host hands the pty's bytes on
        // many emulated seconds late.
        const auto keyboardAgain = [&] {
            const std::vector<std::string> lines = machine.computer->GetScreenTextLines();
            const auto in0 = std::find_if(lines.begin(), lines.end(),
                                          [](const std::string& line) { return line.rfind("]IN#0", 0) == 0; });
            if (in0 == lines.end())
                return false;
            const auto next = std::find_if(in0 + 1, lines.end(), [](const std::string& line) {
                return line.find_first_not_of(' ') != std::string::npos;
            });
            return next != lines.end() && next->rfind("]", 0) == 0;
        };
        const auto typed = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!keyboardAgain() && std::chrono::steady_clock::now() < typed)
            machine.Run(0.2);
        ASSERT_TRUE(keyboardAgain()) << Joined(machine.computer->GetScreenTextLines());

        // A program that programs the ACIA itself: 9600 baud with 7 data bits ($3E at
        // $C0AB) and odd parity with DTR ($2B at $C0AA).
        machine.Type("POKE 49323,62: POKE 49322,43\r");
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while ((port->baud != 9600 || port->parity != 2) && std::chrono::steady_clock::now() < settled)
            machine.Run(0.2);
        EXPECT_EQ(port->baud, 9600);
        EXPECT_EQ(port->dataBits, 7);
        EXPECT_EQ(port->parity, 2);
        EXPECT_EQ(port->stopCode, 0);
        // A pty keeps the speed; its driver fixes the character size and parity itself.
        const termios t = port->Attributes();
        EXPECT_EQ(cfgetospeed(&t), speed_t(B9600));
    }
    // The machine's reference is gone with it; the test's own remains.
    port->Release();
}

INSTANTIATE_TEST_SUITE_P(Firmware, AIISuperSerialCardSlow,
                         ::testing::Values(SerialFirmware::kReal, SerialFirmware::kOurs), SerialFirmwareName);

TEST(AIISuperSerialCard, PrinterAttachmentGoesToPrinterCardsOnly)
{
    const struct {
        int cardType;
        bool takesPrinter;
        bool takesPort;
    } cases[] = {{AIICardSuperSerial, false, true}, {AIICardSerialPrinter, true, false},
                 {AIICardGrapplerPlus, true, false}, {AIICardDiskII, false, false}};
    for (const auto& c : cases) {
        AIIPrefs prefs(1);
        for (int slot = 1; slot < 8; ++slot)
            prefs.SetSlotContents(slot, 0);
        prefs.SetSlotContents(kSlot, c.cardType);
        prefs.SetDefaultROMPath(quenby::headless::DefaultROMPath().c_str());
        std::unique_ptr<AIIComputer> computer(AIIComputer::Create(prefs, 0, {}));
        EXPECT_EQ(computer->AttachPrinter(nullptr, kSlot), c.takesPrinter) << c.cardType;
        EXPECT_FALSE(computer->AttachPrinter(nullptr, 0));
        EXPECT_FALSE(computer->AttachPrinter(nullptr, 8));
        EXPECT_EQ(computer->AttachSerialPort(nullptr, kSlot), c.takesPort) << c.cardType;
        EXPECT_EQ(computer->GetSlotSerialPort(kSlot), nullptr);
    }
}

namespace {

class CollectingPrinter final : public IAIIPrinter {
public:
    bool IsOnline() override { return true; }
    bool PrintChar(uint8_t character) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mText.push_back(char(character & 0x7F));
        return true;
    }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}
    std::string Text()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mText;
    }

private:
    std::mutex mMutex;
    std::string mText;
};

} // namespace

class AIISerialPrinterCardSlow : public ::testing::TestWithParam<SerialFirmware> {};

TEST_P(AIISerialPrinterCardSlow, PrintsThroughTheCardsFirmware)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_SERIAL_FIRMWARE_FOLDER(firmware, GetParam());
    CollectingPrinter printer;
    SerialMachine machine(rom.string(), firmware, AIICardSerialPrinter);
    ASSERT_TRUE(machine.computer->AttachPrinter(&printer, kSlot));
    EXPECT_FALSE(machine.computer->AttachSerialPort(nullptr, kSlot));
    machine.SwitchOn();
    machine.Run(2.0);
    machine.Type("PR#2\rPRINT \"HELLO\"\rPR#0\r");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The card's firmware ends lines with a line feed (SW2-5 on).
    while (printer.Text().find("\r\nHELLO") == std::string::npos && std::chrono::steady_clock::now() < end)
        machine.Run(0.2);
    EXPECT_NE(printer.Text().find("\r\nHELLO"), std::string::npos) << printer.Text();
}

INSTANTIATE_TEST_SUITE_P(Firmware, AIISerialPrinterCardSlow,
                         ::testing::Values(SerialFirmware::kReal, SerialFirmware::kOurs), SerialFirmwareName);

#undef QUENBY_SERIAL_FIRMWARE_FOLDER
