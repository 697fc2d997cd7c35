/*
 * Checks how a configuration is turned into the outline tree of the sheet and how edits add up to
 * a restart warning. The tests of the tree set up a QNBConfiguration, build the tree from it and
 * walk down by fixed positions: below the root, child 0 holds the slots, 1 the built-in
 * connections and 2 the components. Small helpers read the text and the editor name of an item.
 * Further tests put an outline view's questions to a data source object, change a single item in
 * place, and drive the restart counter together with the rule that yields its steps.
 */
#include "app/config/QNBConfigDataSource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/config/QNBConfigRestartCounter.h"
#include "app/configuration/QNBConfiguration.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"

// The configuration sheet's tree, without widgets.

namespace {

// The text is the place and the item's name joined by a colon, or whichever of the two exists.
// Going through the column lookup tests what the outline displays and not the raw fields.
std::string ConfigDataSourceShown(const QNBConfigurableItem* item)
{
    return QNBConfigDataSource::objectValueForTableColumn("ItemNames", item);
}

// A slot's number is also its index below the slots header. The header must exist, since a missing
// child comes back as a null pointer and is dereferenced here.
QNBConfigurableItem* SlotItem(const QNBConfigurableItem& root, int slot)
{
    return root.subItemAtIndex(0)->subItemAtIndex(slot);
}

// An item without an editor gives a text that matches no editor name, so a comparison fails with a
// readable message where reading the empty optional would not.
std::string Editor(const QNBConfigurableItem* item) { return item->mUserInterface.value_or("(none)"); }

} // namespace

// Runs over the three machine types to show that the outer shape of the tree does not depend on
// the model. Where models do differ, at the video output and slot 0, the separate tests below take
// over.
TEST(QNBConfigDataSource, TheMachineHasSlotsBuiltInConnectionsAndSevenComponents)
{
    for (int type = 0; type < 3; ++type) {
        const QNBConfiguration configuration(type);
        const auto root = QNBConfigDataSource::buildTreeForConfiguration(configuration);
        EXPECT_EQ(ConfigDataSourceShown(root.get()), LocalizedText(Format("CfgMachine%d", type)));
        EXPECT_EQ(Editor(root.get()), "QNBConfigComputer");
        // The count is asserted, because the loop and the checks after it dereference children by
        // index.
        ASSERT_EQ(root->subItemCount(), 3);
        const char* headers[] = {"CfgSlotConnections", "CfgBuiltInConnections", "CfgComponents"};
        for (int index = 0; index < 3; ++index) {
            EXPECT_EQ(ConfigDataSourceShown(root->subItemAtIndex(index)), LocalizedText(headers[index]));
            EXPECT_FALSE(root->subItemAtIndex(index)->mUserInterface) << "headers have no editor";
        }
        // Slots 0 to 7 are listed whether or not they hold a card.
        EXPECT_EQ(root->subItemAtIndex(0)->subItemCount(), 8);

        const QNBConfigurableItem* builtIn = root->subItemAtIndex(1);
        ASSERT_EQ(builtIn->subItemCount(), 3);
        // Just the place is compared, as the rest of the text differs between the IIe and the
        // other two models.
        EXPECT_EQ(builtIn->subItemAtIndex(0)->mConnectionName, LocalizedText("CfgVideoOut"));
        // A fresh configuration has a recorder attached, so the device name follows the place. The
        // game connector below shows its place alone.
        EXPECT_EQ(ConfigDataSourceShown(builtIn->subItemAtIndex(1)), LocalizedText("CfgCassetteInterface") + ": " + LocalizedText("CfgDevType03"));
        EXPECT_EQ(Editor(builtIn->subItemAtIndex(1)), "QNBConfigCassetteController");
        EXPECT_EQ(ConfigDataSourceShown(builtIn->subItemAtIndex(2)), LocalizedText("CfgGameConnector"));
        EXPECT_EQ(Editor(builtIn->subItemAtIndex(2)), "QNBConfigGamecontController");

        const QNBConfigurableItem* components = root->subItemAtIndex(2);
        // The order matters: it is the order of the rows in the outline, and each pair ties a row
        // to the editor opened for it.
        const std::pair<const char*, const char*> expected[] = {
            {"CfgProcessor", "QNBConfigCPUController"},     {"CfgRAMMemory", "QNBConfigRAMController"},
            {"CfgROMMemory", "QNBConfigROMController"},     {"CfgSpeaker", "QNBConfigSpeakerController"},
            {"CfgKeyboard", "QNBConfigKeyboardController"}, {"CfgCharGen", "QNBConfigCharGenController"},
            {"CfgNoSlotClock", "QNBConfigNoSlotClockController"},
        };
        ASSERT_EQ(components->subItemCount(), 7);
        for (int index = 0; index < 7; ++index) {
            EXPECT_EQ(ConfigDataSourceShown(components->subItemAtIndex(index)), LocalizedText(expected[index].first));
            // Components have no place name, which is why their text is the bare item name without
            // a colon.
            EXPECT_FALSE(components->subItemAtIndex(index)->mConnectionName);
            EXPECT_EQ(Editor(components->subItemAtIndex(index)), expected[index].second);
        }
    }
}

