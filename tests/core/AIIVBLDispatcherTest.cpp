/*
 * Checks the order, de-duplication and exception handling of VBL dispatch by having observers
 * append their letters to one shared string.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/AIIVBLDispatcher.h"
#include "core/IAIIVBLObserver.h"
#include "core/KXException.h"
#include "tests/core/TestProcessorHost.h"

namespace {

struct Recorder : IAIIVBLObserver {
    Recorder(std::string* log, char name, bool throws = false) : log(log), name(name), throws(throws) {}
    std::string* log;
    char name;
    bool throws;
    void OnVBL() override
    {
        *log += name;
        // Thrown after the letter is logged, so the log still shows that this observer was
        // reached.
        if (throws)
            throw KXException("Recorder", 1);
    }
};

TEST(VBLDispatcher, NewestFirstOnceEachAndAnExceptionEndsOnlyThisDispatch)
{
    TestProcessorHost host;
    AIIVBLDispatcher dispatcher(&host);
    std::string log;
    Recorder a(&log, 'a'), b(&log, 'b', true), c(&log, 'c');
    dispatcher.AddObserver(&a);
    dispatcher.AddObserver(&a); // kept once
    dispatcher.AddObserver(&c);
    dispatcher.DispatchVBLNotification();
    EXPECT_EQ(log, "ca");

    dispatcher.AddObserver(&b); // throws: c and a are not called this time
    log.clear();
    EXPECT_NO_THROW(dispatcher.DispatchVBLNotification());
    EXPECT_EQ(log, "b");

    // As the newest observer, b would throw again before c and a got their turn; "ca" below then
    // shows that the exception left both registered.
    dispatcher.RemoveObserver(&b);
    log.clear();
    dispatcher.DispatchVBLNotification();
    EXPECT_EQ(log, "ca");
}

} // namespace
