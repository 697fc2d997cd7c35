/*
 * Checks how the configuration manager turns stored preferences into action mappings and direction
 * settings for each device, and back into a dictionary. A test typically fills a
 * MemoryUserDefaults, makes a store over it, which loads and converts what it finds, and then
 * queries or edits through the elements of a fake pad; where writing matters, it compares what
 * saveUserDefaults() left behind. Configurations stand under an instance identifier such as
 * 1118-654.S1 and a type identifier such as 1118-654. Several tests turn on whether both lead to
 * one shared object or to two.
 */
#include <gtest/gtest.h>

#include "libs/gamecontroller/KXGCConfigurationManager.h"
#include "libs/gamecontroller/KXHIDDevice.h"
#include "tests/gamecontroller/FakeHIDPlatform.h"
#include "tests/gamecontroller/TestHelpers.h"

using joyvane::test::Actions;
using joyvane::test::AppStore;
using joyvane::test::FakePlatformDevice;
using joyvane::test::MemoryUserDefaults;
using Dict = KXGCPropertyList::Dictionary;
using Array = KXGCPropertyList::Array;

namespace {

// Keeps the device alive together with the platform object it was built on. The device has to
// outlive the use of its elements, since an element whose device has gone loses its action and its
// reversal.
struct Device {
    std::shared_ptr<FakePlatformDevice> platform;
    std::shared_ptr<KXHIDDevice> device;
    // The cookie must belong to the device, because the result is dereferenced without a check.
    const KXHIDElement& element(int64_t cookie) const { return *device->elementWithCookie(cookie); }
};

// A game pad of vendor 1118, product 654 with the given serial number: X, Y, Z, Rz at
// cookies 10..13 and buttons at 20...
Device Pad(const std::string& serial, int buttons = 6)
{
    Device pad;
    pad.platform = FakePlatformDevice::GamePad(1118, 654, buttons);
    // The serial number becomes the last part of the instance identifier: Pad("S") is 1118-654.S,
    // while its type identifier stays 1118-654 for every serial.
    pad.platform->properties["SerialNumber"] = serial;
    pad.device = KXHIDDevice::initWithHIDDeviceRef(pad.platform, {});
    return pad;
}

// Gives "-" for an element without an action. This is not a pure query: asking for the action of a
// device that has no configuration registers the default one, and some tests rely on that.
std::string ActionOf(KXGCConfigurationManager& store, const KXHIDElement& element)
{
    return store.actionString(element).value_or("-");
}

const KXGCPropertyList::Dictionary& Stored(const MemoryUserDefaults& defaults)
{
    // An entry must already be stored, since at() throws otherwise. The reference points into the
    // defaults and holds only until that entry is replaced.
    return *defaults.values.at(KXGCConfigurationManager::prefsKey).dictionary();
}

} // namespace

TEST(KXGCConfigurationManager, EmptyDefaultsGiveAnEmptyStoreAndWriteNothing)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    auto store = AppStore(defaults);
    EXPECT_TRUE(store->deviceInstanceConfigs().empty());
    EXPECT_TRUE(store->deviceTypeConfigs().empty());
    EXPECT_TRUE(defaults->values.empty());
    EXPECT_EQ(defaults->synchronizations, 0);
    EXPECT_EQ(store->actionCount(), 9u);
    EXPECT_EQ(store->allActions().front().rawValue, "paddle0analog");
    // The list is not in paddle order. The X actions (paddle 0 and 2) come first, then the Y
    // actions (1 and 3), then the five button actions, so index 2 is the first Y action.
    EXPECT_EQ(store->allActions()[2].rawValue, "paddle1analog");
    EXPECT_EQ(store->allActions().back().rawValue, "pausePlusConfigure");
}

