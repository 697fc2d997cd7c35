#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libs/gamecontroller/KXHIDElementTypes.h"
#include "libs/gamecontroller/KXHIDPlatform.h"

namespace joyvane::test {

// A device given by the test: its properties, elements and current values.
class FakePlatformDevice : public KXHIDPlatformDevice {
public:
    std::map<std::string, KXHIDPropertyValue, std::less<>> properties;
    std::optional<std::vector<std::shared_ptr<const KXHIDPlatformElement>>> elements =
        std::vector<std::shared_ptr<const KXHIDPlatformElement>>{};
    std::map<uint32_t, int64_t> values;
    bool valueFails = false;

    KXHIDPropertyValue property(std::string_view key) const override
    {
        auto found = properties.find(key);
        return found == properties.end() ? KXHIDPropertyValue{} : found->second;
    }
    std::optional<std::vector<std::shared_ptr<const KXHIDPlatformElement>>> copyMatchingElements() const override
    {
        return elements;
    }
    std::optional<int64_t> getValue(const KXHIDPlatformElement& element) const override
    {
        auto found = values.find(element.cookie);
        if (valueFails || found == values.end())
            return std::nullopt;
        return found->second;
    }

    // Adds an element and returns its description.
    std::shared_ptr<KXHIDPlatformElement> add(uint32_t cookie, int32_t type, uint32_t page, uint32_t usage,
                                              int64_t min, int64_t max, bool preferred = false);
    // X, Y, Z, Rz (-127..127, self-centring) at cookies 10..13, then buttons 1..count at 20...
    static std::shared_ptr<FakePlatformDevice> GamePad(int vendor, int product, int buttons = 6);
};

// Element helpers for tests that only need a description.
std::shared_ptr<KXHIDPlatformElement> Element(uint32_t cookie, int32_t type, uint32_t page, uint32_t usage,
                                              int64_t min = 0, int64_t max = 255, bool preferred = false);

// The platform, driven by the test: connections, removals and values reach the client at once.
class FakeHIDPlatform : public KXHIDPlatform {
public:
    struct State {
        std::vector<KXHIDDeviceMatch> criteria;
        KXHIDPlatformClient* client = nullptr;
        int32_t openResult = 0;
        int opens = 0;
        int closes = 0;
    };
    explicit FakeHIDPlatform(std::shared_ptr<State> state) : mState(std::move(state)) {}
    ~FakeHIDPlatform() override { mState->client = nullptr; }

    void setDeviceMatchingMultiple(std::vector<KXHIDDeviceMatch> criteria) override { mState->criteria = criteria; }
    int32_t open(KXHIDPlatformClient& client) override
    {
        // Kept even when opening fails, so a test can show what the manager then accepts.
        ++mState->opens;
        mState->client = &client;
        return mState->openResult;
    }
    void close() override
    {
        ++mState->closes;
        mState->client = nullptr;
    }

private:
    std::shared_ptr<State> mState;
};

} // namespace joyvane::test
