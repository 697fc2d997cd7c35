// The ImageWriter II behind the two printer cards: on the serial printer card it answers
// ESC ? through the card's receive register; on the parallel Grappler+ the answer has no
// way back.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/printers/QNBMatrixPrinter.h"
#include "cards/AIIGrapplerPlusCard.h"
#include "cards/AIISerialPrinterCard.h"
#include "core/AIIPrefs.h"
#include "tests/cards/CardTestBench.h"

using quenby::test::CardTestBench;
using namespace std::chrono_literals;

namespace {

constexpr int kSlot = 1;
// The 6551 of slot 1 ($C088-$C08B + $10), and the Grappler+'s data latch ($C080 + $10).
constexpr uint16_t kSerialData = 0xC098;
constexpr uint16_t kSerialStatus = 0xC099;
constexpr uint16_t kSerialCommand = 0xC09A;
constexpr uint16_t kSerialControl = 0xC09B;
constexpr uint16_t kParallelData = 0xC090;
constexpr uint8_t kReceiveFull = 0x08;
constexpr uint8_t kTransmitEmpty = 0x10;

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

QNBDeviceOptions ImageWriterOptions()
{
    return {{"8thBit", true}, {"PageLength", 11}, {"IWII_Switches1", 32}, {"IWII_Switches2", 3}};
}

QNBMatrixPrinter MakeImageWriter()
{
    return QNBMatrixPrinter({}, kPrinterTypeImageWriterII, "Apple ImageWriter II", ImageWriterOptions(), kSlot);
}

template <typename Card>
struct Rig {
    Rig(std::vector<uint8_t> image, QNBMatrixPrinter& printer)
        : card(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kSlot, image, AIIPrefs(1))
    {
        bench.dispatcher.AttachObserver(&card);
        card.SetPrinter(&printer);
        AIIMachineLockGuard lock(&bench.machine);
        card.Start();
    }
    ~Rig()
    {
        AIIMachineLockGuard lock(&bench.machine);
        card.Stop(true);
        card.DetachDevices();
    }
    void Poke(uint16_t address, uint8_t value)
    {
        AIIMachineLockGuard lock(&bench.machine);
        bench.dispatcher.Write(address, value);
    }
    uint8_t Peek(uint16_t address)
    {
        AIIMachineLockGuard lock(&bench.machine);
        uint8_t value = 0;
        bench.dispatcher.Read(address, value);
        return value;
    }

    CardTestBench bench;
    Card card;
};

using SerialRig = Rig<AIISerialPrinterCard>;

// Sends the bytes one at a time, each once the transmitter is empty again.
bool Send(SerialRig& rig, const std::string& bytes)
{
    for (char byte : bytes) {
        if (!WaitFor([&] { return (rig.Peek(kSerialStatus) & kTransmitEmpty) != 0; }))
            return false;
        rig.Poke(kSerialData, uint8_t(byte));
    }
    return WaitFor([&] { return (rig.Peek(kSerialStatus) & kTransmitEmpty) != 0; });
}

// The received bytes, read as a program polling the status register would.
std::string Receive(SerialRig& rig, size_t count)
{
    std::string received;
    while (received.size() < count) {
        if (!WaitFor([&] { return (rig.Peek(kSerialStatus) & kReceiveFull) != 0; }))
            break;
        received.push_back(char(rig.Peek(kSerialData)));
    }
    return received;
}

} // namespace

TEST(QNBImageWriterIIOnCards, TheSerialPrinterCardReceivesTheIdentification)
{
    QNBMatrixPrinter printer = MakeImageWriter();
    SerialRig rig(std::vector<uint8_t>(2048, 0xEA), printer);
    ASSERT_TRUE(Send(rig, "AB\x1b?"));
    EXPECT_EQ(Receive(rig, 6), "IW10C\r");
    EXPECT_EQ(rig.Peek(kSerialStatus) & kReceiveFull, 0) << "nothing more";
    // Printing goes on as before.
    ASSERT_TRUE(Send(rig, "C\r"));
    auto snapshot = printer.View()->Snapshot();
    ASSERT_EQ(snapshot->items.size(), 1u);
    EXPECT_EQ(snapshot->items[0].Rect().width, 3 * 160.0 / 12) << "ABC";
}

TEST(QNBImageWriterIIOnCards, OnTheGrapplerTheAnswerIsDropped)
{
    QNBMatrixPrinter printer = MakeImageWriter();
    Rig<AIIGrapplerPlusCard> rig(std::vector<uint8_t>(AIIGrapplerPlusCard::kImageSize, 0xEA), printer);
    std::atomic<int> printed{0};
    const uint64_t observer = printer.AddObserver(kPrintCharNotification, [&](const Notification&) { ++printed; });
    const std::string bytes = "\x1b?A";
    for (char byte : bytes) {
        const int before = printed;
        // The card takes a byte once its previous one went out.
        ASSERT_TRUE(WaitFor([&] { return (rig.Peek(kParallelData) & 0x01) != 0; }));
        rig.Poke(kParallelData, uint8_t(byte));
        ASSERT_TRUE(WaitFor([&] { return printed > before; }));
    }
    NotificationCenter::Default().RemoveObserver(observer);
    EXPECT_TRUE(printer.View()->TakeReply().empty());
    EXPECT_EQ(printer.View()->Snapshot()->pending.size(), 1u) << "the A";
}

// The answer reaches the card after the view's lock and the connection's mutex are gone:
// a configuration applied under the machine lock, and line settings the processor thread
// makes with it, meet neither while the card raises its receive interrupt.
TEST(QNBImageWriterIIOnCardsThreads, AnsweringWhileTheMachineAppliesSettingsDoesNotHang)
{
    QNBMatrixPrinter printer = MakeImageWriter();
    SerialRig rig(std::vector<uint8_t>(2048, 0xEA), printer);
    // Switch 2-6 lets the card interrupt; command $09: DTR, receive interrupts on.
    rig.card.SetSwitch(2, 6, true);
    rig.Poke(kSerialCommand, 0x09);

    std::atomic<bool> stop{false};
    std::thread machine([&] {
        bool sevenBits = false;
        while (!stop) {
            {
                AIIMachineLockGuard lock(&rig.bench.machine);
                printer.ApplyConfig(ImageWriterOptions());
                sevenBits = !sevenBits;
                rig.bench.dispatcher.Write(kSerialControl, sevenBits ? 0x3E : 0x1E);
            }
            std::this_thread::yield();
        }
    });
    auto answers = std::async(std::launch::async, [&] {
        std::string received;
        for (int round = 0; round < 50; ++round) {
            if (!Send(rig, "\x1b?"))
                break;
            received += Receive(rig, 6);
        }
        return received;
    });
    if (answers.wait_for(60s) != std::future_status::ready) {
        std::cerr << "the identification and the settings deadlocked\n";
        std::abort();
    }
    stop = true;
    machine.join();
    std::string expected;
    for (int round = 0; round < 50; ++round)
        expected += "IW10C\r";
    EXPECT_EQ(answers.get(), expected);
}
