#include "platform/StandardizedPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>

TEST(StandardizedPath, TildeDotsAndSlashes)
{
    ::setenv("HOME", "/home/u", 1);
    const passwd* root = ::getpwnam("root");
    ASSERT_NE(root, nullptr);
    const std::string rootHome = root->pw_dir;
    struct Case {
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},
        {"/", "/"},
        {"~", "/home/u"},
        {"~/ROMs/apple2.rom", "/home/u/ROMs/apple2.rom"},
        {"~root/x.rom", rootHome + "/x.rom"},
        {"~nosuchuserhere/x.rom", "~nosuchuserhere/x.rom"},
        {"/a/./b//c/", "/a/b/c"},
        {"/a/b/../c", "/a/c"},
        {"/..", "/"},
        {"roms/../apple2.rom", "apple2.rom"},
        {"a/b/", "a/b"},
        {"/a/~/b", "/a/~/b"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StandardizedPath(c.path), c.expected) << c.path;
}