// The item at index 0 draws on two different settings. On type 2 it shows the auxiliary card under
// the auxiliary slot's name; on the other types it shows the contents of slot 0 as an ordinary
// numbered slot.
TEST(QNBConfigDataSource, SlotZeroIsTheAuxiliarySlotOnlyOnTheIIe)
{
    struct Case {
        const char* what;
        int type;
        int slot0Card;
        std::string place;
        std::string shown;
    };
    const Case cases[] = {
        {"IIe, RamWorks-type card", 2, AIICardRamWorks, LocalizedText("CfgAuxSlot"),
         LocalizedText("CfgAuxSlot") + ": " + LocalizedText("CfgCardType06")},
        {"IIe, empty", 2, AIICardEmpty, LocalizedText("CfgAuxSlot"), LocalizedText("CfgAuxSlot") + ": " + LocalizedText("CfgEmpty")},
        {"II Plus, language card", 1, AIICardLanguage, Format(LocalizedFormat("CfgSlot"), 0),
         Format(LocalizedFormat("CfgSlot"), 0) + ": " + LocalizedText("CfgCardType03")},
        {"Apple II, empty", 0, AIICardEmpty, Format(LocalizedFormat("CfgSlot"), 0),
         Format(LocalizedFormat("CfgSlot"), 0) + ": " + LocalizedText("CfgEmpty")},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(c.type);
        // The card has to be stored through the setter that belongs to the model, since the tree
        // reads a different setting for type 2.
        if (c.type == 2)
            configuration.SetAuxSlotContents(c.slot0Card);
        else
            configuration.SetSlotContents(0, c.slot0Card);
        const auto root = QNBConfigDataSource::buildTreeForConfiguration(configuration);
        const QNBConfigurableItem* slot0 = SlotItem(*root, 0);
        EXPECT_EQ(slot0->mConnectionName, c.place) << c.what;
        EXPECT_EQ(ConfigDataSourceShown(slot0), c.shown) << c.what;
        // An empty slot still has an item, marked as a dummy, with the slot number and editor
        // intact so that a card can be put in.
        EXPECT_EQ(slot0->mDummy, c.slot0Card == AIICardEmpty) << c.what;
        EXPECT_EQ(slot0->mSlotNo, 0) << c.what;
        EXPECT_EQ(Editor(slot0), "QNBConfigSlotController") << c.what;
    }
    // The auxiliary slot's card is the auxiliary card, not slot 0's ordinary contents.
    QNBConfiguration iie(2);
    iie.SetSlotContents(0, AIICardLanguage);
    // A language card sits in ordinary slot 0 while the auxiliary slot is empty. If the tree read
    // the wrong setting, the item would show the card and not be a dummy.
    iie.SetAuxSlotContents(AIICardEmpty);
    // The tree is a temporary that lives until the end of the statement, so the item may be read
    // here but not kept.
    EXPECT_TRUE(SlotItem(*QNBConfigDataSource::buildTreeForConfiguration(iie), 0)->mDummy);
}

