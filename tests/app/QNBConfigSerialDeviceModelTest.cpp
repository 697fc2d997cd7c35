// What the serial-device editor lists, proposes, enables and writes for one slot.
#include "app/printers/QNBConfigSerialDeviceModel.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/LocalizedStrings.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedVariable.h"

namespace {

std::vector<std::string> Titles(const QNBConfigSerialDeviceModel& model)
{
    std::vector<std::string> titles;
    for (const auto& item : model.Items())
        titles.push_back(item.separator ? "--" : item.enabled ? item.title : "(" + item.title + ")");
    return titles;
}

QNBConfigSerialDeviceModel::InUse HeldOpen(std::set<std::string> names)
{
    return [names](const std::string& name) { return names.count(name) != 0; };
}

} // namespace

TEST(QNBConfigSerialDeviceModel, DevicesInUseElsewhereAreListedButDisabled)
{
    QNBDeviceOptions options;
    options["CfgSerialPortName"] = "ttyACM0";
    QNBConfigSerialDeviceModel model(options, "Doc", 2);
    model.FillDevices({"ttyS0", "ttyUSB0"}, {"ttyACM0"}, HeldOpen({"ttyUSB0", "ttyACM0"}));
    const std::string pipes = LocalizedText("UnixFilesSerialPortMenuItemTitle");
    EXPECT_EQ(Titles(model), (std::vector<std::string>{"ttyS0", "(ttyUSB0)", "--", "ttyACM0", "--", pipes}));
    EXPECT_EQ(model.SelectedTitle(), "ttyACM0") << "this slot's own device";

    // A disabled item or a separator cannot be chosen.
    model.Select(1);
    model.Select(2);
    EXPECT_EQ(model.SelectedTitle(), "ttyACM0");

    // Refilling keeps the choice while it can still be had.
    model.Select(0);
    model.FillDevices({"ttyS0"}, {}, {});
    EXPECT_EQ(model.SelectedTitle(), "ttyS0");
    model.FillDevices({"ttyS0"}, {}, HeldOpen({"ttyS0"}));
    EXPECT_FALSE(model.Selected());

    QNBConfigSerialDeviceModel bare(QNBDeviceOptions(), "Doc", 2);
    bare.FillDevices({}, {}, {});
    EXPECT_EQ(Titles(bare), std::vector<std::string>{pipes}) << "no separator before the pipes alone";
    bare.FillDevices({}, {"ttyACM1"}, {});
    EXPECT_EQ(Titles(bare), (std::vector<std::string>{"ttyACM1", "--", pipes}));
}

TEST(QNBConfigSerialDeviceModel, TheProposedFolderIsPrivateToTheUserAndNamedAfterTheDocument)
{
    {
        quenby::test::ScopedVariable runtime("XDG_RUNTIME_DIR", "/run/user/1000/");
        QNBConfigSerialDeviceModel model(QNBDeviceOptions(), "My Old Disk/2", 3);
        EXPECT_EQ(model.path, "/run/user/1000/Quenby/My-Old-Disk-2-slot3/");
    }
    quenby::test::ScopedVariable runtime("XDG_RUNTIME_DIR", nullptr);
    quenby::test::ScopedVariable temporary("TMPDIR", quenby::test::TestTempDir().c_str());
    QNBConfigSerialDeviceModel model(QNBDeviceOptions(), "Untitled 2", 1);
    EXPECT_EQ(model.path, quenby::test::TestTempDir().string() + "/QNB-Untitled-2-slot1/");
}

TEST(QNBConfigSerialDeviceModel, LoadsTheEntry)
{
    QNBDeviceOptions options;
    options["CfgSerialPortName"] = "file:///home/me/serial%20pipes/";
    options["CfgSerialForceDCDOn"] = true;
    options["CfgSerialSyncSend"] = true;
    QNBConfigSerialDeviceModel model(options, "Doc", 2);
    EXPECT_EQ(model.path, "/home/me/serial pipes/");
    EXPECT_TRUE(model.forceDCD);
    EXPECT_FALSE(model.forceCTS || model.forceDSR);
    EXPECT_FALSE(model.asyncSend);
    model.FillDevices({"ttyS0"}, {}, {});
    EXPECT_TRUE(model.NamedPipesSelected());

    QNBConfigSerialDeviceModel none(QNBDeviceOptions(), "Doc", 2);
    EXPECT_TRUE(none.asyncSend) << "asynchronous unless the entry says otherwise";
}

TEST(QNBConfigSerialDeviceModel, EnablingFollowsTheChoice)
{
    QNBConfigSerialDeviceModel model(QNBDeviceOptions(), "Doc", 2);
    model.asyncSend = false;
    model.FillDevices({"ttyS0"}, {}, {});
    QNBConfigSerialDeviceModel::Enabling enabling = model.Enable();
    EXPECT_FALSE(enabling.forceLines || enabling.pathVisible || enabling.asyncSend) << "nothing chosen";

    model.Select(0);
    enabling = model.Enable();
    EXPECT_TRUE(enabling.forceLines && enabling.asyncSend);
    EXPECT_FALSE(enabling.pathVisible);
    EXPECT_FALSE(model.asyncSend);

    model.Select(2);
    ASSERT_TRUE(model.NamedPipesSelected());
    enabling = model.Enable();
    EXPECT_TRUE(enabling.forceLines && enabling.pathVisible);
    EXPECT_FALSE(enabling.asyncSend);
    EXPECT_TRUE(model.asyncSend) << "the pipes always send asynchronously";
}

TEST(QNBConfigSerialDeviceModel, CommitWritesExactlyTheSerialOptions)
{
    const struct {
        bool marked;
        bool pipes;
    } cases[] = {{false, true}, {true, true}, {true, false}};
    for (const auto& c : cases) {
        QNBDeviceOptions options;
        options["CfgSerialPortName"] = "ttyS0";
        options["SomethingElse"] = "dropped";
        if (c.marked)
            options["QNBConfSavedAsModernSerialPort"] = true;
        QNBConfigSerialDeviceModel model(options, "Doc", 2);
        model.FillDevices({"ttyS0"}, {}, {});
        if (c.pipes)
            model.Select(2);
        model.path = "/tmp/two words/";
        model.forceCTS = true;
        model.asyncSend = false;
        model.Enable();
        options = model.Commit();

        QNBDeviceOptions expected;
        expected["CfgSerialPortName"] = std::string(c.pipes ? "file:///tmp/two%20words/" : "ttyS0");
        expected["CfgSerialForceCTSOn"] = true;
        expected["CfgSerialForceDCDOn"] = false;
        expected["CfgSerialForceDSROn"] = false;
        expected["CfgSerialSyncSend"] = !c.pipes;
        if (c.marked)
            expected["QNBConfSavedAsModernSerialPort"] = true;
        EXPECT_TRUE(options == expected) << c.marked << c.pipes;
    }
}
