#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/AIIVideoInfo.h"
#include "core/IAIIVideo.h"

namespace quenby::test {

// A host's picture: kept whole from the changed tiles of every frame, as a window keeps
// it, with the picture's hash after each frame.
class FrameGrab final : public IAIIVideo {
public:
    void NewFrame(const AIIVideoInfo* frame) override
    {
        std::lock_guard<std::mutex> guard(mMutex);
        if (!mFrame)
            mFrame = frame->Clone();
        else
            mFrame->CopyChangedRects(*frame);
        mHashes.push_back(Fnv1a(mFrame->GetPixels(), AIIVideoInfo::kBufferSize));
        mArrived.notify_all();
    }
    void ClearScreen() override {}

    // Waits for `count` more frames and returns a copy of the picture.
    std::vector<uint8_t> Picture(int count)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        const size_t target = mHashes.size() + size_t(count);
        const bool arrived =
            mArrived.wait_for(guard, std::chrono::seconds(10), [&] { return mHashes.size() >= target; });
        EXPECT_TRUE(arrived) << "no frame arrived";
        if (!mFrame)
            return {};
        const uint8_t* pixels = mFrame->GetPixels();
        return std::vector<uint8_t>(pixels, pixels + AIIVideoInfo::kBufferSize);
    }

    // Waits until `count` frames have arrived in all, or `limit` has passed, and returns
    // the picture's hash after each frame.
    std::vector<uint64_t> Hashes(size_t count, std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> guard(mMutex);
        mArrived.wait_for(guard, limit, [&] { return mHashes.size() >= count; });
        return mHashes;
    }

    static uint64_t Fnv1a(const uint8_t* bytes, size_t length)
    {
        uint64_t hash = 14695981039346656037ull;
        for (size_t i = 0; i < length; ++i)
            hash = (hash ^ bytes[i]) * 1099511628211ull;
        return hash;
    }

private:
    std::mutex mMutex;
    std::condition_variable mArrived;
    std::unique_ptr<AIIVideoInfo> mFrame;
    std::vector<uint64_t> mHashes;
};

} // namespace quenby::test
