#include "platform/EmergencyEnd.h"

#include <gtest/gtest.h>

TEST(EmergencyEndTest, AnUnregisteredTaskNeverRunsAndEachRunsOnce)
{
    int first = 0;
    int second = 0;
    const EmergencyEnd::Id kept = EmergencyEnd::Register([&] { ++first; });
    const EmergencyEnd::Id dropped = EmergencyEnd::Register([&] { ++second; });
    EmergencyEnd::Unregister(dropped);
    EmergencyEnd::RunAll();
    EmergencyEnd::RunAll();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EmergencyEnd::Unregister(kept);
}
