// A II Plus with a Super Serial Card running its own firmware, wired to the named pipes:
// what BASIC prints after PR#2 comes out of "OUT", what is written into "IN" is typed
// through IN#2, and the card's switches come from the configuration dialog's encoder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "app/printers/QNBConfigSSCSwitches.h"
#include "app/printers/QNBSerialImplementerFactory.h"
#include "app/printers/QNBSerialPipeFolder.h"
#include "app/printers/QNBSerialStream.h"
#include "cards/AIICardType.h"
#include "core/AIIDictionary.h"
#include "tests/app/SerialTestSupport.h"
#include "tests/support/ScreenText.h"
#include "tests/machine/SerialMachine.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quenby::test::ConnectionRef;
using quenby::test::Joined;
using quenby::test::SerialMachine;
using quenby::test::TestMainThread;
using quenby::test::WaitUntil;

namespace {

constexpr int kSerialStreamMachineSlot = SerialMachine::kSlot;

} // namespace

TEST(QNBSerialStreamMachineSlow, BasicPrintsIntoOUTAndReadsFromIN)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    QUENBY_REQUIRE_FIXTURE(firmware, "roms/ssc.rom");
    TestMainThread main;

    // The dialog's switches for 9600 baud, from the card's default banks.
    int bank1 = 0, bank2 = 0;
    QNBReadSSCBanks(AIIDictionary(), bank1, bank2);
    QNBSSCSettings settings = QNBDecodeSSCSwitches(bank1, bank2);
    settings.baudTag = 14;
    QNBEncodeSSCSettings(settings, bank1, bank2);
    AIIDictionary cardOptions;
    cardOptions.SetInt("SSCSwitchesBank1", bank1);
    cardOptions.SetInt("SSCSwitchesBank2", bank2);

    const fs::path folder = quenby::test::TestTempDir() / "machine pipes";
    QNBDeviceOptions entry;
    entry["CfgSerialPortName"] = QNBSerialPipeFolder::FileURLForPath(folder.string());
    // The pipes have no carrier, and the firmware sends nothing without DCD.
    entry["CfgSerialForceDCDOn"] = true;
    ConnectionRef connection(QNBSerialImplementerFactory::CreateSerialImplementer({}, &entry, kSerialStreamMachineSlot));
    auto* stream = static_cast<QNBSerialStream*>(connection.get());
    {
        SerialMachine machine(rom.string(), firmware.parent_path().string(), AIICardSuperSerial, cardOptions);
        ASSERT_TRUE(machine.computer->AttachSerialPort(stream, kSerialStreamMachineSlot));
        machine.SwitchOn();
        machine.Run(2.0);
        ASSERT_TRUE(machine.ScreenHas("]")) << Joined(machine.computer->GetScreenTextLines());
        EXPECT_EQ(stream->Communicator().baudrate.load(), 9600u) << "the card set rate code 14";

        // The program at the other end opens "IN" first.
        int in = -1;
        // The stream's own thread makes the pipes and raises CTS: host time, generous bounds.
        ASSERT_TRUE(WaitUntil([&] { return (in = open((folder / "IN").c_str(), O_WRONLY | O_NONBLOCK)) >= 0; }, 20s));
        const int out = open((folder / "OUT").c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(out, 0);
        ASSERT_TRUE(WaitUntil([&] { return stream->GetCTS(); }, 20s));

        machine.Type("PR#2\rPRINT \"HELLO\"\rPR#0\r");
        std::string printed;
        // Counted in emulated time: a loaded host makes the wait longer, never makes it fail.
        machine.RunUntil(
            [&] {
                char buffer[256];
                const ssize_t n = read(out, buffer, sizeof buffer);
                for (ssize_t i = 0; i < n; ++i)
                    printed.push_back(char(buffer[i] & 0x7F));
                return printed.find("\rHELLO") != std::string::npos;
            },
            20.0);
        EXPECT_NE(printed.find("\rHELLO"), std::string::npos) << printed << Joined(machine.computer->GetScreenTextLines());

        machine.Type("IN#2\r");
        machine.Run(0.5);
        const std::string typed = "PRINT 6*7\r";
        ASSERT_EQ(write(in, typed.data(), typed.size()), ssize_t(typed.size()));
        machine.RunUntil([&] { return machine.ScreenHas("42"); }, 20.0);
        EXPECT_TRUE(machine.ScreenHas("42")) << Joined(machine.computer->GetScreenTextLines());
        const std::string back = "IN#0\r";
        ASSERT_EQ(write(in, back.data(), back.size()), ssize_t(back.size()));
        machine.Run(0.5);

        // As the document does before the machine goes: detach, then close unlocked.
        machine.computer->AttachSerialPort(nullptr, kSerialStreamMachineSlot);
        connection->Close();
        close(in);
        close(out);
    }
    main.Run();
    EXPECT_TRUE(main.AlertTexts().empty());
}