TEST(KXGCConfigurationManager, DefaultMappingsHandOutEachActionOnceInElementOrder)
{
    auto store = AppStore(std::make_shared<MemoryUserDefaults>());
    auto pad = Pad("S1");
    const std::pair<int64_t, const char*> expected[] = {
        {10, "paddle0analog"}, {11, "paddle1analog"}, {12, "paddle2analog"},  {13, "paddle3analog"},
        {20, "paddle0button"}, {21, "paddle1button"}, {22, "paddle2button"},  {23, "pauseAndResume"},
        {24, "pausePlusConfigure"}, {25, "-"},
    };
    // The first lookup registers the default configuration and the later ones read it. There are
    // five button actions for six buttons, so cookie 25 is left without one.
    for (const auto& [cookie, action] : expected)
        EXPECT_EQ(ActionOf(*store, pad.element(cookie)), action) << cookie;
    // Registered once, the same object under both identifiers.
    auto ids = pad.device->userPrefIDs();
    ASSERT_EQ(store->deviceInstanceConfigs().count(ids.instanceID), 1u);
    EXPECT_EQ(store->deviceInstanceConfigs().at(ids.instanceID), store->deviceTypeConfigs().at(ids.typeID));
    // Four axes and six buttons: the button that got no action still has an element setting.
    EXPECT_EQ(store->deviceInstanceConfigs().at(ids.instanceID)->elements().size(), 10u);
}

TEST(KXGCConfigurationManager, DefaultMappingsOfOddLayouts)
{
    auto store = AppStore(std::make_shared<MemoryUserDefaults>());
    // Rz before Y, two extra X-like axes, a consumer control, Rx and a hat: only X, Y,
    // Z, Rz and buttons take actions, consumer controls get settings only.
    auto platform = std::make_shared<FakePlatformDevice>();
    platform->properties["VendorID"] = int64_t{5};
    platform->add(1, KXHIDElementTypeMisc, 1, 0x35, 0, 255);  // Rz
    platform->add(2, KXHIDElementTypeMisc, 1, 0x30, 0, 255);  // X
    platform->add(3, KXHIDElementTypeMisc, 1, 0x32, 0, 255);  // Z
    platform->add(4, KXHIDElementTypeMisc, 1, 0x30, 0, 255);  // X again
    platform->add(5, KXHIDElementTypeMisc, 1, 0x33, 0, 255);  // Rx
    platform->add(6, KXHIDElementTypeMisc, 1, 0x39, 0, 7);    // hat
    platform->add(7, KXHIDElementTypeButton, 12, 0x223, 0, 1); // Home
    platform->add(8, KXHIDElementTypeButton, 1, 0x90, 0, 1);   // direction pad
    auto device = KXHIDDevice::initWithHIDDeviceRef(platform, {});
    auto config = store->makeAndRegisterDefaultConfiguration(*device);
    // X and Z draw on one list of actions, Y and Rz on the other, each in element order. Rz comes
    // first here and so takes paddle1analog, the action that Y gets on an ordinary pad. Cookies 2
    // and 3 use up both X actions, which leaves none for the second X at cookie 4. Cookie 8 is of
    // button type but on page 1, not the button page 9, so it gets nothing.
    const std::pair<int64_t, const char*> expected[] = {
        {1, "paddle1analog"}, {2, "paddle0analog"}, {3, "paddle2analog"}, {4, "-"},
        {5, "-"},             {6, "-"},             {7, "-"},             {8, "-"},
    };
    for (const auto& [cookie, action] : expected)
        EXPECT_EQ(ActionOf(*store, *device->elementWithCookie(cookie)), action) << cookie;
    std::vector<int64_t> withSettings;
    for (const auto& [cookie, setting] : config->elements())
        withSettings.push_back(cookie);
    // Cookies 4 and 7 have a setting without an action; Rx, the hat and the direction pad have
    // neither.
    EXPECT_EQ(withSettings, (std::vector<int64_t>{1, 2, 3, 4, 7}));

    // No element list: an empty configuration.
    auto blind = std::make_shared<FakePlatformDevice>();
    blind->elements = std::nullopt;
    auto blindDevice = KXHIDDevice::initWithHIDDeviceRef(blind, {});
    EXPECT_TRUE(store->makeAndRegisterDefaultConfiguration(*blindDevice)->elements().empty());
}

