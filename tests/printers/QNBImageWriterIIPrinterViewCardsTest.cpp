// The ImageWriter II behind the two printer cards: on the serial printer card it answers
// ESC ? through the card's receive register; on the parallel Grappler+ the answer has no
// way back. Deselected by its own DC3 it goes on reading, so that the DC1 that selects it
// again can come; only the user's off line holds what the program prints.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "app/printers/QNBMatrixPrinter.h"
#include "cards/AIIGrapplerPlusCard.h"
#include "cards/AIISerialPrinterCard.h"
#include "core/AIIPrefs.h"
#include "tests/cards/CardTestBench.h"
#include "tests/printers/PrintedText.h"

using quenby::test::CardTestBench;
using quenby::test::PrintedText;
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
using ParallelRig = Rig<AIIGrapplerPlusCard>;

// The card takes a byte: the transmitter is empty, or the Grappler+ has no character left.
bool Ready(SerialRig& rig) { return (rig.Peek(kSerialStatus) & kTransmitEmpty) != 0; }
bool Ready(ParallelRig& rig) { return (rig.Peek(kParallelData) & 0x01) != 0; }
void Put(SerialRig& rig, uint8_t byte) { rig.Poke(kSerialData, byte); }
void Put(ParallelRig& rig, uint8_t byte) { rig.Poke(kParallelData, byte); }

// Sends the bytes one at a time, each once the card is ready for it, and waits until the
// last one went to the printer.
template <typename Card>
bool Send(Rig<Card>& rig, const std::string& bytes)
{
    for (char byte : bytes) {
        if (!WaitFor([&] { return Ready(rig); }))
            return false;
        Put(rig, uint8_t(byte));
    }
    return WaitFor([&] { return Ready(rig); });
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

namespace {

// ESC Z with bit 4 of its first byte: DC1 and DC3 select and deselect the printer.
const std::string kSoftwareSelectOn("\x1bZ\x10\x00", 4);

// A program that deselects the printer by DC3 goes on: the printer, off line as its button
// shows, reads on and drops what comes until DC1 selects it again. The user's (or a
// script's) off line holds the line, also over a deselected printer, and the user's on line
// selects it again.
template <typename Card>
void ExpectDeselectedPrinterReadsOnUntilSelected()
{
    QNBMatrixPrinter printer = MakeImageWriter();
    constexpr bool kParallel = std::is_same_v<Card, AIIGrapplerPlusCard>;
    Rig<Card> rig(std::vector<uint8_t>(kParallel ? AIIGrapplerPlusCard::kImageSize : 2048, 0xEA), printer);
    std::mutex statesMutex;
    std::vector<bool> states;
    const uint64_t observer = printer.AddObserver(kPrinterStateNotification, [&](const Notification& notification) {
        std::lock_guard lock(statesMutex);
        states.push_back(notification.userInfo.value("OnlineState").toBool());
    });

    ASSERT_TRUE(Send(rig, kSoftwareSelectOn + "A\r\x13"));
    EXPECT_FALSE(printer.IsOnline()) << "DC3 takes the printer off line";
    // Longer than either card waits between two looks at the printer.
    std::this_thread::sleep_for(300ms);
    if constexpr (!kParallel) {
        EXPECT_EQ(rig.Peek(kSerialStatus) & 0x60, 0) << "the printer's handshake stays ready: DCD and DSR active";
    }
    ASSERT_TRUE(Send(rig, "B\r\x11" "C\r")) << "the DC1 gets through";
    EXPECT_TRUE(printer.IsOnline());
    EXPECT_EQ(PrintedText(printer), "A|C") << "B came while the printer was deselected";

    // A script's off line while DC3 has the printer off line: the line holds from then on.
    ASSERT_TRUE(Send(rig, "\x13"));
    printer.SetOnline(false);
    // The serial card asks the printer before each byte; the Grappler+ notices at its next
    // look at the printer, 0.2 s on.
    if constexpr (kParallel)
        std::this_thread::sleep_for(500ms);
    Put(rig, 'D');
    // Longer than the serial card waits between two tries.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(Ready(rig)) << "the card still holds the D";
    EXPECT_EQ(PrintedText(printer), "A|C");
    // The user's click puts it on line and selects it: no DC1 needed.
    printer.SetOnline(true);
    ASSERT_TRUE(Send(rig, "\r"));
    EXPECT_EQ(PrintedText(printer), "A|C|D");
    ASSERT_TRUE(Send(rig, "\x13" "E\r"));
    printer.SetOnline(true);
    ASSERT_TRUE(Send(rig, "F\r"));
    EXPECT_EQ(PrintedText(printer), "A|C|D|F");

    NotificationCenter::Default().RemoveObserver(observer);
    std::lock_guard lock(statesMutex);
    EXPECT_EQ(states, (std::vector<bool>{false, true, false, true, false, true}));
}

} // namespace

TEST(QNBImageWriterIIOnCardsThreads, DeselectedByDC3ItReadsOnUntilDC1OnTheSerialPrinterCard)
{
    ExpectDeselectedPrinterReadsOnUntilSelected<AIISerialPrinterCard>();
}

TEST(QNBImageWriterIIOnCardsThreads, DeselectedByDC3ItReadsOnUntilDC1OnTheGrappler)
{
    ExpectDeselectedPrinterReadsOnUntilSelected<AIIGrapplerPlusCard>();
}
