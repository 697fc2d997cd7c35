// The serial status button as a widget (offscreen): what it repaints, what its menu
// changes, and which connection it follows.
#include "app/printers/QNBSerialPortButton.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QElapsedTimer>
#include <QMenu>
#include <QPaintEvent>
#include <QTimer>

#include "app/printers/QNBDummySerialImplementer.h"
#include "app/printers/QNBSerialPort.h"
#include "platform/LocalizedStrings.h"
#include "platform/NotificationCenter.h"
#include "tests/app/SerialTestSupport.h"
#include "tests/app/TestApplication.h"
#include "tests/serial/PseudoTerminal.h"

using quenby::test::ConnectionRef;

namespace {

using LineConnection = quenby::test::TestConnection;

class RecordingButtonDocument final : public IQNBSerialPortButtonDocument {
public:
    void setSerialLineOption(int slot, const std::string& key, bool value) override
    {
        changes.push_back({slot, key, value});
    }
    struct Change {
        int slot;
        std::string key;
        bool value;
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changes;
};

// Counts what it paints.
class CountingButton final : public QNBSerialPortButton {
public:
    using QNBSerialPortButton::QNBSerialPortButton;
    std::vector<QRect> painted;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        painted.push_back(event->rect());
        QNBSerialPortButton::paintEvent(event);
    }
};

QAction* ActionTitled(QMenu* menu, const char* key)
{
    for (QAction* action : menu->actions())
        if (action->text() == QString::fromStdString(LocalizedText(key)))
            return action;
    return nullptr;
}

int kSender; // the document's notification sender

} // namespace

TEST(QNBSerialPortButton, RepaintsOnlyTheLampsThatChanged)
{
    TestApplication application;
    ConnectionRef connection(new LineConnection("ttyS3"));
    CountingButton button(connection.get(), 2, {}, &kSender);
    EXPECT_EQ(button.size(), QSize(110, 65));
    button.show();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !button.painted.empty(); }));
    TestApplication::ProcessEventsUntil([] { return false; }, 100); // the window settles
    button.painted.clear();

    button.timeToUpdate();
    TestApplication::ProcessEventsUntil([] { return false; }, 50);
    EXPECT_TRUE(button.painted.empty()) << "steady lines redraw nothing";

    connection->SetDTRAndRTS(true, false);
    button.timeToUpdate();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !button.painted.empty(); }));
    for (const QRect& rect : button.painted)
        EXPECT_EQ(rect, button.LampRect(QNBSerialImplementer::kDTR)) << "only the lamp that changed";
    EXPECT_TRUE(button.Model().Status()[QNBSerialImplementer::kDTR]);
    const QImage picture = button.grab().toImage();
    const QRect dtr = button.LampRect(QNBSerialImplementer::kDTR);
    bool lit = false;
    for (int y = dtr.top(); y <= dtr.bottom() && !lit; ++y)
        for (int x = dtr.left(); x <= dtr.right() && !lit; ++x)
            lit = picture.pixelColor(x, y).red() > 200;
    EXPECT_TRUE(lit) << "DTR drawn in its bright red";
}

TEST(QNBSerialPortButtonTiming, AReceivedByteLightsRDForOneOrTwoRefreshes)
{
    TestApplication application;
    ConnectionRef connection(new LineConnection("ttyS3"));
    auto* line = static_cast<LineConnection*>(connection.get());
    QNBSerialPortButton button(connection.get(), 2, {}, &kSender);
    auto rd = [&] { return button.Model().Status()[QNBSerialImplementer::kReceiveActivity]; };
    int ticks = 0, litAt = -1, outAt = -1;
    QElapsedTimer sinceByte;
    qint64 outAfter = -1;
    QTimer timer; // as the drawer runs it
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        button.timeToUpdate();
        ++ticks;
        if (rd() && litAt < 0)
            litAt = ticks;
        if (!rd() && litAt >= 0 && outAt < 0) {
            outAt = ticks;
            outAfter = sinceByte.elapsed();
        }
    });
    timer.start(int(QNBSerialPortButton::updateInterval() * 1000));
    TestApplication::ProcessEventsUntil([] { return false; }, 150);

    sinceByte.start();
    line->receiver.processReceivedByte(0x0D);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return outAt >= 0; }, 2000));
    EXPECT_GE(outAt - litAt, 1);
    EXPECT_LE(outAt - litAt, 2);
    EXPECT_GE(outAfter, 100) << "lit for the whole window";
}