TEST(KXGCConfigurationManager, LegacyStoreIsConvertedOnceAndWrittenAtOnce)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // The earlier layout lists elements under each action, while the current one names the action
    // under each element, so loading has to turn it round: oldB0 with 20 and 21 becomes two
    // entries for paddle0button. An unknown action name such as somethingElse is kept as it is. A
    // bad cookie such as 3a is dropped alone, but a list holding something other than text, like
    // that of oldX0, is dropped whole. Entries that are not dictionaries are skipped.
    defaults->values[KXGCConfigurationManager::legacyPrefsKey] = Dict{
        {"1118-654.A1B2",
         Dict{
             {"CvDeviceElementSpecifications",
              Dict{{"11", Dict{{"CvReversed", "1"}}},
                   {"12", Dict{{"CvReversed", "0"}}},
                   {"13", Dict{{"CvReversed", ""}}},
                   {"14", Dict{{"CvReversed", int64_t{1}}}},
                   {"x5", Dict{{"CvReversed", "1"}}},
                   {"15", "not a dictionary"}}},
             {"oldY3", Dict{{"CvRealElements", Array{"11"}}}},
             {"oldB0", Dict{{"CvRealElements", Array{"20", "21"}}}},
             {"somethingElse", Dict{{"CvRealElements", Array{"30", "3a"}}}},
             {"oldX0", Dict{{"CvRealElements", Array{"10", int64_t{5}}}}},
             {"oldX2", "not a dictionary"},
         }},
        {"1118-654", Dict{{"oldB1", Dict{{"CvRealElements", Array{"+22"}}}}}},
        {"junk", "text"},
    };
    // Making the store is enough to convert and write; no save is called here.
    auto store = AppStore(defaults);

    // The earlier entry is removed once converted, so a later start finds only the current layout.
    EXPECT_EQ(defaults->values.count(KXGCConfigurationManager::legacyPrefsKey), 0u);
    EXPECT_EQ(defaults->synchronizations, 1);
    // A reversal counts only when stored as text: element 14 held the number 1 and comes out as
    // "0". The key x5 is no number and is gone, while "+22" has become "22".
    const Dict expected{
        {"1118-654.A1B2",
         Dict{{"KXGCElementSpecifications",
               Dict{{"11", Dict{{"KXGCReversedDirection", "1"}}},
                    {"12", Dict{{"KXGCReversedDirection", "0"}}},
                    {"13", Dict{{"KXGCReversedDirection", "1"}}},
                    {"14", Dict{{"KXGCReversedDirection", "0"}}}}},
              {"KXGCMappings",
               Dict{{"11", "paddle3analog"}, {"20", "paddle0button"}, {"21", "paddle0button"}, {"30", "somethingElse"}}}}},
        {"1118-654", Dict{{"KXGCElementSpecifications", Dict{}}, {"KXGCMappings", Dict{{"22", "paddle1button"}}}}},
    };
    EXPECT_EQ(KXGCPropertyList(Stored(*defaults)), KXGCPropertyList(expected));
    EXPECT_EQ(store->deviceInstanceConfigs().count("1118-654.A1B2"), 1u);
    EXPECT_EQ(store->deviceTypeConfigs().count("1118-654"), 1u);
    EXPECT_EQ(store->deviceInstanceConfigs().size() + store->deviceTypeConfigs().size(), 2u);
}

TEST(KXGCConfigurationManager, CurrentStoreWinsOverTheEarlierOne)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    const KXGCPropertyList legacy = Dict{{"1-2", Dict{{"oldB0", Dict{{"CvRealElements", Array{"20"}}}}}}};
    defaults->values[KXGCConfigurationManager::legacyPrefsKey] = legacy;
    // The current key alone decides, even with an empty configuration under it: the earlier entry
    // is then neither read, changed nor removed, and nothing is written.
    defaults->values[KXGCConfigurationManager::prefsKey] = Dict{{"3-4", Dict{}}};
    auto store = AppStore(defaults);
    EXPECT_EQ(defaults->values.at(KXGCConfigurationManager::legacyPrefsKey), legacy);
    EXPECT_EQ(defaults->synchronizations, 0);
    // An identifier without a dot and a last part is filed as a type, not as an instance.
    EXPECT_EQ(store->deviceTypeConfigs().count("3-4"), 1u);
    EXPECT_EQ(store->deviceTypeConfigs().count("1-2"), 0u);
}