// Each case plugs one card, attaches devices to it and lists the children expected below the
// card's item, in order.
TEST(QNBConfigDataSource, WhatHangsUnderACard)
{
    // The slot and connection tell an editor which part of the configuration it changes. A slot of
    // -1 marks a child that is a function of the card and not a device on one of its connections.
    struct Child {
        std::string shown;
        std::string editor;
        bool dummy;
        int slot;
        int connection;
    };
    struct Case {
        const char* what;
        int type;
        int slot;
        int card;
        std::vector<std::pair<int, int>> devices; // connection, device type
        std::optional<std::string> port;          // the serial device's "CfgSerialPortName"
        std::vector<Child> children;
    };
    // Connections are numbered from 0 in the configuration but from 1 in the names shown, so
    // connection 0 appears with the number 1.
    const std::string connection1 = Format(LocalizedFormat("CfgDevConn"), 1);
    const std::string connection2 = Format(LocalizedFormat("CfgDevConn"), 2);
    // Cards with two connections name the place of each child, while those with a single one show
    // just the device. An unoccupied connection is a dummy, but a serial device without a port is
    // not: the device exists and merely has nothing chosen, and an empty port name counts the same
    // as none. The port name with %d and %@ must appear unchanged, so it may not be used as a
    // format string.
    const Case cases[] = {
        {"Disk II with one drive", 1, 6, AIICardDiskII, {{0, QNBDeviceDiskII}, {1, QNBDeviceNone}}, std::nullopt,
         {{connection1 + ": " + LocalizedText("CfgDevType02"), "QNBConfigDeviceController", false, 6, 0},
          {connection2 + ": " + LocalizedText("CfgEmpty"), "QNBConfigDeviceController", true, 6, 1}}},
        {"hard-disk card with two volumes", 2, 7, AIICardProdosBlockDev,
         {{0, QNBDeviceHardDisk}, {1, QNBDeviceHardDisk}}, std::nullopt,
         {{connection1 + ": " + LocalizedText("CfgDevType04"), "QNBConfigDeviceController", false, 7, 0},
          {connection2 + ": " + LocalizedText("CfgDevType04"), "QNBConfigDeviceController", false, 7, 1}}},
        {"Grappler+ with a printer: no place name", 1, 1, AIICardGrapplerPlus, {{0, QNBDeviceEpsonFX80}},
         std::nullopt, {{LocalizedText("CfgDevType05"), "QNBConfigDeviceController", false, 1, 0}}},
        {"serial printer card without printer", 2, 2, AIICardSerialPrinter, {{0, QNBDeviceNone}}, std::nullopt,
         {{LocalizedText("CfgEmpty"), "QNBConfigDeviceController", true, 2, 0}}},
        {"Super Serial Card without port", 2, 2, AIICardSuperSerial, {{0, QNBDeviceSerial}}, std::nullopt,
         {{LocalizedText("CfgNoSerialDevice"), "QNBConfigSerialDeviceController", false, 2, 0}}},
        {"Super Serial Card with an empty port name", 2, 2, AIICardSuperSerial, {{0, QNBDeviceSerial}}, "",
         {{LocalizedText("CfgNoSerialDevice"), "QNBConfigSerialDeviceController", false, 2, 0}}},
        {"Super Serial Card with a port", 2, 2, AIICardSuperSerial, {{0, QNBDeviceSerial}}, "ttyUSB0 %d %@",
         {{"ttyUSB0 %d %@", "QNBConfigSerialDeviceController", false, 2, 0}}},
        {"80-column card: the video switch", 1, 3, AIICard80Column, {}, std::nullopt,
         {{LocalizedText("CfgVideoSwitch"), "QNBConfigSoftSwitchController", false, -1, 0}}},
        {"Z80 card: its clock", 1, 4, AIICardZ80, {}, std::nullopt,
         {{Format(LocalizedFormat("CfgZ80Processor"), 2), "QNBConfigZ80Controller", false, -1, 0}}},
        {"mouse card: nothing", 2, 4, AIICardMouse, {}, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(c.type);
        configuration.SetSlotContents(c.slot, c.card);
        // Connections are filled in the configuration by number, and the card is plugged
        // beforehand. Cases with an empty list, such as the 80-column card, skip this loop.
        for (auto [connection, device] : c.devices) {
            QNBSlotDeviceConfig entry;
            entry.SetDeviceType(device);
            configuration.SetSlotDevice(c.slot, connection, entry);
        }
        // This has to come after the loop, because SetSlotDevice stores a whole entry and would
        // replace one that already had the option.
        if (c.port)
            configuration.SlotDevice(c.slot, 0).SetOption("CfgSerialPortName", *c.port);
        const auto root = QNBConfigDataSource::buildTreeForConfiguration(configuration);
        const QNBConfigurableItem* card = SlotItem(*root, c.slot);
        // The card number is padded to two digits in the string key, so card 3 is looked up as
        // CfgCardType03.
        EXPECT_EQ(ConfigDataSourceShown(card), Format(LocalizedFormat("CfgSlot"), c.slot) + ": " +
                                   LocalizedText(Format("CfgCardType%02d", c.card)))
            << c.what;
        // Asserting the count guards the indexed access below and, for the mouse card with no
        // expected children, is the whole check on what hangs below it.
        ASSERT_EQ(card->subItemCount(), int(c.children.size())) << c.what;
        for (size_t index = 0; index < c.children.size(); ++index) {
            const QNBConfigurableItem* child = card->subItemAtIndex(int(index));
            const Child& expected = c.children[index];
            EXPECT_EQ(ConfigDataSourceShown(child), expected.shown) << c.what << ", child " << index;
            EXPECT_EQ(Editor(child), expected.editor) << c.what << ", child " << index;
            EXPECT_EQ(child->mDummy, expected.dummy) << c.what << ", child " << index;
            EXPECT_EQ(child->mSlotNo, expected.slot) << c.what << ", child " << index;
            EXPECT_EQ(child->mConnection, expected.connection) << c.what << ", child " << index;
        }
    }
}

// On types 0 and 1 the monitor hangs below a video switch; on type 2 it takes the place of the
// switch and has no children. Code that looks for the monitor at a fixed depth would fail on one
// of the two shapes.
TEST(QNBConfigDataSource, VideoOutputPerModel)
{
    for (int type = 0; type < 3; ++type) {
        const QNBConfiguration configuration(type);
        const auto root = QNBConfigDataSource::buildTreeForConfiguration(configuration);
        const QNBConfigurableItem* video = root->subItemAtIndex(1)->subItemAtIndex(0);
        if (type == 2) {
            EXPECT_EQ(ConfigDataSourceShown(video), LocalizedText("CfgVideoOut") + ": " + LocalizedText("CfgMonitor"));
            EXPECT_EQ(Editor(video), "QNBConfigMonitorController");
            EXPECT_EQ(video->subItemCount(), 0);
        } else {
            EXPECT_EQ(ConfigDataSourceShown(video), LocalizedText("CfgVideoOut") + ": " + LocalizedText("CfgVideoSwitch")) << type;
            EXPECT_EQ(Editor(video), "QNBConfigSoftSwitchController") << type;
            // The child is read next, so its existence is asserted first.
            ASSERT_EQ(video->subItemCount(), 1) << type;
            EXPECT_EQ(ConfigDataSourceShown(video->subItemAtIndex(0)), LocalizedText("CfgMonitor")) << type;
            EXPECT_EQ(Editor(video->subItemAtIndex(0)), "QNBConfigMonitorController") << type;
        }
    }
}

// Covers the interface without a recorder. The item turns into a dummy but keeps its cassette
// editor, through which a recorder can be attached again.
TEST(QNBConfigDataSource, CassetteInterfaceWithAndWithoutRecorder)
{
    QNBConfiguration configuration(1);
    // A default-made entry overwrites the recorder that a fresh configuration comes with.
    configuration.SetFixedDevice(0, QNBFixedDeviceConfig());
    const auto root = QNBConfigDataSource::buildTreeForConfiguration(configuration);
    const QNBConfigurableItem* cassette = root->subItemAtIndex(1)->subItemAtIndex(1);
    EXPECT_TRUE(cassette->mDummy);
    EXPECT_EQ(ConfigDataSourceShown(cassette), LocalizedText("CfgCassetteInterface") + ": " + LocalizedText("CfgEmpty"));
    EXPECT_EQ(Editor(cassette), "QNBConfigCassetteController");
}

// The item names two sizes: the card's own memory and the total with the machine's 64 KB. Three
// banks of 64 KB make 192, and 192 plus 64 makes 256.
TEST(QNBConfigDataSource, RamWorksItemShowsCardAndTotalMemory)
{
    QNBConfiguration configuration(2);
    configuration.SetAuxSlotContents(AIICardRamWorks);
    configuration.SetRamWorksBanks(3);
    const auto root = QNBConfigDataSource::buildTreeForConfiguration(configuration);
    const QNBConfigurableItem* memory = SlotItem(*root, 0)->subItemAtIndex(0);
    // A missing child would come back as a null pointer, so this is checked before the item is
    // used.
    ASSERT_TRUE(memory);
    EXPECT_EQ(ConfigDataSourceShown(memory), Format(LocalizedFormat("CfgRamWorksCapacity"), 192, 256));
    EXPECT_EQ(Editor(memory), "QNBConfigRamWorksController");
}

// A place name exists where a card has several connections to tell apart. Cards with one
// connection, cards with none and the empty slot give no value, which is how the tree comes to
// show their devices without a prefix.
TEST(QNBConfigDataSource, ConnectionPlaceNames)
{
    struct Case {
        int card;
        int connection;
        std::optional<std::string> expected;
    };
    // Connection 2 of the Disk II card lies just past its two connections, 0 and 1, and must give
    // no value instead of a third name.
    const Case cases[] = {
        {AIICardDiskII, 0, Format(LocalizedFormat("CfgDevConn"), 1)},
        {AIICardDiskII, 1, Format(LocalizedFormat("CfgDevConn"), 2)},
        {AIICardDiskII, 2, std::nullopt},
        {AIICardProdosBlockDev, 1, Format(LocalizedFormat("CfgDevConn"), 2)},
        {AIICardGrapplerPlus, 0, std::nullopt},
        {AIICardMouse, 0, std::nullopt},
        {AIICardEmpty, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QNBConfigDataSource::getNameForCard(c.card, c.connection), c.expected)
            << c.card << "/" << c.connection;
}

// Asks what an outline view would ask. A null item stands for the level above the root, which has
// no children before a configuration is set and exactly one, the root, afterwards.
TEST(QNBConfigDataSource, OutlineQuestions)
{
    QNBConfigDataSource dataSource;
    EXPECT_EQ(dataSource.numberOfChildrenOfItem(nullptr), 0) << "no configuration, no root";
    QNBConfiguration configuration(2);
    dataSource.setConfiguration(&configuration);
    QNBConfigurableItem* root = dataSource.rootItem();
    EXPECT_EQ(dataSource.numberOfChildrenOfItem(nullptr), 1);
    EXPECT_EQ(dataSource.child(0, nullptr), root);
    // Indexes past the end are answered with a null pointer, both at the top, where 0 is the
    // single valid index, and below the root, whose children are 0 to 2.
    EXPECT_EQ(dataSource.child(1, nullptr), nullptr);
    EXPECT_TRUE(dataSource.isItemExpandable(root));
    EXPECT_EQ(dataSource.child(3, root), nullptr);
    // The game connector has nothing below it and therefore offers no way to expand it.
    const QNBConfigurableItem* gameConnector = root->subItemAtIndex(1)->subItemAtIndex(2);
    EXPECT_FALSE(dataSource.isItemExpandable(gameConnector));
    // A column the data source does not know gives an empty text and not an error.
    EXPECT_EQ(QNBConfigDataSource::objectValueForTableColumn("Other", root), "");
    // An item with a place but no name shows the place alone, without a trailing colon.
    QNBConfigurableItem placeOnly(std::nullopt, "Place", std::nullopt, false);
    EXPECT_EQ(ConfigDataSourceShown(&placeOnly), "Place");
}

// Follows one item through adding, replacing and finally taking over another item's contents. This
// last operation is what lets an item keep its address while everything shown below it changes.
TEST(QNBConfigurableItem, ChildrenAndTakingOverAnotherItem)
{
    // The arguments are name, place, editor, dummy flag, slot 3 and connection 1. The slot and
    // connection are chosen to differ from those of the item taken over later.
    QNBConfigurableItem item("Name", "Place", "Editor", false, 3, 1);
    EXPECT_EQ(item.subItemAtIndex(0), nullptr);
    item.addSubItem(QNBConfigurableItem::configurableItemNamed("A", std::nullopt, std::nullopt, false));
    // An empty connection becomes a dummy child named with the localized word for empty, and it
    // learns its parent and its position.
    item.addEmptyConnectionNamed("Drive", "QNBConfigDeviceController", 3, 1);
    ASSERT_EQ(item.subItemCount(), 2);
    EXPECT_TRUE(item.subItemAtIndex(1)->mDummy);
    EXPECT_EQ(item.subItemAtIndex(1)->mItemName, LocalizedText("CfgEmpty"));
    EXPECT_EQ(item.subItemAtIndex(1)->parentItem(), &item);
    EXPECT_EQ(item.subItemAtIndex(1)->indexInParent(), 1);

    // With two children the valid indexes are 0 and 1. Index 2 must neither append the new item
    // nor disturb the others.
    item.replaceSubItem(QNBConfigurableItem::configurableItemNamed("B", std::nullopt, std::nullopt, false), 2);
    EXPECT_EQ(item.subItemCount(), 2) << "an index beyond the children is ignored";
    item.replaceSubItem(QNBConfigurableItem::configurableItemNamed("B", std::nullopt, std::nullopt, false), 0);
    EXPECT_EQ(item.subItemAtIndex(0)->mItemName, "B");

    // Differs from the first item in every field, including connection 0 against 1, so the checks
    // can tell which fields are taken over.
    auto other = QNBConfigurableItem::configurableItemNamed("Other", std::nullopt, "OtherEditor", true, 5, 0);
    other->addSubItem(QNBConfigurableItem::configurableItemNamed("C", std::nullopt, std::nullopt, false));
    // The other item is moved in and given up by the caller. Its name, missing place, editor,
    // dummy flag, slot and children replace the old ones, so the two earlier children are gone,
    // while the connection is kept.
    item.setupWith(std::move(other));
    EXPECT_EQ(item.mItemName, "Other");
    EXPECT_FALSE(item.mConnectionName);
    EXPECT_EQ(item.mUserInterface, "OtherEditor");
    EXPECT_TRUE(item.mDummy);
    EXPECT_EQ(item.mSlotNo, 5);
    EXPECT_EQ(item.mConnection, 1) << "the connection stays";
    ASSERT_EQ(item.subItemCount(), 1);
    EXPECT_EQ(item.subItemAtIndex(0)->mItemName, "C");
    // The child's parent link must now lead to the item that took it over. Left pointing at the
    // former parent, it would refer to an item that has been given away.
    EXPECT_EQ(item.subItemAtIndex(0)->parentItem(), &item);

    // Passing null is allowed and leaves the item as it is.
    item.setupWith(nullptr);
    EXPECT_EQ(item.mItemName, "Other") << "none changes nothing";
}

// The warning and the button title depend solely on whether the count is zero, so several pending
// changes need to be taken back one by one before the plain OK returns.
TEST(QNBConfigRestartCounter, WarningAndButtonFollowTheCount)
{
    struct Step {
        int delta;
        int count;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // In the second case a step back at zero is dropped and not remembered: after two of them the
    // next step up gives 1. A counter that went to -2 would show -1 there and miss a needed
    // restart.
    const Case cases[] = {
        {"three up, one back keeps the warning, two more back restore OK",
         {{+1, 1}, {+1, 2}, {+1, 3}, {-1, 2}, {-1, 1}, {-1, 0}}},
        {"never below zero", {{-1, 0}, {+1, 1}, {-1, 0}, {-1, 0}, {+1, 1}}},
    };
    for (const Case& c : cases) {
        QNBConfigRestartCounter counter;
        // A new counter starts with no warning and the OK title, before any step is applied.
        EXPECT_EQ(counter.warningText(), "");
        EXPECT_EQ(counter.okButtonTitle(), LocalizedText("OKButtonText"));
        for (const Step& step : c.steps) {
            counter.apply(step.delta);
            EXPECT_EQ(counter.count(), step.count) << c.what;
            EXPECT_EQ(counter.warningText(), step.count ? LocalizedText("RestartWarning") : "") << c.what;
            EXPECT_EQ(counter.okButtonTitle(), step.count ? LocalizedText("RestartButtonText") : LocalizedText("OKButtonText")) << c.what;
        }
    }
}

// The rule compares three values: what the control showed, what was chosen and what is configured.
// Leaving the configured value gives +1, returning to it gives -1, and anything else gives 0, so
// one control never adds more than a single restart to the count.
TEST(QNBConfigRestartCounter, ChoiceRule)
{
    struct Case {
        int lastShown, chosen, configured, step;
    };
    // With 1 configured, the path 1 to 2 to 3 to 1 would add up as +1, 0 and -1, ending at zero.
    const Case cases[] = {
        {1, 2, 1, +1}, // away from the configured value
        {2, 1, 1, -1}, // back to it
        {2, 3, 1, 0},  // between two others
        {2, 2, 1, 0},  // the same choice
        {1, 1, 1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QNBConfigRestartCounter::ChoiceRuleStep(c.lastShown, c.chosen, c.configured), c.step)
            << c.lastShown << " → " << c.chosen << " (configured " << c.configured << ")";
    // A box: away counts, back takes back.
    EXPECT_EQ(QNBConfigRestartCounter::ChoiceRuleStep(false, true, false), +1);
    EXPECT_EQ(QNBConfigRestartCounter::ChoiceRuleStep(true, false, false), -1);
}
