/*
 * Lets a test drive video code with chosen cycle counts, memory and freezes, and watch what comes
 * out. The machine holds the clock and the freeze gate, the RAM supplies the bytes and logs reads
 * from 0xC000 up, and the sink keeps the newest frame. Threads that call PassFreezeGate after
 * SetFrozen(true) block there; the test waits for them with WaitParked and lets them go with
 * SetFrozen(false). Time stands still until cycles is changed.
 */
#pragma once

// A stand-in for the computer as the video generator sees it: model, machine lock, cycle
// count, freeze gate, VBL dispatch, and RAM that the test fills.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/AIIRamMemory.h"
#include "core/AIIVideoInfo.h"
#include "core/AIIVBLDispatcher.h"
#include "core/IAIIMachine.h"
#include "core/IAIIVBLObserver.h"
#include "core/IAIIVideo.h"
#include "core/KXMutex.h"

namespace videotest {

class VideoTestMachine : public IAIIMachine, public IAIIVBLObserver {
public:
    // Registering in the constructor body means that the lock and the other members exist before
    // OnVBL can be called.
    explicit VideoTestMachine(int model) : mModel(model) { vbl.AddObserver(this); }

    int GetComputerType() override { return mModel; }
    bool IsFrozen() override
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        return mFrozen;
    }
    void Lock() override { mLock.lock(); }
    void Unlock() override { mLock.unlock(); }

    uint64_t GetCycleCount() override { return cycles.load(); }
    // A cycle counts as 40 clock units and one microsecond, so 1000 cycles read as 40000 units.
    uint64_t GetClockUnits() override { return cycles.load() * 40; }
    uint64_t GetEmulatedMicroseconds() override { return cycles.load(); }
    float GetKeyboardDelay() override { return 0; }
    bool IsIdle() override { return false; }
    void SetIdle(bool) override {}
    void KeepRealTimeAlways() override {}
    void EndRealTimeWindow() override {}
    uint8_t FloatingBusValue() override { return 0; }
    void RegisterEmulationThread() override { ++registered; }
    void UnregisterEmulationThread() override { --registered; }
    bool PassFreezeGate() override
    {
        std::unique_lock<std::recursive_mutex> lock(mLock);
        if (!mFrozen)
            return false;
        ++parked;
        // Threads at the gate and in WaitParked share this condition variable, so a single wake-up
        // could go to the wrong one.
        mGate.notify_all();
        // The wait lets go of one level of the recursive lock, so a caller that already holds
        // Lock() would keep SetFrozen out and never wake.
        mGate.wait(lock, [&] { return !mFrozen; });
        --parked;
        return true;
    }
    void OnVBL() override { ++vblCount; }
    int GetSpeedMode() override { return speedMode.load(); }
    void KeepRealTimeFor(double) override { ++realTimeRequests; }

    void SetFrozen(bool frozen)
    {
        std::lock_guard<std::recursive_mutex> lock(mLock);
        mFrozen = frozen;
        mGate.notify_all();
    }
    // Waits until n threads are parked at the gate.
    void WaitParked(int n)
    {
        std::unique_lock<std::recursive_mutex> lock(mLock);
        mGate.wait(lock, [&] { return parked.load() >= n; });
    }

    AIIVBLDispatcher vbl{this};
    std::atomic<uint64_t> cycles{0};
    std::atomic<int> registered{0};
    std::atomic<int> parked{0};
    std::atomic<int> vblCount{0};
    std::atomic<int> speedMode{0};
    std::atomic<int> realTimeRequests{0};

private:
    int mModel;
    std::recursive_mutex mLock;
    std::condition_variable_any mGate;
    bool mFrozen = false;
};

// Main RAM of 48 KB plus an auxiliary bank; remembers the display switches handed to it.
class TestRam : public AIIRamMemory {
public:
    explicit TestRam(IAIIMachine* machine) : AIIRamMemory(machine, 48), aux(0x10000, 0)
    {
        std::memset(mBytes.get(), 0, static_cast<size_t>(GetSize()));
    }
    void ReadBlock(uint16_t address, int count, uint8_t* destination, int bank) override
    {
        const uint8_t* source = bank == 1 ? aux.data() : mBytes.get();
        // Stops at the end of the 48 KB: from 0xBFFE with count 4, two bytes are copied and the
        // rest of the destination stays as it was.
        for (int i = 0; i < count && address + i < 0xC000; ++i)
            destination[i] = source[address + i];
    }
    void Read(uint16_t address, uint8_t& value) override
    {
        if (address >= 0xC000) {
            // The access is only noted, and value keeps what the caller put in it.
            handedSwitches.push_back(address);
            return;
        }
        AIIRamMemory::Read(address, value);
    }
    void Poke(uint16_t address, uint8_t value, bool auxiliary = false)
    {
        if (auxiliary)
            aux[address] = value;
        else
            mBytes[address] = value;
    }

    std::vector<uint8_t> aux;
    std::vector<uint16_t> handedSwitches;
};

// A host sink that keeps a copy of the last frame.
class TestSink : public IAIIVideo {
public:
    void NewFrame(const AIIVideoInfo* frame) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        last = frame->Clone();
        ++frames;
        arrived.notify_all();
    }
    void ClearScreen() override {}

    template <typename Duration>
    bool WaitForFrames(int n, Duration timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The count runs from the sink's creation: after 3 frames WaitForFrames(3) returns at
        // once, and waiting for a new one takes Frames() + 1. False means that the time ran out.
        return arrived.wait_for(lock, timeout, [&] { return frames >= n; });
    }
    int Frames()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }

    std::mutex mutex;
    std::condition_variable arrived;
    std::unique_ptr<AIIVideoInfo> last;
    int frames = 0;
};

} // namespace videotest