TEST(KXGCConfigurationManager, CurrentLayoutSkipsMalformedEntriesAndConvertsNames)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // Cookies are read as signed 64-bit numbers that must fill the whole key. "-3" and "+12" pass;
    // "1x", "20 " with its trailing space, a lone "-" and the twenty-digit number, which is out of
    // range, do not. An entry whose value has the wrong kind, such as the number under 13 or the
    // text under setting 11, is skipped without harm to its neighbours.
    defaults->values[KXGCConfigurationManager::prefsKey] = Dict{
        {"1118-654.S1",
         Dict{{"KXGCElementSpecifications",
               Dict{{"10", Dict{{"KXGCReversedDirection", "1"}}}, {"-3", Dict{}}, {"1x", Dict{}}, {"11", "0"}}},
              {"KXGCMappings",
               Dict{{"10", "oldX2"}, {"11", "paddle1analog"}, {"+12", "custom"}, {"13", int64_t{4}}, {"20 ", "x"},
                    {"", "y"}, {"-", "z"}, {"99999999999999999999", "w"}}},
              {"Other", Dict{{"1", "paddle0button"}}}}},
        {"1118-654", int64_t{3}},
    };
    auto store = AppStore(defaults);
    auto pad = Pad("S1");
    EXPECT_EQ(ActionOf(*store, pad.element(10)), "paddle2analog"); // earlier name converted
    EXPECT_TRUE(store->mustReverseDirection(pad.element(10)));
    EXPECT_FALSE(store->mustReverseDirection(pad.element(11)));
    store->saveUserDefaults();
    // Saving writes only what was understood, in its normal form: "+12" becomes "12", the empty
    // setting of -3 is spelled out as "0", and the section Other and the malformed type entry are
    // gone.
    const Dict expected{
        {"1118-654.S1",
         Dict{{"KXGCElementSpecifications",
               Dict{{"-3", Dict{{"KXGCReversedDirection", "0"}}}, {"10", Dict{{"KXGCReversedDirection", "1"}}}}},
              {"KXGCMappings", Dict{{"10", "paddle2analog"}, {"11", "paddle1analog"}, {"12", "custom"}}}}},
    };
    EXPECT_EQ(KXGCPropertyList(Stored(*defaults)), KXGCPropertyList(expected));
}

TEST(KXGCConfigurationManager, NamesStayWithoutEveryEarlierList)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    defaults->values[KXGCConfigurationManager::prefsKey] =
        Dict{{"1-2", Dict{{"KXGCMappings", Dict{{"20", "oldB0"}, {"21", "oldY3"}}}}}};
    // The list of earlier Y names is missing, and that switches off conversion for all names:
    // oldB0 stays although its own list is given and holds a match.
    auto store = KXGCConfigurationManager::init(defaults, Actions({"x"}), Actions({"y"}), Actions({"b"}),
                                                Actions({"oldX0"}), std::nullopt, Actions({"oldB0"}));
    store->saveUserDefaults();
    // A section that was absent when read is written as an empty dictionary.
    EXPECT_EQ(KXGCPropertyList(Stored(*defaults)),
              KXGCPropertyList(Dict{{"1-2", Dict{{"KXGCElementSpecifications", Dict{}},
                                                 {"KXGCMappings", Dict{{"20", "oldB0"}, {"21", "oldY3"}}}}}}));

    // An earlier name past the end of its action list keeps its name.
    defaults->values[KXGCConfigurationManager::prefsKey] = Dict{{"1-2", Dict{{"KXGCMappings", Dict{{"20", "oldB1"}}}}}};
    // Names are converted by position. oldB1 stands at index 1 of the earlier list, but the
    // current button list ends at index 0, so there is nothing to convert it to.
    store = KXGCConfigurationManager::init(defaults, Actions({"x"}), Actions({"y"}), Actions({"b"}), Actions({}),
                                           Actions({}), Actions({"oldB0", "oldB1"}));
    store->saveUserDefaults();
    EXPECT_EQ(Stored(*defaults).at("1-2").dictionary()->at("KXGCMappings"), KXGCPropertyList(Dict{{"20", "oldB1"}}));
}

