#include "transfer/AppleIIReadiness.h"

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

namespace {

// One look at the line: CTS as read (or the read's error), and what the look gives.
struct Look {
    bool cts;
    int readError;
    bool ready;
    std::vector<std::string> logged;
};

struct ReadinessCase {
    const char* name;
    bool useCTS;
    std::vector<Look> looks;
};

class AppleIIReadinessCases : public testing::TestWithParam<ReadinessCase> {};

TEST_P(AppleIIReadinessCases, TellsEachChangeOnce)
{
    AppleIIReadiness readiness;
    for (size_t i = 0; i < GetParam().looks.size(); ++i) {
        const Look& look = GetParam().looks[i];
        std::vector<std::string> logged;
        int ioResult = 0;
        const bool ready = readiness.appleIIReady(
            GetParam().useCTS,
            [&](bool& cts) {
                cts = look.cts;
                return look.readError;
            },
            ioResult, [&](const char* key) { logged.push_back(key); });
        EXPECT_EQ(ready, look.ready) << "look " << i;
        EXPECT_EQ(logged, look.logged) << "look " << i;
        EXPECT_EQ(ioResult, look.readError) << "look " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Looks, AppleIIReadinessCases,
    testing::Values(
        ReadinessCase{"WithoutCTSAlwaysReady", false, {{false, 0, true, {"UseAppleIIStr"}}, {false, 0, true, {}}}},
        ReadinessCase{"CTSComesAndGoes",
                      true,
                      {{false, 0, false, {"WaitingForAppleIIStr"}},
                       {false, 0, false, {}},
                       {true, 0, true, {"DetectedAppeIIStr", "UseAppleIIStr"}},
                       {true, 0, true, {}},
                       {false, 0, false, {"LostAppleIIStr", "WaitingForAppleIIStr"}},
                       {true, 0, true, {"DetectedAppeIIStr", "UseAppleIIStr"}}}},
        // A port without modem lines cannot tell: the loop ends with the error.
        ReadinessCase{"LineReadFails", true, {{false, ENOTTY, false, {}}}}),
    [](const testing::TestParamInfo<ReadinessCase>& info) { return std::string(info.param.name); });

} // namespace