TEST(QNBSerialPortButton, TheMenuForcesTheLineAndTellsTheDocument)
{
    TestApplication application;
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra(pty.path());
    ConnectionRef port(new QNBSerialPort(pty.name(), {}, 3));
    auto document = std::make_shared<RecordingButtonDocument>();
    QNBSerialPortButton button(port.get(), 3, document, &kSender);
    EXPECT_EQ(button.toolTip().toStdString(), Format(LocalizedFormat("TooltipSerialPortButton"), pty.name(), 3));

    QAction* forceCTS = ActionTitled(button.Menu(), "SerialPortMenuForceCTS");
    ASSERT_TRUE(forceCTS);
    emit button.Menu()->aboutToShow();
    EXPECT_TRUE(forceCTS->isEnabled());
    EXPECT_FALSE(forceCTS->isChecked());
    forceCTS->trigger();
    EXPECT_TRUE(port->GetForceCTS());
    ASSERT_EQ(document->changes.size(), 1u);
    EXPECT_EQ(document->changes[0], (RecordingButtonDocument::Change{3, "CfgSerialForceCTSOn", true}));
    emit button.Menu()->aboutToShow();
    EXPECT_TRUE(forceCTS->isChecked());
    port->Close();

    // Nothing attached: every item is disabled.
    ConnectionRef dummy(new QNBDummySerialImplementer({}, 4));
    QNBSerialPortButton empty(dummy.get(), 4, document, &kSender);
    emit empty.Menu()->aboutToShow();
    for (QAction* action : empty.Menu()->actions())
        EXPECT_FALSE(action->isEnabled() && !action->isSeparator()) << action->text().toStdString();
    EXPECT_EQ(empty.toolTip().toStdString(),
              Format(LocalizedFormat("TooltipSerialPortButton"), LocalizedText("TooltipNoSerialDevice"), 4));
}

TEST(QNBSerialPortButton, FollowsItsSlotsConnectionAndLetsGoWithTheMachine)
{
    TestApplication application;
    bool firstGone = false, secondGone = false;
    auto* first = new LineConnection("ttyS0", {}, 2, &firstGone);
    QNBSerialPortButton button(first, 2, {}, &kSender);
    first->Release();

    auto* elsewhere = new LineConnection("ttyS9");
    PostSerialPortReplaced(&kSender, 5, elsewhere); // another slot
    int otherSender;
    PostSerialPortReplaced(&otherSender, 2, elsewhere); // another document
    elsewhere->Release();
    EXPECT_EQ(button.Model().Connection(), first);
    EXPECT_FALSE(firstGone);

    auto* second = new LineConnection("ttyUSB1", {}, 2, &secondGone);
    PostSerialPortReplaced(&kSender, 2, second);
    second->Release();
    EXPECT_TRUE(firstGone);
    EXPECT_EQ(button.Model().Connection(), second);
    EXPECT_NE(button.toolTip().toStdString().find("ttyUSB1"), std::string::npos);

    NotificationCenter::Default().Post("MachineAboutToBeDestroyedNotification", &kSender);
    EXPECT_TRUE(secondGone);
    EXPECT_EQ(button.Model().Connection(), nullptr);
    button.timeToUpdate();
    EXPECT_EQ(button.Model().Status(), QNBSerialImplementer::LineStatus{});
}
