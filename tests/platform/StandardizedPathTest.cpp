#include "platform/StandardizedPath.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <pwd.h>
#include <string>
#include <utility>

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

TEST(StandardizedPath, OnlyTheUsersOwnHomeIsPutIn)
{
    ::setenv("HOME", "/home/u", 1);
    const std::pair<std::string, std::string> cases[] = {
        {"~", "/home/u"},
        {"~/Desktop/../x", "/home/u/Desktop/../x"},
        {"~root/x", "~root/x"},
        {"~x", "~x"},
        {"/a/~/b", "/a/~/b"},
        {"", ""},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(PathWithHomeExpanded(path), expected) << path;
}
