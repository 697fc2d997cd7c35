#include "app/services/ApplicationServices.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "platform/MainThreadAlerter.h"
#include "platform/RecordingAlertPresenter.h"
#include "platform/UserDefaults.h"
#include "tests/app/TestApplication.h"

namespace {

class ApplicationServicesThreads : public ::testing::Test {
protected:
    void SetUp() override { AlertPresenters::Install(&presenter); }
    void TearDown() override { AlertPresenters::Install(nullptr); }
    TestApplication application;
    RecordingAlertPresenter presenter;
    QuenbyApplicationServices services{UserDefaults::Standard()};
};

} // namespace

TEST_F(ApplicationServicesThreads, AnAlertFromAnotherThreadReturnsAtOnceAndShowsOnTheMainThread)
{
    const KXException error("QNBDiskette", 5, "/disks/Locked %n.dsk");
    std::thread worker([&] { services.Alert(error); });
    worker.join();
    EXPECT_TRUE(presenter.Alerts().empty()) << "the worker did not wait for the alert";

    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !presenter.Alerts().empty(); }));
    const auto shown = presenter.Alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].thread, std::this_thread::get_id());
    EXPECT_EQ(shown[0].request.style, AlertStyle::Critical);
    EXPECT_FALSE(shown[0].request.title);
    EXPECT_EQ(shown[0].request.text, LocalizedTextForException(error));
    EXPECT_NE(shown[0].request.text->find("/disks/Locked %n.dsk"), std::string::npos);
}

TEST_F(ApplicationServicesThreads, OnTheMainThreadTheAlertIsShownBeforeTheCallReturns)
{
    QNBAlertOnMainThread().showCriticalAlert("Finished text");
    services.Alert(KXException("NoTextForThisContext", 42, "detail"));
    const auto shown = presenter.Alerts();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].request.text, "Finished text");
    EXPECT_EQ(shown[1].request.text, LocalizedText("UnknownError"));
}

TEST_F(ApplicationServicesThreads, BoolDefaultReadsTheUserDefaults)
{
    UserDefaults::Standard().setBool("DiskDriveSound", true);
    UserDefaults::Standard().setBool("MatrixPrinterSound", false);
    bool drive = false, printer = true, absent = true;
    std::thread reader([&] {
        drive = services.BoolDefault("DiskDriveSound");
        printer = services.BoolDefault("MatrixPrinterSound");
        absent = services.BoolDefault("LidSound");
    });
    reader.join();
    EXPECT_TRUE(drive);
    EXPECT_FALSE(printer);
    EXPECT_FALSE(absent);
}
