// Finding serial devices: naming, the sysfs walk on a made-up tree, the devices a test
// injects, and udev and sysfs agreeing on the real machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "libs/serial/KXSerialDeviceList.h"
#include "libs/serial/KXSerialPort.h"
#include "tests/serial/PseudoTerminal.h"
#include "tests/support/Fixtures.h"

using namespace portwell;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> Names(const DeviceList& devices)
{
    std::vector<std::string> names;
    for (const auto& device : devices)
        names.push_back(KXSerialPort::nameFromDeviceProperties(device).value_or("<none>"));
    return names;
}

// Trailing digits become the suffix and the rest the base, so "ttyS10" gives "ttyS" and "10". The
// type follows the base even behind a folder prefix, as "by-id/ttyACM0" shows.
TEST(KXSerialDeviceList, KernelNamesSplitIntoBaseAndSuffix)
{
    const struct {
        const char* name;
        const char* base;
        const char* suffix; // nullptr: no suffix key at all
        const char* type;
    } cases[] = {
        {"ttyUSB0", "ttyUSB", "0", kKXSerialRS232TypeValue},
        {"ttyS10", "ttyS", "10", kKXSerialRS232TypeValue},
        {"ttyACM3", "ttyACM", "3", kKXSerialModemTypeValue},
        {"rfcomm", "rfcomm", nullptr, kKXSerialRS232TypeValue},
        {"pts/7", "pts/", "7", kKXSerialRS232TypeValue},
        {"by-id/ttyACM0", "by-id/ttyACM", "0", kKXSerialModemTypeValue},
        {"42", "42", nullptr, kKXSerialRS232TypeValue}, // a base name is never empty
    };
    for (const auto& c : cases) {
        const KXSerialDeviceProperties p = MakeDeviceProperties(c.name, "/dev/x");
        EXPECT_EQ(p.at(kKXSerialBaseNameKey), c.base) << c.name;
        // A name without a suffix must leave the key out altogether, not store an empty string,
        // hence the count instead of a lookup.
        if (c.suffix)
            EXPECT_EQ(p.at(kKXSerialSuffixKey), c.suffix) << c.name;
        else
            EXPECT_EQ(p.count(kKXSerialSuffixKey), 0u) << c.name;
        EXPECT_EQ(p.at(kKXSerialTypeKey), c.type) << c.name;
        EXPECT_EQ(p.at(kKXSerialCalloutDeviceKey), "/dev/x");
        // Joining base and suffix again must give back the exact input name.
        EXPECT_EQ(KXSerialPort::nameFromDeviceProperties(p), c.name);
    }
    // A suffix alone makes no name; the base is required.
    EXPECT_FALSE(KXSerialPort::nameFromDeviceProperties({{kKXSerialSuffixKey, "0"}}).has_value());
}

// A tty class folder as the kernel lays it out, reduced to what the walk reads.
void MakeTty(const fs::path& classDir, const std::string& name, bool device, const char* driver,
             const char* type)
{
    // A driver is linked only when there is a device, while the type file is independent of both.
    // Each name can be used once per class folder, because creating the same driver link again
    // would throw.
    const fs::path dir = classDir / name;
    fs::create_directories(dir);
    if (device) {
        fs::create_directories(dir / "device");
        if (driver) {
            // The drivers sit beside the class folder, not in it, so the walk doesn't meet them as
            // tty entries.
            const fs::path drivers = classDir.parent_path() / "drivers";
            fs::create_directories(drivers / driver);
            fs::create_directory_symlink(drivers / driver, dir / "device" / "driver");
        }
    }
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the walk reads it.
    if (type)
        std::ofstream(dir / "type") << type << "\n";
}