TEST(KXGCConfigurationManager, SecondPadOfATypeSharesTheTypeConfiguration)
{
    auto store = AppStore(std::make_shared<MemoryUserDefaults>());
    auto first = Pad("ONE");
    auto second = Pad("TWO");
    ASSERT_EQ(ActionOf(*store, first.element(20)), "paddle0button"); // registers the default
    ASSERT_EQ(store->deviceInstanceConfigs().size(), 1u);

    // The second pad has no instance configuration, so the lookup falls back to the one for its
    // type, which the first pad's default put there.
    EXPECT_EQ(ActionOf(*store, second.element(20)), "paddle0button");
    EXPECT_EQ(store->deviceInstanceConfigs().size(), 1u); // no default of its own
    // The edit goes into the configuration that the lookup finds and does not create one for this
    // pad.
    store->setMapping(second.element(20), KXGCAction("pauseAndResume"));
    // The type configuration is the first pad's own object, so it changes too.
    EXPECT_EQ(ActionOf(*store, second.element(20)), "pauseAndResume");
    EXPECT_EQ(ActionOf(*store, first.element(20)), "pauseAndResume");
    store->clearMapping(first.element(20));
    EXPECT_EQ(ActionOf(*store, second.element(20)), "-");

    // Resetting the second pad replaces both its instance and the type configuration.
    auto reset = store->makeAndRegisterDefaultConfiguration(*second.device);
    EXPECT_EQ(store->deviceInstanceConfigs().at("1118-654.TWO"), reset);
    EXPECT_EQ(store->deviceTypeConfigs().at("1118-654"), reset);
    // The first pad keeps its old object, in which button 20 is still cleared. From here on the
    // two pads no longer share edits.
    EXPECT_NE(store->deviceInstanceConfigs().at("1118-654.ONE"), reset);
    EXPECT_EQ(ActionOf(*store, second.element(20)), "paddle0button");
}

TEST(KXGCConfigurationManager, EditsNeedAConfiguration)
{
    auto store = AppStore(std::make_shared<MemoryUserDefaults>());
    auto pad = Pad("S");
    // With no configuration to change, each of these three edits does nothing.
    store->setMapping(pad.element(20), KXGCAction("pauseAndResume"));
    store->setReverseDirection(true, pad.element(10));
    store->clearMapping(pad.element(20));
    // Unlike asking for an action, asking for the direction registers no default.
    EXPECT_FALSE(store->mustReverseDirection(pad.element(10)));
    EXPECT_TRUE(store->deviceInstanceConfigs().empty()); // no default made by any of these

    // An element whose device has gone has no action and is never reversed.
    auto orphan = pad.device->elementWithCookie(10);
    store->makeAndRegisterDefaultConfiguration(*pad.device);
    // The reversal is set while the device still exists, so the later false comes from the missing
    // device and not from a missing setting.
    store->setReverseDirection(true, *orphan);
    pad.device.reset();
    EXPECT_EQ(store->actionString(*orphan), std::nullopt);
    EXPECT_FALSE(store->mustReverseDirection(*orphan));
}

TEST(KXGCConfigurationManager, ReversalReachesInstanceAndTypeAndIsStoredAsText)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    // Read from two entries, the instance and the type are separate objects here, unlike after a
    // default registration. Element 10 has a setting in both, 11 only in the instance and 12 in
    // neither.
    defaults->values[KXGCConfigurationManager::prefsKey] = Dict{
        {"1118-654.S", Dict{{"KXGCElementSpecifications", Dict{{"10", Dict{}}, {"11", Dict{}}}}}},
        {"1118-654", Dict{{"KXGCElementSpecifications", Dict{{"10", Dict{}}}}}},
    };
    auto store = AppStore(defaults);
    auto pad = Pad("S");
    // One call changes the setting in both configurations. A mapping edit, by contrast, changes
    // only the configuration that the lookup finds.
    store->setReverseDirection(true, pad.element(10));
    store->setReverseDirection(true, pad.element(11));
    store->setReverseDirection(true, pad.element(12)); // no element setting: stays forward
    EXPECT_TRUE(store->mustReverseDirection(pad.element(10)));
    EXPECT_TRUE(store->mustReverseDirection(pad.element(11)));
    EXPECT_FALSE(store->mustReverseDirection(pad.element(12)));
    EXPECT_TRUE(store->deviceTypeConfigs().at("1118-654")->elements().at(10).reversedDirection());

    store->saveUserDefaults();
    // Reversal changes existing settings and adds none: the type still has no entry for 11, and 12
    // appears nowhere.
    const Dict expected{
        {"1118-654.S",
         Dict{{"KXGCElementSpecifications",
               Dict{{"10", Dict{{"KXGCReversedDirection", "1"}}}, {"11", Dict{{"KXGCReversedDirection", "1"}}}}},
              {"KXGCMappings", Dict{}}}},
        {"1118-654",
         Dict{{"KXGCElementSpecifications", Dict{{"10", Dict{{"KXGCReversedDirection", "1"}}}}},
              {"KXGCMappings", Dict{}}}},
    };
    EXPECT_EQ(KXGCPropertyList(Stored(*defaults)), KXGCPropertyList(expected));

    // What was written reads back the same.
    auto reread = AppStore(defaults);
    reread->saveUserDefaults();
    EXPECT_EQ(KXGCPropertyList(Stored(*defaults)), KXGCPropertyList(expected));
}

