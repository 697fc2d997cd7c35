/*
 * Stands in for the host's audio output and keeps what it is given: sound calls become text events
 * in order, and 16-bit samples also go into one growing buffer. Events and Samples return copies
 * taken under the same mutex the recording uses, so a test can look while another thread plays.
 * Queries and serialization leave no event.
 */
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/IAIIAudio.h"

namespace quenby::test {

// A 16-bit sink that records every call, for the sound card's tests. Events read
// "begin@T", "play N", "end@T", "flush"; samples holds everything played.
class CapturingAudio final : public IAIIAudio {
public:
    explicit CapturingAudio(bool can16 = true, int* destroyed = nullptr) : mCan16(can16), mDestroyed(destroyed) {}
    ~CapturingAudio() override
    {
        // The counter belongs to the caller and must outlive this sink; null means no count is
        // kept.
        if (mDestroyed)
            ++*mDestroyed;
    }

    void PlaySamples8(unsigned, const uint8_t*) override { Record("play8"); }
    void PlaySamples16(unsigned count, const int16_t* data) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back("play " + std::to_string(count));
        samples.insert(samples.end(), data, data + count);
    }
    void BeginSound(uint64_t time) override { Record("begin@" + std::to_string(time)); }
    void EndSound(uint64_t time) override { Record("end@" + std::to_string(time)); }
    void Flush() override { Record("flush"); }
    double GetMaxChunk() override { return 4096; }
    bool IsAvailable() override { return true; }
    bool CanPlay16Bit() override { return mCan16; }
    void Serialize(AIIStream&) override {}
    void Deserialize(AIIStream&) override {}

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
    std::vector<int16_t> Samples()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return samples;
    }

    // Not recursive: a test that holds it must read the fields directly, since Events and Samples
    // lock it again.
    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<int16_t> samples;

private:
    void Record(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.push_back(event);
    }
    bool mCan16;
    int* mDestroyed;
};

} // namespace quenby::test
