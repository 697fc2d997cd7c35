/*
 * Plays the serial connection's far end: line settings, breaks and receive switching become text
 * entries in one call list, while sent bytes go to a list of their own. The settings are also kept
 * as atomics, so a test can check the latest value without parsing text. One mutex guards both
 * lists and pairs with the condition variable that wakes WaitSent.
 */
#pragma once

// A serial connection for card tests: it records every call the card makes and lets the
// test set the modem lines.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cards/IAIISerialPort.h"
#include "core/AIIStream.h"

namespace quenby::test {

class RecordingSerialPort final : public IAIISerialPort {
public:
    void SetDTRAndRTS(bool dtr, bool rts) override { Log("DTR" + std::to_string(dtr) + " RTS" + std::to_string(rts)); }
    void SetParity(int code) override
    {
        parity = code;
        Log("parity " + std::to_string(code));
    }
    void SetDataAndStopBits(int bits, int stop) override
    {
        dataBits = bits;
        stopCode = stop;
        Log("data " + std::to_string(bits) + " stop " + std::to_string(stop));
    }
    void SetBaudRate(int code) override
    {
        // Holds the rate that BaudRateForCode gives, while parity and stopCode keep the codes as
        // passed.
        baud = BaudRateForCode(code);
        Log("baud " + std::to_string(baud.load()));
    }
    void SendByte(uint8_t byte) override
    {
        // Set before the wait, so a test that sees it with holdSends on knows a byte is being
        // held. The wait runs without the mutex, leaving Calls and Sent usable meanwhile.
        sending = true;
        while (holdSends)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        // Cleared before the byte is stored, so sending being false does not prove the byte is in
        // Sent; WaitSent does.
        sending = false;
        std::lock_guard<std::mutex> guard(mMutex);
        mSent.push_back(byte);
        mCondition.notify_all();
    }
    void SendBreak() override { Log("break"); }
    void GetDCDAndDSR(bool* dcdOut, bool* dsrOut) override
    {
        *dcdOut = dcd;
        *dsrOut = dsr;
    }
    bool GetCTS() override { return cts; }
    void EnableReceive(bool enable) override { Log(enable ? "receive on" : "receive off"); }
    void Serialize(AIIStream& stream) override { stream.WriteInt32(0x5350); }
    void Deserialize(AIIStream& stream) override { restoredTag = stream.ReadInt32(); }
    void Close() override {}

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mCalls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.clear();
    }
    std::vector<uint8_t> Sent()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mSent;
    }
    // The count covers all bytes since construction, as ClearCalls leaves mSent alone; false means
    // two seconds passed first.
    bool WaitSent(size_t count)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        return mCondition.wait_for(guard, std::chrono::seconds(2), [&] { return mSent.size() >= count; });
    }

    std::atomic<bool> dcd{true}, dsr{true}, cts{true};
    // Starting at -1 lets a test tell code 0 from no call.
    std::atomic<int> baud{0}, parity{-1}, dataBits{0}, stopCode{-1};
    std::atomic<int32_t> restoredTag{0};
    // While set, SendByte waits (with sending set) before it records the byte.
    std::atomic<bool> holdSends{false}, sending{false};

private:
    void Log(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(call);
    }
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<std::string> mCalls;
    std::vector<uint8_t> mSent;
};

} // namespace quenby::test
