/*
 * Pins the version number and the identification text exactly, down to the closing newline.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "libs/gamecontroller/JoyvaneVersion.h"

TEST(JoyvaneVersion, NumberAndIdentificationString)
{
    EXPECT_EQ(JoyvaneVersionNumber, 1.0);
    EXPECT_STREQ(reinterpret_cast<const char*>(JoyvaneVersionString), "@(#)PROGRAM:Joyvane  PROJECT:Joyvane-1\n");
}