TEST(KXGCConfigurationManager, CopiesAreIndependent)
{
    auto defaults = std::make_shared<MemoryUserDefaults>();
    auto store = AppStore(defaults);
    auto pad = Pad("S");
    // Registers one object under both identifiers, the case in which copying has to be watched.
    store->makeAndRegisterDefaultConfiguration(*pad.device);
    auto copy = store->copy();
    defaults->values.clear(); // a copy does not read the user defaults

    // The object that stood under both identifiers became two copies.
    ASSERT_EQ(copy->deviceInstanceConfigs().size(), 1u);
    auto copyInstance = copy->deviceInstanceConfigs().at("1118-654.S");
    auto copyType = copy->deviceTypeConfigs().at("1118-654");
    EXPECT_NE(copyInstance, copyType);
    EXPECT_NE(copyInstance, store->deviceInstanceConfigs().at("1118-654.S"));

    // This reaches only the copy's instance configuration, since that is found before the type.
    copy->setMapping(pad.element(20), KXGCAction("pausePlusConfigure"));
    copy->setReverseDirection(true, pad.element(10));
    EXPECT_EQ(ActionOf(*copy, pad.element(20)), "pausePlusConfigure");
    EXPECT_EQ(ActionOf(*store, pad.element(20)), "paddle0button");
    EXPECT_TRUE(copy->mustReverseDirection(pad.element(10)));
    EXPECT_FALSE(store->mustReverseDirection(pad.element(10)));
    // The copy's type configuration kept the old mapping: only reversal reaches both.
    EXPECT_TRUE(copyType->elements().at(10).reversedDirection());
    // Edits change the configuration in place, so the pointer taken earlier still refers to the
    // registered one.
    EXPECT_EQ(copy->deviceInstanceConfigs().at("1118-654.S"), copyInstance);

    // The copy writes to the same user defaults as its source, so saving it fills the storage
    // cleared above.
    copy->saveUserDefaults();
    const auto& written = Stored(*defaults);
    EXPECT_EQ(written.at("1118-654.S").dictionary()->at("KXGCMappings").dictionary()->at("20"),
              KXGCPropertyList("pausePlusConfigure"));
    // The two halves of the copy have drifted apart: the type entry still holds the default action
    // for button 20.
    EXPECT_EQ(written.at("1118-654").dictionary()->at("KXGCMappings").dictionary()->at("20"),
              KXGCPropertyList("paddle0button"));
}

TEST(KXGCConfigurationManager, CompatibilityOfElementsAndActions)
{
    auto store = AppStore(std::make_shared<MemoryUserDefaults>());
    auto platform = std::make_shared<FakePlatformDevice>();
    platform->add(1, KXHIDElementTypeMisc, 1, 0x36, 0, 255);   // slider, a moving control
    platform->add(2, KXHIDElementTypeButton, 9, 1, 0, 1);      // button
    platform->add(3, KXHIDElementTypeButton, 12, 0x223, 0, 1); // Home
    platform->add(4, KXHIDElementTypeMisc, 1, 0x39, 0, 7);     // hat
    auto device = KXHIDDevice::initWithHIDDeviceRef(platform, {});
    struct Case {
        int64_t cookie;
        const char* action;
        bool compatible;
    };
    // Compatibility is wider than the default mapping: Home accepts a button action here, although
    // by default it is given none. The hat takes neither sort of action, and a name outside the
    // store's action lists fits no element, not even a plain button.
    const Case cases[] = {
        {1, "paddle0analog", true},  {1, "paddle3analog", true},  {1, "paddle0button", false},
        {2, "paddle0button", true},  {2, "paddle0analog", false}, {3, "pauseAndResume", true},
        {3, "paddle1analog", false}, {4, "paddle0analog", false}, {4, "paddle0button", false},
        {2, "unknown", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(store->isElementCompatible(*device->elementWithCookie(c.cookie), KXGCAction(c.action)),
                  c.compatible)
            << c.cookie << " " << c.action;
}
