// Enumeration through the manager and the portwell-ls tool, with pseudo-terminals
// offered as devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "libs/serial/KXSerialPortManager.h"
#include "tests/serial/PseudoTerminal.h"

namespace {

using quenby::test::PseudoTerminal;
using quenby::test::ScopedExtraDevices;

std::vector<std::string> NamesOf(int type)
{
    auto names = KXSerialPortManager::sharedKXSerialPortManager().getDeviceNamesForSerialType(type);
    EXPECT_TRUE(names.has_value());
    return names.value_or(std::vector<std::string>{});
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(KXSerialPortManager, InjectedPseudoTerminalsAreListedAsRS232Ports)
{
    PseudoTerminal first, second;
    ScopedExtraDevices extra(first.path() + ":" + second.path());

    const std::vector<std::string> all = NamesOf(cKXSerialAnyType);
    ASSERT_GE(all.size(), 2u);
    // Injected devices follow the real ones, in the order given.
    EXPECT_EQ(all[all.size() - 2], first.name());
    EXPECT_EQ(all[all.size() - 1], second.name());
    const std::vector<std::string> rs232 = NamesOf(cKXSerialRS232Type);
    EXPECT_TRUE(Contains(rs232, first.name()) && Contains(rs232, second.name()));
    const std::vector<std::string> modems = NamesOf(cKXSerialModemType);
    EXPECT_FALSE(Contains(modems, first.name()) || Contains(modems, second.name()));
    EXPECT_EQ(all.size(), rs232.size() + modems.size());

    auto& manager = KXSerialPortManager::sharedKXSerialPortManager();
    auto properties = manager.getPropertiesForDeviceWithName(second.name());
    ASSERT_TRUE(properties.has_value());
    EXPECT_EQ(properties->at(kKXSerialCalloutDeviceKey), second.path());
    // Names match exactly.
    std::string upper = second.name();
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    EXPECT_FALSE(manager.getPropertiesForDeviceWithName(upper).has_value());
    EXPECT_FALSE(manager.getPropertiesForDeviceWithName(second.name() + "0").has_value());
}

TEST(KXSerialPortManager, ReportAllLogsEveryDevice)
{
    PseudoTerminal pty;
    ScopedExtraDevices extra(pty.path());
    testing::internal::CaptureStderr();
    KXSerialPortManager::sharedKXSerialPortManager().reportAll();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("IOCalloutDevice = \"" + pty.path() + "\""), std::string::npos) << log;
}

std::string RunTool(const std::string& command, int* status)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return {};
    std::string output;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    *status = ::pclose(pipe);
    return output;
}

TEST(KXSerialPortManager, PortwellLsListsInjectedPseudoTerminals)
{
    PseudoTerminal first, second;
    int status = -1;
    const std::string output = RunTool("PORTWELL_EXTRA_DEVICES='" + first.path() + ":" + second.path() +
                                           "' " PORTWELL_LS_PATH,
                                       &status);
    EXPECT_EQ(status, 0);
    const std::string expected = first.name() + "\t" + first.path() + "\trs232\n" + second.name() + "\t" +
                                 second.path() + "\trs232\n";
    ASSERT_GE(output.size(), expected.size()) << output;
    EXPECT_EQ(output.substr(output.size() - expected.size()), expected) << output;

    RunTool(PORTWELL_LS_PATH " --bogus 2>/dev/null", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
}

} // namespace
