#pragma once

// Shared by the serial-connection tests: a document that records the errors it is told
// about, the main thread and alerts of a test, a connection reference, and a Super
// Serial Card on the card bench whose registers the test reads and writes.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/printers/QNBSerialImplementer.h"
#include "app/printers/QNBSerialReceiver.h"
#include "cards/AIISuperSerialCard.h"
#include "core/AIIPrefs.h"
#include "platform/Alerts.h"
#include "platform/MainThreadExecutor.h"
#include "platform/RecordingAlertPresenter.h"
#include "tests/cards/CardTestBench.h"

namespace quenby::test {

using namespace std::chrono_literals;

inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 3s)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class RecordingSerialDocument final : public IQNBSerialDocument {
public:
    struct Report {
        std::string text;
        int slot;
    };
    void onSerialError(const std::string& text, int slot) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mReports.push_back({text, slot});
    }
    std::vector<Report> Reports()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReports;
    }

private:
    std::mutex mMutex;
    std::vector<Report> mReports;
};

// This thread is the main thread; alerts are recorded.
class TestMainThread {
public:
    TestMainThread()
    {
        MainThreadExecutors::Install(&executor);
        AlertPresenters::Install(&alerts);
    }
    ~TestMainThread()
    {
        AlertPresenters::Install(nullptr);
        MainThreadExecutors::Install(nullptr);
    }
    // Runs what the connections handed to the main thread.
    int Run() { return executor.RunPending(); }
    std::vector<std::string> AlertTexts()
    {
        std::vector<std::string> texts;
        for (const auto& shown : alerts.Alerts())
            texts.push_back(shown.request.text.value_or(""));
        return texts;
    }

    ManualMainThreadExecutor executor;
    RecordingAlertPresenter alerts;
};

// The connection base with a name, a receiver that is on, output lines that are recorded
// and nothing else of its own; it says when it goes.
class TestConnection final : public QNBSerialImplementer {
public:
    explicit TestConnection(std::string name = "ttyTEST0", std::weak_ptr<IQNBSerialDocument> document = {},
                            int slot = 3, bool* gone = nullptr)
        : QNBSerialImplementer(std::move(document), slot), receiver(this), mName(std::move(name)), mGone(gone)
    {
        receiver.setReceiving(true);
    }
    ~TestConnection() override
    {
        if (mGone)
            *mGone = true;
    }
    void SetDTRAndRTS(bool dtr, bool rts) override { SetLineStates(kDTR, dtr, kRTS, rts); }
    void SetParity(int) override {}
    void SetDataAndStopBits(int, int) override {}
    void SetBaudRate(int) override {}
    void SendByte(uint8_t) override
    {
        PaceAndSend([] { return true; });
    }
    void SendBreak() override {}
    void GetDCDAndDSR(bool* dcd, bool* dsr) override { *dcd = *dsr = false; }
    bool GetCTS() override { return false; }
    void EnableReceive(bool) override {}
    void Close() override {}
    std::optional<std::string> GetDeviceName() override { return mName; }
    LineStatus GetLineStatus(double window) override { return BaseLineStatus(receiver.prevFwdTime(), window); }
    int GetKind() override { return kHostDevice; }
    bool IsConnected() override { return connected; }

    QNBSerialReceiver receiver;
    bool connected = true;

private:
    std::string mName;
    bool* mGone;
};

// Holds the reference a connection is made with.
struct ConnectionDeleter {
    void operator()(QNBSerialImplementer* connection) const
    {
        if (connection)
            connection->Release();
    }
};
using ConnectionRef = std::unique_ptr<QNBSerialImplementer, ConnectionDeleter>;

// A Super Serial Card (default switches: 19200 baud, 8 data bits, no parity) running on
// the card bench. The test attaches a connection, then reads what it received from the
// data register and sends by writing it, as a program would.
class SerialCardRig {
public:
    static constexpr int kSlot = 2;
    static constexpr uint16_t kData = 0xC0A8;
    static constexpr uint16_t kStatus = 0xC0A9;
    static constexpr uint16_t kCommand = 0xC0AA;
    static constexpr uint16_t kControl = 0xC0AB;

    SerialCardRig()
        : card(std::make_unique<AIISuperSerialCard>(&bench.machine, nullptr, &bench.bus, &bench.dispatcher, kSlot,
                                                    std::vector<uint8_t>(2048, 0xEA), Prefs()))
    {
        bench.dispatcher.AttachObserver(card.get());
        AIIMachineLockGuard lock(&bench.machine);
        card->Start();
    }
    ~SerialCardRig()
    {
        {
            AIIMachineLockGuard lock(&bench.machine);
            card->Stop(true);
        }
        Attach(nullptr);
        bench.dispatcher.Clear();
        card.reset();
    }

    void Attach(IAIISerialPort* connection) { card->SetSerialPort(connection); }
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
    // DTR on, receiver interrupts off, transmitter on (what the firmware writes).
    void RaiseDTR() { Poke(kCommand, 0x0B); }
    void LowerDTR() { Poke(kCommand, 0x0A); }
    // Internal clock at the code, 8 data bits, one stop bit.
    void SetBaudCode(int code) { Poke(kControl, uint8_t(0x10 | code)); }

    // Sends each byte once the transmitter is empty.
    void Send(const std::string& text)
    {
        for (char c : text) {
            WaitUntil([this] { return Peek(kStatus) & AIISuperSerialCard::kTransmitEmpty; });
            Poke(kData, uint8_t(c));
        }
        WaitUntil([this] { return Peek(kStatus) & AIISuperSerialCard::kTransmitEmpty; });
    }
    // What the card has received, read until `count` bytes are there or the time is up.
    std::string Receive(size_t count, std::chrono::milliseconds timeout = 3s)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (received.size() < count && std::chrono::steady_clock::now() < end) {
            if (Peek(kStatus) & AIISuperSerialCard::kReceiveFull)
                received.push_back(char(Peek(kData)));
            else
                std::this_thread::sleep_for(1ms);
        }
        return received;
    }

    CardTestBench bench;
    std::unique_ptr<AIISuperSerialCard> card;
    std::string received;

private:
    static AIIPrefs Prefs()
    {
        AIIPrefs prefs(1);
        prefs.SetCardOptions(kSlot, AIIPrefs::DefaultSSCOptions());
        return prefs;
    }
};

} // namespace quenby::test
