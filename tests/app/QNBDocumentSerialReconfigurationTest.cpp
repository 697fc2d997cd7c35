// The serial connections of a running machine follow a configuration changed in place: a
// connection whose port stays keeps running with the new line options, one whose port
// changed is replaced, one whose card went is closed; every reference is let go (the
// sanitizers' leak check sees any that is not).
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/configuration/QNBConfiguration.h"
#include "app/printers/QNBSerialImplementer.h"
#include "cards/AIICardType.h"
#include "cards/IAIISerialPort.h"
#include "core/AIIComputer.h"
#include "platform/NotificationCenter.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/Fixtures.h"

using quenby::test::DocumentTestKit;
using quenby::test::MachineWithDrives;

namespace fs = std::filesystem;

namespace {

// A folder of named pipes as the configuration names it.
std::string PipesURL(const std::string& name)
{
    return "file://" + (quenby::test::TestTempDir() / ("pipes-" + name)).string() + "/";
}

void GiveSerialCard(QNBConfiguration& configuration, int slot, const std::string& port)
{
    configuration.SetSlotContents(slot, AIICardSuperSerial);
    QNBSlotDeviceConfig serial;
    serial.SetDeviceType(QNBDeviceSerial);
    configuration.SetSlotDevice(slot, 0, serial);
    if (!port.empty())
        configuration.SlotDevice(slot, 0).SetOption("CfgSerialPortName", KXPlistValue(port));
}

// The connection the machine's card holds, with the reference the query added let go (the
// configuration keeps one while the card's connection is the configured one).
IAIISerialPort* CardConnection(QNBDocument& document, int slot)
{
    IAIISerialPort* port = document.computer()->GetSlotSerialPort(slot);
    if (port)
        port->Release();
    return port;
}

IAIIDevice* Configured(QNBDocument& document, int slot)
{
    return document.configuration()->SlotDevice(slot, 0).GetImplementer();
}

std::string PortName(IAIIDevice* device)
{
    auto* serial = dynamic_cast<QNBSerialImplementer*>(device);
    return serial ? serial->GetDeviceName().value_or("") : "(none)";
}

} // namespace

TEST(QNBDocumentSerialReconfiguration, ConnectionsFollowTheirPortsAndEveryReferenceIsLetGo)
{
    const std::string pipesA = PipesURL("a");
    const std::string pipesB = PipesURL("b");
    const std::string pipesC = PipesURL("c");
    struct Case {
        const char* name;
        std::function<void(QNBConfiguration&)> change;
        bool slot2Kept;          // the same connection runs on in slot 2
        std::string slot2Port;   // the port of slot 2's connection afterwards ("(none)": none)
        bool slot2OnTheCard;     // the card of slot 2 holds the configured connection
        int replacements;        // new connections set up
    };
    const Case cases[] = {
        {"same port, other line options",
         [](QNBConfiguration& c) { c.SlotDevice(2, 0).SetOption("CfgSerialForceCTSOn", KXPlistValue(true)); }, true,
         pipesA, true, 0},
        {"another port in the same slot",
         [&](QNBConfiguration& c) { c.SlotDevice(2, 0).SetOption("CfgSerialPortName", KXPlistValue(pipesB)); }, false,
         pipesB, true, 1},
        {"the other slot's port", [&](QNBConfiguration& c) { GiveSerialCard(c, 3, pipesB); }, true, pipesA, true, 1},
        {"another card in the slot",
         [](QNBConfiguration& c) {
             c.SetSlotContents(2, AIICardGrapplerPlus);
             c.SetSlotDevice(2, 0, QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter));
         },
         false, "(none)", false, 0},
        {"the slot emptied",
         [](QNBConfiguration& c) {
             c.SetSlotContents(2, AIICardEmpty);
             c.SetSlotDevice(2, 0, QNBSlotDeviceConfig());
         },
         false, "(none)", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentTestKit kit;
        QNBConfiguration configuration = MachineWithDrives({});
        GiveSerialCard(configuration, 2, pipesA);
        GiveSerialCard(configuration, 3, pipesC);
        std::shared_ptr<QNBDocument> document = QNBDocument::Create();
        document->setConfiguration(std::make_unique<QNBConfiguration>(configuration));
        kit.Show(document);
        ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        IAIIDevice* slot2 = Configured(*document, 2);
        IAIIDevice* slot3 = Configured(*document, 3);
        ASSERT_EQ(PortName(slot2), pipesA);
        ASSERT_EQ(CardConnection(*document, 2), slot2);
        ASSERT_EQ(CardConnection(*document, 3), slot3);
        int replacements = 0;
        const uint64_t token = NotificationCenter::Default().AddObserver(
            kQNBSerialPortReplacedNotification, nullptr, [&replacements](const Notification&) { ++replacements; });

        QNBConfiguration changed = *document->configuration();
        c.change(changed);
        document->newConfiguration(changed, false);
        NotificationCenter::Default().RemoveObserver(token);

        EXPECT_EQ(replacements, c.replacements);
        IAIIDevice* after = Configured(*document, 2);
        EXPECT_EQ(after == slot2, c.slot2Kept);
        EXPECT_EQ(PortName(after), c.slot2Port);
        if (c.slot2OnTheCard) {
            EXPECT_EQ(CardConnection(*document, 2), after);
        } else {
            EXPECT_EQ(CardConnection(*document, 2), nullptr) << "the card let go of its connection";
        }
        if (c.slot2Kept) {
            EXPECT_EQ(dynamic_cast<QNBSerialImplementer*>(after)->GetForceCTS(),
                      changed.SlotDevice(2, 0).GetOption("CfgSerialForceCTSOn").has_value());
        }
        // Slot 3 kept its card: a connection of its own, the one its card holds.
        IAIIDevice* third = Configured(*document, 3);
        EXPECT_EQ(CardConnection(*document, 3), third);
        EXPECT_EQ(PortName(third), std::string(c.name) == "the other slot's port" ? pipesB : pipesC);
        EXPECT_TRUE(kit.alerts.Alerts().empty());
    }
}
