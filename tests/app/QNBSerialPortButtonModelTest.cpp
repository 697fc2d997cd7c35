// What the serial status button shows and does for each kind of connection.
#include "app/printers/QNBSerialPortButtonModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/printers/QNBDummySerialImplementer.h"
#include "app/printers/QNBSerialImplementerFactory.h"
#include "app/printers/QNBSerialPipeFolder.h"
#include "app/printers/QNBSerialPort.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/SerialTestSupport.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/Fixtures.h"

using namespace std::chrono_literals;
using Model = QNBSerialPortButtonModel;
using quenby::test::ConnectionRef;

namespace {

void ExpectAllDisabled(const Model& model)
{
    for (Model::MenuItem item : {Model::kTitleItem, Model::kForceDSR, Model::kForceCTS, Model::kForceDCD,
                                 Model::kSeparator, Model::kUseAsyncSend})
        EXPECT_FALSE(model.Validate(item).enabled) << item;
}

} // namespace

TEST(QNBSerialPortButtonModel, NothingAttachedShowsNothingAndOffersNothing)
{
    const std::string noDevice =
        Format(LocalizedFormat("TooltipSerialPortButton"), LocalizedText("TooltipNoSerialDevice"), 4);
    Model empty(nullptr, 4);
    EXPECT_TRUE(empty.Refresh(0.1).empty());
    EXPECT_EQ(empty.Status(), QNBSerialImplementer::LineStatus{});
    EXPECT_EQ(empty.Tooltip(), noDevice);
    ExpectAllDisabled(empty);
    EXPECT_FALSE(empty.Toggle(Model::kForceCTS));

    ConnectionRef dummy(new QNBDummySerialImplementer({}, 4));
    Model model(dummy.get(), 4);
    EXPECT_TRUE(model.Refresh(0.1).empty());
    EXPECT_EQ(model.Tooltip(), noDevice);
    ExpectAllDisabled(model);
}

TEST(QNBSerialPortButtonModel, NamedPipesAlwaysSendAsynchronously)
{
    QNBDeviceOptions entry;
    entry["CfgSerialPortName"] = QNBSerialPipeFolder::FileURLForPath((quenby::test::TestTempDir() / "pipes").string());
    ConnectionRef pipes(QNBSerialImplementerFactory::CreateSerialImplementer({}, &entry, 2));
    Model model(pipes.get(), 2);
    const Model::MenuState async = model.Validate(Model::kUseAsyncSend);
    EXPECT_TRUE(async.checked);
    EXPECT_FALSE(async.enabled);
    EXPECT_TRUE(model.Validate(Model::kForceDSR).enabled);
    EXPECT_EQ(model.Tooltip(), Format(LocalizedFormat("TooltipSerialPortButton"), *pipes->GetDeviceName(), 2));
}

TEST(QNBSerialPortButtonModel, TheMenuChangesAHostPortAtOnceAndSaysWhatToStore)
{
    quenby::test::PseudoTerminal pty;
    quenby::test::ScopedExtraDevices extra(pty.path());
    ConnectionRef port(new QNBSerialPort(pty.name(), {}, 1));
    Model model(port.get(), 1);
    EXPECT_FALSE(model.Validate(Model::kForceCTS).checked);
    EXPECT_EQ(model.Toggle(Model::kForceCTS), Model::OptionChange("CfgSerialForceCTSOn", true));
    EXPECT_TRUE(port->GetForceCTS());
    EXPECT_TRUE(model.Validate(Model::kForceCTS).checked);
    EXPECT_EQ(model.Toggle(Model::kForceCTS), Model::OptionChange("CfgSerialForceCTSOn", false));
    EXPECT_EQ(model.Toggle(Model::kForceDCD), Model::OptionChange("CfgSerialForceDCDOn", true));
    EXPECT_EQ(model.Toggle(Model::kForceDSR), Model::OptionChange("CfgSerialForceDSROn", true));
    EXPECT_TRUE(port->GetForceDCD() && port->GetForceDSR());

    const Model::MenuState async = model.Validate(Model::kUseAsyncSend);
    EXPECT_TRUE(async.enabled && async.checked);
    EXPECT_EQ(model.Toggle(Model::kUseAsyncSend), Model::OptionChange("CfgSerialSyncSend", true));
    EXPECT_TRUE(port->GetSyncSend());
    EXPECT_FALSE(model.Validate(Model::kUseAsyncSend).checked);
    port->Close();
}

TEST(QNBSerialPortButtonModel, HoldsItsConnectionUntilReplacedAndRedrawsOnlyChanges)
{
    bool firstGone = false, secondGone = false;
    auto* first = new quenby::test::TestConnection("ttyWATCH1", {}, 5, &firstGone);
    Model model(first, 5);
    first->Release();
    EXPECT_FALSE(firstGone) << "the button keeps it";
    first->SetDTRAndRTS(true, false);
    EXPECT_EQ(model.Refresh(0.1), std::vector<int>{QNBSerialImplementer::kDTR});
    EXPECT_TRUE(model.Refresh(0.1).empty()) << "steady lines redraw nothing";
    EXPECT_EQ(model.Tooltip(), Format(LocalizedFormat("TooltipSerialPortButton"), "ttyWATCH1", 5));

    auto* second = new quenby::test::TestConnection("ttyWATCH1", {}, 5, &secondGone);
    model.SetConnection(second);
    second->Release();
    EXPECT_TRUE(firstGone);
    EXPECT_FALSE(secondGone);
    EXPECT_EQ(model.Refresh(0.1), std::vector<int>{QNBSerialImplementer::kDTR}) << "the new one's DTR is off";

    model.SetConnection(nullptr); // the machine goes
    EXPECT_TRUE(secondGone);
    EXPECT_TRUE(model.Refresh(0.1).empty());
}

TEST(QNBSerialPortButtonModelTiming, ASentByteLightsItsLampForOneOrTwoRefreshes)
{
    bool gone = false;
    auto* connection = new quenby::test::TestConnection("ttyWATCH1", {}, 5, &gone);
    Model model(connection, 5);
    connection->Release();
    connection->SendByte(0x41);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(model.Refresh(Model::kUpdateInterval), std::vector<int>{QNBSerialImplementer::kSendActivity});
    double lit = 0;
    for (int tick = 1; tick <= 5 && lit == 0; ++tick) {
        std::this_thread::sleep_until(start + tick * 100ms);
        if (!model.Refresh(Model::kUpdateInterval).empty())
            lit = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    EXPECT_GE(lit, 0.1);
    EXPECT_LE(lit, 0.21);
}
