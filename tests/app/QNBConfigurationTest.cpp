/*
 * Checks the configuration itself, without any window: defaults by machine type, character set and
 * ROM path rules, device entries, and who owns what is attached to them. An entry can carry
 * options shared through a counted pointer until one side writes, and an implementer held by raw
 * pointer, which may or may not be reference counted; the fixed device has a host held by
 * shared_ptr. Copying a configuration shares all of these, and the later tests follow use counts
 * and deletion counters to pin down who releases what. Many expected values are plain numbers, so
 * renumbering a constant fails here.
 */
#include "app/configuration/QNBConfiguration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/configuration/QNBPrinterDefaults.h"
#include "platform/AppFolders.h"
#include "tests/app/ConfigurationTestDevices.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using quenby::test::CountedDevice;
using quenby::test::PlainDevice;
using quenby::test::TapeDeck;

namespace {

// The printers' default options as their own descriptions give them.
const QNBDeviceOptions kEpsonDefaults = {
    {"HexMode", false}, {"8thBit", false}, {"PageLength", 11}, {"Switches1", 224}, {"Switches2", 3}};
// Three keys differ from the Epson's by their prefix, while 8thBit and PageLength are common to
// both dictionaries. 8thBit has the opposite default, so the two sets are not interchangeable.
const QNBDeviceOptions kImageWriterDefaults = {
    {"8thBit", true}, {"PageLength", 11}, {"IWII_HexMode", false}, {"IWII_Switches1", 32}, {"IWII_Switches2", 3}};
// The home folder is stored as "~", unexpanded.
const QNBDeviceOptions kTextPrinterDefaults = {{"DirPath", "~/Desktop"}};

} // namespace