// A type of "0" drops ttyS1 although it has a device and a driver, whereas ttyUSB0 and ttyACM0
// stay without any type file. The entries are made in a different order from the one expected,
// which is by name.
TEST(KXSerialDeviceList, SysfsWalkKeepsRealPortsOnly)
{
    const fs::path classDir = quenby::test::TestTempDir() / "class-tty";
    MakeTty(classDir, "tty1", false, nullptr, nullptr);             // virtual terminal
    MakeTty(classDir, "ptmx", false, nullptr, nullptr);             // no parent device
    MakeTty(classDir, "ttyS0", true, "serial", "4");                // a 16550A
    MakeTty(classDir, "ttyS1", true, "serial8250", "0");            // an empty legacy slot
    MakeTty(classDir, "ttyUSB0", true, "ftdi_sio", nullptr);
    MakeTty(classDir, "ttyACM0", true, "cdc_acm", nullptr);

    DeviceList devices;
    // The second argument is only a prefix for the callout path: nothing creates /devroot, yet the
    // ports are still listed.
    ASSERT_TRUE(ListDevicesInSysfs(classDir.string(), "/devroot", devices));
    EXPECT_EQ(Names(devices), (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0"}));
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].at(kKXSerialTypeKey), kKXSerialModemTypeValue);
    EXPECT_EQ(devices[0].at("Driver"), "cdc_acm");
    EXPECT_EQ(devices[1].at(kKXSerialCalloutDeviceKey), "/devroot/ttyS0");
    EXPECT_EQ(devices[2].at(kKXSerialTypeKey), kKXSerialRS232TypeValue);
}

TEST(KXSerialDeviceList, UnreadableSysfsIsAFailureAndLogged)
{
    DeviceList devices;
    // Capturing has to start before the call, since the log line is written to stderr during it.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(ListDevicesInSysfs((quenby::test::TestTempDir() / "absent").string(), "/dev", devices));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Portwell: IOServiceGetMatchingServices returned " + std::to_string(ENOENT)),
              std::string::npos)
        << log;
}

TEST(KXSerialDeviceList, InjectedDevicesAreCharacterDevicesNotYetListed)
{
    quenby::test::PseudoTerminal pty;
    const fs::path plainFile = quenby::test::TestTempDir() / "ttyFAKE0";
    std::ofstream(plainFile) << "not a device";
    const fs::path link = quenby::test::TestTempDir() / "ttyACM9";
    fs::create_symlink(pty.path(), link);

    DeviceList devices{MakeDeviceProperties("ttyS0", "/dev/ttyS0")};
    // Entry by entry: two empty ones are skipped, /dev/ttyS0 is already listed, the pty is added,
    // the plain file is no character device, the next path doesn't exist, the link is added, and
    // the repeated pty is dropped.
    const std::string list = "::/dev/ttyS0:" + pty.path() + ":" + plainFile.string() +
                             ":/no/such/device:" + link.string() + ":" + pty.path();
    AppendExtraDevices(list.c_str(), devices);
    EXPECT_EQ(Names(devices), (std::vector<std::string>{"ttyS0", pty.name(), "ttyACM9"}));
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[1].at(kKXSerialCalloutDeviceKey), pty.path());
    // The link leads to the pty already listed but counts as a device of its own, because it keeps
    // its own path. Its name and modem type also come from the link, not the target.
    EXPECT_EQ(devices[2].at(kKXSerialCalloutDeviceKey), link.string());
    EXPECT_EQ(devices[2].at(kKXSerialTypeKey), kKXSerialModemTypeValue);

    // A null list adds nothing and leaves the existing entries alone.
    AppendExtraDevices(nullptr, devices);
    EXPECT_EQ(devices.size(), 3u);
}

TEST(KXSerialDeviceList, UdevAndSysfsFindTheSameDevices)
{
    DeviceList byUdev;
    // Only a missing udev context skips the test; after any other status the results are compared.
    if (ListDevicesWithUdev(byUdev) == ScanStatus::NoUdev)
        GTEST_SKIP() << "no udev context on this machine";
    DeviceList bySysfs;
    ASSERT_TRUE(ListDevicesInSysfs("/sys/class/tty", "/dev", bySysfs));
    std::vector<std::string> udevNames = Names(byUdev);
    std::vector<std::string> sysfsNames = Names(bySysfs);
    // Only the udev names are sorted here, so the comparison also requires the sysfs walk to
    // return its names in plain string order, with ttyS10 before ttyS2.
    std::sort(udevNames.begin(), udevNames.end());
    EXPECT_EQ(udevNames, sysfsNames);
    for (const auto& device : byUdev) {
        const std::string name = KXSerialPort::nameFromDeviceProperties(device).value();
        // A digit right after "tty" marks a virtual terminal: tty1 has '1' at index 3, ttyS0 has
        // 'S'. The cast is needed because isdigit is undefined for negative char values.
        const bool virtualTerminal = name.size() > 3 && std::isdigit(static_cast<unsigned char>(name[3]));
        EXPECT_TRUE(name.rfind("tty", 0) == 0 && !virtualTerminal) << name << " is no serial port";
    }
}

} // namespace
