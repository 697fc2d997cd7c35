#pragma once

// A host printer for card tests: it can be switched off line (it then refuses every
// character, as a real printer does) or made to refuse while on line (as a text printer
// whose file could not be opened again), and it records what it printed and what it
// refused, from whichever thread the card calls it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "cards/IAIIPrinter.h"
#include "core/AIIStream.h"

namespace quenby::test {

class RecordingPrinter final : public IAIIPrinter {
public:
    explicit RecordingPrinter(bool online = true) : mOnline(online) {}

    bool IsOnline() override { return mOnline.load(); }
    // The card's status thread asks this at each of its looks at the printer.
    bool TakesData() override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        // Read once: a look counted as on line answers on line.
        const bool online = mOnline.load();
        if (online)
            ++mOnLinePolls;
        return online;
    }
    bool PrintChar(uint8_t character) override
    {
        const int inside = ++mInside;
        if (inside > 1)
            mOverlap = true;
        bool printed;
        --mInside;
        {
            // Notified under the lock: a waiter may end the test as soon as it sees the count.
            std::lock_guard<std::mutex> guard(mMutex);
            printed = mOnline.load() && !mRefusing.load();
            (printed ? mPrinted : mRefused).push_back(character);
            if (printed)
                mPollsWhenPrinted.push_back(mOnLinePolls);
            mCondition.notify_all();
        }
        return printed;
    }
    void Serialize(AIIStream& stream) override { stream.WriteInt32(0x5052); }
    void Deserialize(AIIStream& stream) override { mRestoredTag = stream.ReadInt32(); }

    void SetOnline(bool online) { mOnline = online; }
    void SetRefusing(bool refusing) { mRefusing = refusing; }
    std::vector<uint8_t> Printed()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPrinted;
    }
    std::vector<uint8_t> Refused()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mRefused;
    }
    // How many looks at the printer found it on line; for each printed character, how many
    // had when it was printed.
    int OnLinePolls()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mOnLinePolls;
    }
    std::vector<int> PollsWhenPrinted()
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPollsWhenPrinted;
    }
    // Waits until count characters were printed (false after the timeout, which is long
    // enough for a loaded host: the wait ends as soon as they are).
    bool WaitPrinted(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20))
    {
        std::unique_lock<std::mutex> guard(mMutex);
        return mCondition.wait_for(guard, timeout, [&] { return mPrinted.size() >= count; });
    }
    // Two card threads were inside PrintChar at once.
    bool Overlapped() const { return mOverlap.load(); }
    int32_t RestoredTag() const { return mRestoredTag; }

private:
    std::atomic<bool> mOnline;
    std::atomic<bool> mRefusing{false};
    std::atomic<int> mInside{0};
    std::atomic<bool> mOverlap{false};
    std::mutex mMutex;
    std::condition_variable mCondition;
    std::vector<uint8_t> mPrinted;
    std::vector<uint8_t> mRefused;
    int mOnLinePolls = 0;
    std::vector<int> mPollsWhenPrinted;
    int32_t mRestoredTag = 0;
};

} // namespace quenby::test