TEST(QNBConfiguration, DefaultsPerMachineType)
{
    struct Case {
        int type;
        int charSet;
        bool lowercase;
        std::array<int32_t, 8> slotCards;
    };
    // Types 0 and 1 share their defaults. Type 2 differs in slots 0 and 3, which are empty (0)
    // instead of holding 3 and 5, and in its character set and lowercase display.
    const Case cases[] = {
        {0, 2, false, {3, 14, 8, 5, 15, 7, 1, 17}},
        {1, 2, false, {3, 14, 8, 5, 15, 7, 1, 17}},
        {2, 1, true, {0, 14, 8, 0, 15, 7, 1, 17}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const QNBConfiguration config(c.type);
        EXPECT_EQ(config.GetComputerType(), c.type);
        for (int slot = 0; slot < 8; ++slot)
            EXPECT_EQ(config.GetSlotContents(slot), c.slotCards[size_t(slot)]) << slot;
        // Filled beforehand so that the empty string checked below proves the call writes the name
        // even when there is none to give.
        std::string name = "unset";
        EXPECT_EQ(config.GetCurrentCharSet(&name), c.charSet);
        EXPECT_EQ(name, "");
        EXPECT_EQ(config.GetCanDisplayLowercase(), c.lowercase);

        // Disk II drives on slot 6, the Epson FX-80 on the Grappler+ in slot 1, the cassette.
        for (int slot = 0; slot < 8; ++slot) {
            for (int connection = 0; connection < 2; ++connection) {
                const QNBSlotDeviceConfig& entry = config.SlotDevice(slot, connection);
                int32_t expected = 0;
                if (slot == 6)
                    expected = 2;
                else if (slot == 1 && connection == 0)
                    expected = 5;
                EXPECT_EQ(entry.GetDeviceType(), expected) << slot << "," << connection;
                EXPECT_EQ(entry.GetImplementer(), nullptr);
                // Of the default devices just the printer brings options. The other entries have
                // no dictionary at all, which is not the same as an empty one.
                if (expected == 5) {
                    ASSERT_TRUE(entry.GetOptions());
                    EXPECT_EQ(*entry.GetOptions(), kEpsonDefaults);
                } else {
                    EXPECT_FALSE(entry.GetOptions()) << slot << "," << connection;
                }
            }
        }
        EXPECT_EQ(config.FixedDevice(0).GetDeviceType(), 3);
        EXPECT_FALSE(config.FixedDevice(0).GetOptions());
        EXPECT_FALSE(config.FixedDevice(0).GetHost());

        EXPECT_EQ(config.GetAnalogGameControl(0), 1);
        EXPECT_EQ(config.GetAnalogGameControl(1), 4);
        EXPECT_EQ(config.GetAnalogGameControl(2), 0);
        EXPECT_EQ(config.GetAnalogGameControl(3), 0);
        EXPECT_EQ(config.GetGameMouseAcceleration(), 50.0f);
        EXPECT_EQ(config.GetPBControl(0), 17);
        EXPECT_EQ(config.GetPBControl(1), 10);
        EXPECT_EQ(config.GetPBControl(2), 0);
        EXPECT_FALSE(config.GetBackspaceIsLeftArrow());
        EXPECT_EQ(config.GetTopSpeedMode(), 0);
        EXPECT_TRUE(config.GetSlowDownWhenIdle());
        EXPECT_FALSE(config.GetUseArrowKeysForGameControl());
        EXPECT_FALSE(config.GetInvertVerticalArrows());
        EXPECT_EQ(std::string(config.GetDefaultROMPath()), AppFolders::ResourcePath("Default.rom"));
    }
}

TEST(QNBConfiguration, PrinterDefaults)
{
    EXPECT_EQ(EpsonFX80DefaultOptions(), kEpsonDefaults);
    EXPECT_EQ(ImageWriterIIDefaultOptions(), kImageWriterDefaults);
    struct Case {
        int kind;
        int32_t type;
        const QNBDeviceOptions& options;
    };
    // Kinds 5, 6 and 1 give an entry of the same type. The other two tried, 0 and 7, fall back to
    // the text printer, so the entry's type is 1 and not the kind asked for.
    const Case cases[] = {
        {5, 5, kEpsonDefaults}, {6, 6, kImageWriterDefaults}, {1, 1, kTextPrinterDefaults},
        {0, 1, kTextPrinterDefaults}, {7, 1, kTextPrinterDefaults},
    };
    for (const Case& c : cases) {
        const QNBSlotDeviceConfig entry = QNBConfiguration::MakeDefaultPrinterConfig(c.kind);
        EXPECT_EQ(entry.GetDeviceType(), c.type) << c.kind;
        ASSERT_TRUE(entry.GetOptions());
        EXPECT_EQ(*entry.GetOptions(), c.options) << c.kind;
        EXPECT_EQ(entry.GetImplementer(), nullptr);
    }
}

TEST(QNBConfiguration, CharacterSetAndLowercaseDisplay)
{
    struct Case {
        const char* what;
        int32_t number;
        std::string name;
        int32_t expectedNumber;
        std::string expectedName;
        bool lowercase;
    };
    // Each case starts from a IIe: language 1, lower case on; then from language 5 "Old".
    const Case cases[] = {
        {"custom without a name changes nothing", 1000, "", 5, "Old", true},
        {"upper case only, no name", 2, "", 2, "", false},
        {"a built-in one keeps the given name", 5, "Greek", 5, "Greek", true},
        {"a custom language", 1000, "Klingon", 1000, "Klingon", true},
    };
    for (const Case& c : cases) {
        QNBConfiguration config(2);
        config.SetCurrentCharSet(5, "Old");
        // Set after the character set, because SetCurrentCharSet() writes this flag too. The false
        // in the second case then comes from the call under test: (2, "") turns 5, "Old", true
        // into 2, "", false.
        config.SetCanDisplayLowercase(true);
        config.SetCurrentCharSet(c.number, c.name);
        std::string name;
        // The name is an optional output: the same getter is called with and without it and must
        // give the same number.
        EXPECT_EQ(config.GetCurrentCharSet(&name), c.expectedNumber) << c.what;
        EXPECT_EQ(config.GetCurrentCharSet(), c.expectedNumber) << c.what;
        EXPECT_EQ(name, c.expectedName) << c.what;
        EXPECT_EQ(config.GetCanDisplayLowercase(), c.lowercase) << c.what;
    }
    // With nothing changed, the lowercase flag is not touched either.
    QNBConfiguration config(2);
    // The flag is set against what this machine starts with, so a refused call that worked it out
    // afresh would show up as true.
    config.SetCanDisplayLowercase(false);
    config.SetCurrentCharSet(1000, "");
    EXPECT_FALSE(config.GetCanDisplayLowercase());
}

TEST(QNBConfiguration, ROMPaths)
{
    ::setenv("HOME", "/home/u", 1);
    // Paths that start with neither "/" nor "~" are resolved against this folder. HOME is fixed
    // above so that "~" has a known expansion in the form shown.
    const std::string beside = AppFolders::ApplicationFolder();
    struct Case {
        const char* what;
        bool specific;
        std::string stored;
        std::string shown;           // GetROMPathString before resolving
        std::string storedResolved;  // GetROMPath after ResolveROMPath
    };
    // The shown form is normalized and has "~" expanded, but the stored text keeps its spelling
    // unless it is relative: "roms/../b.rom" shows as "b.rom" and is stored as the application
    // folder plus "/b.rom". A path that is not in use shows as empty yet stays stored.
    const Case cases[] = {
        {"not in use", false, "/roms/a.rom", "", "/roms/a.rom"},
        {"empty", true, "", "", ""},
        {"absolute", true, "/roms/./old/../a.rom", "/roms/a.rom", "/roms/./old/../a.rom"},
        {"home", true, "~/a.rom", "/home/u/a.rom", "~/a.rom"},
        {"bare name: beside the application", true, "a.rom", "a.rom", beside + "/a.rom"},
        {"relative", true, "roms/../b.rom", "b.rom", beside + "/b.rom"},
    };
    for (const Case& c : cases) {
        QNBConfiguration config(1);
        config.SetUseSpecificROM(c.specific);
        config.SetROMPath(c.stored);
        // These two checks must come before ResolveROMPath(), which rewrites the stored path of a
        // relative name and so would change the form shown.
        EXPECT_EQ(config.GetROMPathString(), c.shown) << c.what;
        EXPECT_EQ(config.ROMPathForArchive(), c.shown) << c.what;
        config.ResolveROMPath();
        EXPECT_EQ(std::string(config.GetROMPath()), c.storedResolved) << c.what;
    }
}

TEST(QNBConfiguration, ROMPathForMachineTypeSearchesTheCandidates)
{
    // With no ROM folder set up, the search finds nothing for each of the three types and reports
    // that as nullopt.
    for (int type = 0; type < 3; ++type)
        EXPECT_EQ(QNBConfiguration::ROMPathForMachineType(type), std::nullopt) << "no ROM folder yet";

    QUENBY_REQUIRE_FIXTURE(plus, "roms/apple2plus.rom");
    AppFolders::SetupROMFolder();
    // The copy has a name the search accepts for type 1. Type 2 must still find nothing, so a ROM
    // for one machine is not offered for another.
    const fs::path copy = fs::path(AppFolders::ROMFolder()) / "Plus.ROM";
    fs::copy_file(plus, copy);
    EXPECT_EQ(QNBConfiguration::ROMPathForMachineType(1), copy.string());
    EXPECT_EQ(QNBConfiguration::ROMPathForMachineType(2), std::nullopt);
}

TEST(QNBConfiguration, MissingSerialConnectionsAreAdded)
{
    QNBConfiguration config(2);
    config.SetSlotContents(3, 13);  // nothing attached
    config.SetSlotContents(5, 13);  // a connection of another type stays
    config.SetSlotDevice(5, 0, QNBConfiguration::MakeDefaultPrinterConfig(1));
    QNBSlotDeviceConfig plain;
    plain.SetOption("left", "alone");
    config.SetSlotDevice(4, 0, plain);  // no serial card: an empty entry stays empty
    // Adds a type 7 entry where a slot holds card 13 and its connection 0 has type 0. Slot 3
    // qualifies; slot 5 already has type 1 there; slot 4 has type 0 but holds card 15.
    config.AddMissingDefaultDevices();

    EXPECT_EQ(config.SlotDevice(3, 0).GetDeviceType(), 7);
    EXPECT_FALSE(config.SlotDevice(3, 0).GetOptions());
    EXPECT_EQ(config.SlotDevice(3, 1).GetDeviceType(), 0) << "connection 1 is never touched";
    EXPECT_EQ(config.SlotDevice(5, 0).GetDeviceType(), 1);
    EXPECT_EQ(config.SlotDevice(4, 0).GetDeviceType(), 0);
    EXPECT_TRUE(config.HasSlotDeviceOfType(7));
    EXPECT_FALSE(config.HasSlotDeviceOfType(4));

    // The default configurations hold no Super Serial Card, so none gets an entry.
    EXPECT_FALSE(QNBConfiguration(1).HasSlotDeviceOfType(7));
}

TEST(QNBConfiguration, OptionsAreSharedUntilWritten)
{
    QNBSlotDeviceConfig bare;
    // An entry starts without a dictionary, and the first option written creates it. Reading an
    // option gives nullopt both for an unknown key and for an entry with no dictionary.
    bare.SetOption("DirPath", "/tmp");
    ASSERT_TRUE(bare.GetOptions());
    EXPECT_EQ(*bare.GetOptions(), (QNBDeviceOptions{{"DirPath", "/tmp"}}));
    EXPECT_EQ(bare.GetOption("DirPath"), KXPlistValue("/tmp"));
    EXPECT_EQ(bare.GetOption("Other"), std::nullopt);
    EXPECT_EQ(QNBSlotDeviceConfig().GetOption("DirPath"), std::nullopt);

    QNBConfiguration original(1);
    // Kept as a plain pointer so that it does not add to the use counts below: the 2 found there
    // is the original and its copy, nothing else.
    const auto* dictionary = original.SlotDevice(1, 0).GetOptions().get();
    ASSERT_NE(dictionary, nullptr);
    {
        QNBConfiguration copy(original);
        EXPECT_EQ(copy.SlotDevice(1, 0).GetOptions().get(), dictionary);
        EXPECT_EQ(original.SlotDevice(1, 0).GetOptions().use_count(), 2);

        // The first write makes the copy take a dictionary of its own. The original's count drops
        // from 2 to 1 and its page length stays 11, while the copy has 12 and the other four
        // options unchanged.
        copy.SlotDevice(1, 0).SetOption("PageLength", 12);
        EXPECT_NE(copy.SlotDevice(1, 0).GetOptions().get(), dictionary);
        EXPECT_EQ(original.SlotDevice(1, 0).GetOptions().use_count(), 1);
        EXPECT_EQ(*original.SlotDevice(1, 0).GetOptions(), kEpsonDefaults);
        QNBDeviceOptions changed = kEpsonDefaults;
        changed["PageLength"] = 12;
        EXPECT_EQ(*copy.SlotDevice(1, 0).GetOptions(), changed);

        QNBConfiguration assigned(2);
        // Assignment shares the dictionary as copying does, replacing the one the target had. When
        // the block ends, the original is its sole holder again.
        assigned = original;
        EXPECT_EQ(assigned.SlotDevice(1, 0).GetOptions().get(), dictionary);
    }
    EXPECT_EQ(original.SlotDevice(1, 0).GetOptions().use_count(), 1);
}

TEST(QNBConfiguration, CountedImplementersAreReleasedByTheEntry)
{
    int deletions = 0;
    auto* first = new CountedDevice(deletions);
    auto* second = new CountedDevice(deletions);
    {
        QNBConfiguration config(2);
        // The entry takes a reference of its own, which makes two with the creator's. After the
        // creator's Release() the entry alone keeps the object alive.
        config.SetSlotDeviceImplementer(2, 0, first);
        first->Release();  // the entry's reference is the last one now
        EXPECT_EQ(deletions, 0);

        {
            // Copies share the pointer without counting: destroying one releases nothing.
            const QNBConfiguration copy(config);
            EXPECT_EQ(copy.SlotDevice(2, 0).GetImplementer(), first);
        }
        EXPECT_EQ(deletions, 0);

        // The new implementer gains a reference and the old one loses its last, so the first
        // device is deleted here. The second now has two: the creator's and the entry's.
        config.SetSlotDeviceImplementer(2, 0, second);
        EXPECT_EQ(deletions, 1) << "replacing the last reference deletes the previous implementer";
        EXPECT_EQ(config.SlotDevice(2, 0).GetImplementer(), second);

        config.SetSlotDeviceImplementer(2, 0, nullptr);
        EXPECT_EQ(deletions, 1) << "the creator still holds the second";
        EXPECT_EQ(config.SlotDevice(2, 0).GetImplementer(), nullptr);

        config.SetSlotDeviceImplementer(3, 0, second);
        // Taking hands the entry's reference to the caller without releasing it. The count stays
        // at 2 until the Release() below, whereas setting nullptr would have released it at once.
        IAIIDevice* taken = config.TakeSlotDeviceImplementer(3, 0);
        EXPECT_EQ(taken, second);
        EXPECT_EQ(config.SlotDevice(3, 0).GetImplementer(), nullptr);
        second->Release();  // the taken reference
        EXPECT_EQ(deletions, 1);
        // The configuration's destructor never releases implementers.
        config.SetSlotDeviceImplementer(4, 0, second);
    }
    EXPECT_EQ(deletions, 1);
    second->Release();  // the creator's
    second->Release();  // the one the destroyed configuration held
    EXPECT_EQ(deletions, 2);
}

TEST(QNBConfiguration, PlainImplementersAreOnlyPointedAt)
{
    // Both devices live on the stack, so deleting one through the configuration would be a fault;
    // the entries must do no more than point at them.
    PlainDevice drive;
    PlainDevice other;
    QNBConfiguration config(2);
    config.SetSlotDeviceImplementer(6, 1, &drive);
    config.SetSlotDeviceImplementer(6, 1, &other);  // forgets the drive, deletes nothing
    QNBSlotDeviceConfig entry = config.SlotDevice(6, 1);
    // Slot 7 is filled before slot 5, and slot 6 still holds the same implementer, so the result
    // below depends on the search order and not on the order of setting. The search returns the
    // address of the entry itself.
    config.SetSlotDevice(7, 0, entry);
    config.SetSlotDevice(5, 1, entry);
    EXPECT_EQ(config.FindSlotDeviceByImplementer(&other), &config.SlotDevice(5, 1)) << "slots in order";
    config.SetSlotDevice(5, 0, entry);
    EXPECT_EQ(config.FindSlotDeviceByImplementer(&other), &config.SlotDevice(5, 0)) << "connection 0 first";
    EXPECT_EQ(config.FindSlotDeviceByImplementer(&drive), nullptr);

    auto deck = std::make_shared<TapeDeck>();
    config.SetFixedDeviceHost(0, deck);
    {
        QNBConfiguration copy(config);
        EXPECT_EQ(copy.FixedDevice(0).GetHost(), deck);
        // The local variable, the configuration and its copy make three. Clearing the copy drops
        // its share, so two are left after the block.
        EXPECT_EQ(deck.use_count(), 3);
        copy.ClearDeviceImplementers();
        EXPECT_EQ(copy.FindSlotDeviceByImplementer(&other), nullptr);
        EXPECT_FALSE(copy.FixedDevice(0).GetHost());
        EXPECT_EQ(config.FindSlotDeviceByImplementer(&other), &config.SlotDevice(5, 0)) << "the original keeps them";
    }
    EXPECT_EQ(deck.use_count(), 2);
    // The returned pointer is a temporary that ends with this statement. With the configuration's
    // share handed over, the local one is the last.
    EXPECT_EQ(config.TakeFixedDeviceHost(0), deck);
    EXPECT_FALSE(config.FixedDevice(0).GetHost());
    EXPECT_EQ(deck.use_count(), 1);
}

TEST(QNBConfigurationDeathTest, SettingTheHeldImplementerAgainIsACallersFault)
{
    int deletions = 0;
    auto* device = new CountedDevice(deletions);
    QNBConfiguration config(2);
    config.SetSlotDeviceImplementer(2, 0, device);
    // With debug checks on, the statement runs in a child process that must die with this message,
    // so the counts here stay as they were: one for the creator and one for the entry. With NDEBUG
    // defined it simply runs in this process, and the steps below must still end in a single
    // deletion.
    EXPECT_DEBUG_DEATH(config.SetSlotDeviceImplementer(2, 0, device), "holds this implementer");
    config.SetSlotDeviceImplementer(2, 0, nullptr);
    device->Release();
    EXPECT_EQ(deletions, 1);
}
