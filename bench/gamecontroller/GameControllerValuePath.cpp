// The per-value cost of the manager's value path: inbox, normalization, reversal lookup,
// reporting filter, frequency restriction and the mapped-action lookup, for a stick that
// moves on every value (the common case while a game pad is in use).
#include <benchmark/benchmark.h>

#include "libs/gamecontroller/KXGCHIDManager.h"

namespace {

class NoDefaults : public KXGCUserDefaults {
public:
    std::optional<KXGCPropertyList> objectForKey(const std::string&) const override { return std::nullopt; }
    void setObject(const std::string&, const KXGCPropertyList&) override {}
    void removeObjectForKey(const std::string&) override {}
    bool synchronize() override { return true; }
};

class InlineExecutor : public KXGCExecutor {
public:
    void post(KXGCRunLoopMode, std::function<void()> task) override { task(); }
};

class Pad : public KXHIDPlatformDevice {
public:
    Pad()
    {
        for (uint32_t usage = 0x30; usage <= 0x35; ++usage) {
            auto element = std::make_shared<KXHIDPlatformElement>();
            element->cookie = usage;
            element->type = 1;
            element->usagePage = 1;
            element->usage = usage;
            element->logicalMin = -32768;
            element->logicalMax = 32767;
            element->hasPreferredState = true;
            mElements.push_back(element);
        }
    }
    KXHIDPropertyValue property(std::string_view key) const override
    {
        if (key == "VendorID")
            return int64_t{1118};
        if (key == "ProductID")
            return int64_t{654};
        return {};
    }
    std::optional<std::vector<std::shared_ptr<const KXHIDPlatformElement>>> copyMatchingElements() const override
    {
        return mElements;
    }
    std::optional<int64_t> getValue(const KXHIDPlatformElement&) const override { return 0; }

private:
    std::vector<std::shared_ptr<const KXHIDPlatformElement>> mElements;
};

class Platform : public KXHIDPlatform {
public:
    KXHIDPlatformClient* client = nullptr;
    void setDeviceMatchingMultiple(std::vector<KXHIDDeviceMatch>) override {}
    int32_t open(KXHIDPlatformClient& c) override
    {
        client = &c;
        return 0;
    }
    void close() override { client = nullptr; }
};

class Sink : public KXGCHIDManagerDelegate {
public:
    double total = 0;
    void hidManagerDeviceConnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>& device) override
    {
        for (const auto& element : device->movingControls())
            element->setHysteresis(0.015);
    }
    void hidManagerDeviceDisconnected(KXGCHIDManager&, const std::shared_ptr<KXHIDDevice>&) override {}
    void hidManagerHidError(KXGCHIDManager&, int32_t) override {}
    void hidManagerActionNewValue(KXGCHIDManager&, const std::string&, double value) override { total += value; }
    void hidManagerElementNewRawValue(KXGCHIDManager&, const std::shared_ptr<KXHIDElement>&, int64_t) override {}
};

void BM_MappedStickValue(benchmark::State& state)
{
    auto store = KXGCConfigurationManager::init(
        std::make_shared<NoDefaults>(), {KXGCAction("x0"), KXGCAction("x1")}, {KXGCAction("y0"), KXGCAction("y1")},
        {KXGCAction("b0")}, std::nullopt, std::nullopt, std::nullopt);
    auto owned = std::make_unique<Platform>();
    Platform* platform = owned.get();
    auto manager =
        KXGCHIDManager::initWithConfigurationManager(store, 20, std::make_shared<InlineExecutor>(), std::move(owned));
    auto sink = std::make_shared<Sink>();
    manager->setupWithDelegate(sink);
    auto pad = std::make_shared<Pad>();
    platform->client->deviceMatched(0, pad);
    int32_t raw = -32000;
    for (auto _ : state) {
        raw = raw >= 32000 ? -32000 : raw + 1500; // each step is over the hysteresis
        platform->client->inputValue(0, KXHIDPlatformValue{pad, 0x30, raw});
    }
    benchmark::DoNotOptimize(sink->total);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MappedStickValue);

} // namespace
