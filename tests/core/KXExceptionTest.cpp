/*
 * Checks how exceptions describe and copy themselves, and how the mutex behaves within one thread
 * and between two. The exception keeps its own copies of its strings, and null ones stay null.
 */
#include "core/KXException.h"
#include "core/KXMutex.h"

#include <thread>

#include <gtest/gtest.h>

TEST(KXException, DescribeNamesContextCodeAndText)
{
    struct Case {
        const char* context;
        int32_t code;
        const char* text;
        const char* described;
    };
    const Case cases[] = {
        {"AIIStream", 2, nullptr, "Context=AIIStream; Code=2; Text=<null>"},
        {nullptr, -7, "x.dsk", "Context=<null>; Code=-7; Text=x.dsk"},
        {"pthread", 22, "Could not", "Context=pthread; Code=22; Text=Could not"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KXException(c.context, c.code, c.text).Describe(), c.described);
}

TEST(KXException, CopiesOwnTheirStrings)
{
    std::string context = "AIIComputerPart";
    KXException original(context.c_str(), 1, "detail");
    // Overwrites the source string after construction, so an exception that had kept only the
    // pointer would no longer report the old context.
    context.assign("changed");
    KXException copy = original;
    KXException assigned("other", 9);
    assigned = copy;
    EXPECT_STREQ(assigned.GetContext(), "AIIComputerPart");
    EXPECT_EQ(assigned.GetCode(), 1);
    EXPECT_STREQ(assigned.GetText(), "detail");
    // An omitted text reads back as null, not as an empty string.
    EXPECT_EQ(KXException("a", 0).GetText(), nullptr);
}

TEST(KXMutex, IsRecursiveAndExcludesOtherThreads)
{
    KXMutex mutex;
    mutex.Lock();
    mutex.Lock();
    // Starts with the value that would fail, so the check passes only if the other thread really
    // tried and was refused.
    bool otherGotIt = true;
    std::thread other([&] { otherGotIt = mutex.TryLock(); });
    other.join();
    EXPECT_FALSE(otherGotIt);
    // Each Lock needs its own Unlock; the second one lets the other thread in.
    mutex.Unlock();
    mutex.Unlock();
    std::thread again([&] {
        otherGotIt = mutex.TryLock();
        if (otherGotIt)
            mutex.Unlock();
    });
    again.join();
    EXPECT_TRUE(otherGotIt);
}
