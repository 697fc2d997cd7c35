/*
 * Checks that a QNBConfiguration survives being written to a keyed archive and read back, and that
 * older, partial and damaged archives give the expected values or errors. A table of Field entries
 * drives the round trip: each entry sets a value on one configuration and later compares two
 * configurations. The first tests build their archives in C++. The fixture's tests instead run a
 * Python script that writes archives into a temporary folder, and SetUp must also install a
 * language table before any archive naming a custom language is read. Failures are compared as
 * text made of an exception's context and code, so a test pins both which layer refused the input
 * and why.
 */
#include "app/configuration/QNBConfiguration.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/international/QNBInternational.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/AppFolders.h"
#include "platform/AppIdentity.h"
#include "platform/PropertyList.h"
#include "platform/archive/KXKeyedArchiver.h"
#include "platform/archive/KXKeyedUnarchiver.h"
#include "tests/app/ConfigurationTestDevices.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/Unprivileged.h"

namespace fs = std::filesystem;
using quenby::test::CountedDevice;
using quenby::test::PlainDevice;
using quenby::test::TapeDeck;
using ConfigurationArchiveBytes = std::vector<uint8_t>;

namespace {

// The keys of a configuration archive, transcribed from its description.
std::set<std::string> ArchiveKeys()
{
    // 33 names stand here, and the loops add 32 for slots, 8 for paddles and 3 for buttons, 76 in
    // all. The last test compares this set for equality, so a key added to or dropped from the
    // archive must be changed here too.
    std::set<std::string> keys = {
        "QNBConfVersionNo", "QNBConfMonitorColor", "QNBConfShowScanlines", "QNBConfRamSize", "QNBConfROMPath",
        "QNBConfCanDisplayLowercase", "QNBConfCanTypeLowercase", "QNBConfShiftConnectedToPB2",
        "QNBConfVideoSwitchEnabled", "QNBConfBuiltInVideoPrimary", "QNBConfCassetteInAmpThreshold",
        "QNBConfFixedDevices[0]", "QNBConfGameMouseAcceleration", "QNBConfComputerType", "QNBConfUseSpecificROM",
        "QNBConfMainProcessorType", "QNBConfAuxSlotContents", "QNBConfZ80MHz", "QNBConf6502MHz",
        "QNBConfBackspaceIsLeftArrow", "QNBVideoScanFreq", "QNBRamWorksBanks", "QNBConfPhosphorRed",
        "QNBConfPhosphorGreen", "QNBConfPhosphorBlue", "QNBConfCurrentCharSet", "QNBConfCurrentCharSetName",
        "QNBConfSpeakerVolume", "QNBConfTopSpeedMode", "QNBConfHasNoSlotClock",
        "QNBConfUseArrowKeysForGameControl", "QNBConfInvertVerticalArrows", "QNBConfSlowDownWhenIdle",
    };
    // Indexes are part of the key text. Slot 6 adds QNBConfSlotContents[6], QNBConfCardOptions[6],
    // QNBConfSlotDevices[6][0] and QNBConfSlotDevices[6][1].
    for (int slot = 0; slot < 8; ++slot) {
        keys.insert("QNBConfSlotContents[" + std::to_string(slot) + "]");
        keys.insert("QNBConfCardOptions[" + std::to_string(slot) + "]");
        for (int connection = 0; connection < 2; ++connection)
            keys.insert("QNBConfSlotDevices[" + std::to_string(slot) + "][" + std::to_string(connection) + "]");
    }
    for (int paddle = 0; paddle < 4; ++paddle) {
        keys.insert("QNBConfAnalogGameControl[" + std::to_string(paddle) + "]");
        keys.insert("QNBConfGamePaddleAnalogOffset[" + std::to_string(paddle) + "]");
    }
    for (int button = 0; button < 3; ++button)
        keys.insert("QNBConfPBControl[" + std::to_string(button) + "]");
    return keys;
}

using EntryView = std::pair<int32_t, std::optional<QNBDeviceOptions>>;

// Copies the options out of their pointer, so that comparing two views compares contents and not
// addresses. A null pointer becomes nullopt, which keeps an entry without options distinct from
// one with an empty dictionary.
EntryView View(const QNBDeviceConfig& entry)
{
    return {entry.GetDeviceType(), entry.GetOptions() ? std::optional(*entry.GetOptions()) : std::nullopt};
}

// Gives 17 views in a fixed order: two connections for each of the eight slots, then the fixed
// entry last. Two configurations agree on their devices when these vectors are equal.
std::vector<EntryView> Entries(const QNBConfiguration& config)
{
    std::vector<EntryView> entries;
    for (int slot = 0; slot < 8; ++slot) {
        for (int connection = 0; connection < 2; ++connection)
            entries.push_back(View(config.SlotDevice(slot, connection)));
    }
    entries.push_back(View(config.FixedDevice(0)));
    return entries;
}

// One archived field: how a test gives it a value, and whether two configurations agree on it.
struct Field {
    const char* name;
    // The value must differ from what an empty archive reads as, or the round trip test reports
    // the field.
    std::function<void(QNBConfiguration&)> set;
    std::function<bool(const QNBConfiguration&, const QNBConfiguration&)> same;
};

// Builds the comparison from a single getter, whose result type needs an operator==. The getter is
// captured by copy because the Field outlives this call.
template <typename Get>
Field MakeField(const char* name, std::function<void(QNBConfiguration&)> set, Get get)
{
    return {name, std::move(set),
            [get](const QNBConfiguration& a, const QNBConfiguration& b) { return get(a) == get(b); }};
}

// Collects an indexed getter's results into one array, so that a single == covers all N elements.
// Each<int32_t, 4> calls get(0) to get(3) in that order.
template <typename T, size_t N, typename Get>
std::array<T, N> Each(Get get)
{
    std::array<T, N> values{};
    for (size_t i = 0; i < N; ++i)
        values[i] = get(int(i));
    return values;
}

std::vector<Field> Fields()
{
    using C = QNBConfiguration;
    // All the setters run in this order on one configuration before anything is compared. Where
    // the value after an empty archive is already true, as with built-in video primary and slow
    // down when idle, the setter uses false.
    return {
        MakeField("monitor", [](C& c) { c.SetMonitorColor(1); }, [](const C& c) { return c.GetMonitorColor(); }),
        MakeField("scanlines", [](C& c) { c.SetShowScanlines(true); }, [](const C& c) { return c.GetShowScanlines(); }),
        MakeField("RAM", [](C& c) { c.SetRamSize(64); }, [](const C& c) { return c.GetRamSize(); }),
        MakeField("specific ROM",
                  [](C& c) {
                      // The path is written to the archive only while this flag is on, so setting
                      // the path alone would not survive the round trip. The getter joins both,
                      // giving "1/roms/apple2plus.rom".
                      c.SetUseSpecificROM(true);
                      c.SetROMPath("/roms/apple2plus.rom");
                  },
                  [](const C& c) { return std::to_string(c.GetUseSpecificROM()) + c.GetROMPathString(); }),
        MakeField("language and lowercase display",
                  [](C& c) { c.SetCurrentCharSet(1000, "Klingon"); },
                  [](const C& c) {
                      // Number, name and the lowercase flag are compared as one string. Lowercase
                      // display follows the language, so it is checked here and not through a
                      // setter of its own.
                      std::string name;
                      const int32_t number = c.GetCurrentCharSet(&name);
                      return std::to_string(number) + name + std::to_string(c.GetCanDisplayLowercase());
                  }),
        MakeField("lowercase typing", [](C& c) { c.SetCanTypeLowercase(true); },
                  [](const C& c) { return c.GetCanTypeLowercase(); }),
        MakeField("shift to PB2", [](C& c) { c.SetShiftConnectedToPB2(true); },
                  [](const C& c) { return c.GetShiftConnectedToPB2(); }),
        MakeField("cards",
                  [](C& c) {
                      // Eight different numbers, so that two slots swapped on the way in or out
                      // would be noticed.
                      const int32_t cards[8] = {3, 14, 13, 5, 15, 16, 1, 10};
                      for (int slot = 0; slot < 8; ++slot)
                          c.SetSlotContents(slot, cards[slot]);
                  },
                  [](const C& c) { return Each<int32_t, 8>([&](int slot) { return c.GetSlotContents(slot); }); }),
        MakeField("video switch", [](C& c) { c.SetVideoSwitchEnabled(true); },
                  [](const C& c) { return c.GetVideoSwitchEnabled(); }),
        MakeField("built-in video primary", [](C& c) { c.SetBuiltInVideoPrimary(false); },
                  [](const C& c) { return c.GetBuiltInVideoPrimary(); }),
        MakeField("cassette threshold", [](C& c) { c.SetCassetteInAmpThreshold(42); },
                  [](const C& c) { return c.GetCassetteInAmpThreshold(); }),
        MakeField("device entries",
                  [](C& c) {
                      c.SetSlotDevice(1, 0, C::MakeDefaultPrinterConfig(5));
                      c.SetSlotDevice(5, 0, C::MakeDefaultPrinterConfig(6));
                      c.SlotDevice(6, 0).SetDeviceType(2);
                      c.SlotDevice(6, 0).SetOption("FixededVolume", "/disks/ProDOS.po");
                      // A type with no options at all. The entry at slot 7 below has an empty
                      // dictionary instead, and the archive has to keep the two apart.
                      c.SlotDevice(6, 1).SetDeviceType(2);
                      c.SlotDevice(7, 1).SetDeviceType(4);
                      c.SlotDevice(7, 1).SetOptions(std::make_shared<const QNBDeviceOptions>());
                      // Covers the nesting an options dictionary may have: an array of mixed
                      // types, raw data that includes a zero byte, and a dictionary inside a
                      // dictionary.
                      QNBDeviceOptions nested{{"Numbers", KXPlistValue::Array{1, 2.5, "three"}},
                                              {"Data", KXPlistValue::Data{0, 1, 2}},
                                              {"Inner", QNBDeviceOptions{{"Flag", true}}}};
                      c.SlotDevice(3, 0).SetDeviceType(99);
                      c.SlotDevice(3, 0).SetOptions(std::make_shared<const QNBDeviceOptions>(nested));
                      c.FixedDevice(0).SetDeviceType(3);
                      c.FixedDevice(0).SetOption("Counter", 7);
                  },
                  Entries),
        MakeField("card options",
                  [](C& c) {
                      c.SetCardOptions(2, AIIPrefs::DefaultSSCOptions());
                      // Spaces, quotes and a character outside ASCII check that card option
                      // strings keep their exact text.
                      AIIDictionary grappler;
                      grappler.SetBool("GrapplerTransparentMode", true);
                      grappler.SetString("Text with spaces", "é and \"quotes\"");
                      c.SetCardOptions(1, grappler);
                  },
                  [](const C& c) { return Each<AIIDictionary, 8>([&](int slot) { return c.GetCardOptions(slot); }); }),
        MakeField("game controls",
                  [](C& c) {
                      // Assigns 4, 3, 2, 1. An empty archive gives paddle 0 the value 1 and paddle
                      // 1 the value 4, so the reversed order differs from it.
                      for (int paddle = 0; paddle < 4; ++paddle)
                          c.SetAnalogGameControl(paddle, 4 - paddle);
                  },
                  [](const C& c) { return Each<int32_t, 4>([&](int n) { return c.GetAnalogGameControl(n); }); }),
        MakeField("mouse acceleration", [](C& c) { c.SetGameMouseAcceleration(12.5f); },
                  [](const C& c) { return c.GetGameMouseAcceleration(); }),
        // Already wired as on a IIe, so that reading leaves them as they are.
        MakeField("push buttons",
                  [](C& c) {
                      // The values are 21, 10 and 4, against 17, 10 and 0 from an empty archive.
                      // The computer type is set to 2 further down this table, and reading such a
                      // configuration rewires its buttons.
                      c.SetPBControl(0, 16 | 4 | 1);
                      c.SetPBControl(1, 8 | 2);
                      c.SetPBControl(2, 4);
                  },
                  [](const C& c) { return Each<int32_t, 3>([&](int n) { return c.GetPBControl(n); }); }),
        MakeField("computer type", [](C& c) { c.SetComputerType(2); }, [](const C& c) { return c.GetComputerType(); }),
        MakeField("processor", [](C& c) { c.SetMainProcessorType(1); },
                  [](const C& c) { return c.GetMainProcessorType(); }),
        MakeField("auxiliary slot", [](C& c) { c.SetAuxSlotContents(6); },
                  [](const C& c) { return c.GetAuxSlotContents(); }),
        MakeField("Z80 speed", [](C& c) { c.SetZ80MHz(4); }, [](const C& c) { return c.GetZ80MHz(); }),
        MakeField("6502 speed", [](C& c) { c.Set6502MHz(3); }, [](const C& c) { return c.Get6502MHz(); }),
        MakeField("backspace", [](C& c) { c.SetBackspaceIsLeftArrow(true); },
                  [](const C& c) { return c.GetBackspaceIsLeftArrow(); }),
        MakeField("frame rate", [](C& c) { c.SetVideoScanFreq(60); }, [](const C& c) { return c.GetVideoScanFreq(); }),
        MakeField("memory banks", [](C& c) { c.SetRamWorksBanks(8); },
                  [](const C& c) { return c.GetRamWorksBanks(); }),
        MakeField("phosphor", [](C& c) { c.SetPhosphorColor({10, 20, 30, 255}); },
                  [](const C& c) { return c.GetPhosphorColor(); }),
        MakeField("volume", [](C& c) { c.SetSpeakerVolume(0.5f); }, [](const C& c) { return c.GetSpeakerVolume(); }),
        MakeField("top speed", [](C& c) { c.SetTopSpeedMode(2); }, [](const C& c) { return c.GetTopSpeedMode(); }),
        MakeField("no-slot clock", [](C& c) { c.SetHasNoSlotClock(true); },
                  [](const C& c) { return c.GetHasNoSlotClock(); }),
        MakeField("arrow keys", [](C& c) { c.SetUseArrowKeysForGameControl(true); },
                  [](const C& c) { return c.GetUseArrowKeysForGameControl(); }),
        MakeField("inverted arrows", [](C& c) { c.SetInvertVerticalArrows(true); },
                  [](const C& c) { return c.GetInvertVerticalArrows(); }),
        MakeField("slow down when idle", [](C& c) { c.SetSlowDownWhenIdle(false); },
                  [](const C& c) { return c.GetSlowDownWhenIdle(); }),
        MakeField("paddle offsets",
                  [](C& c) {
                      // These are exact binary fractions, so the plain == of the comparison is not
                      // upset by rounding. The same holds for the 12.5 and 0.5 used for mouse
                      // acceleration and volume.
                      const double offsets[4] = {0.25, -0.5, 0.125, 1.5};
                      for (int paddle = 0; paddle < 4; ++paddle)
                          c.SetGamePaddleAnalogOffset(paddle, offsets[paddle]);
                  },
                  [](const C& c) { return Each<double, 4>([&](int n) { return c.GetGamePaddleAnalogOffset(n); }); }),
    };
}

// A well-formed archive without a single key. Reading it yields the value each field takes when
// its key is missing.
ConfigurationArchiveBytes EmptyArchive() { return KXKeyedArchiver().Finish(); }

// Forms text such as "QNBConfiguration 1". A null context counts as empty, since building a
// std::string from a null pointer is undefined.
std::string ConfigurationArchiveWhere(const KXException& error)
{
    return std::string(error.GetContext() ? error.GetContext() : "") + " " + std::to_string(error.GetCode());
}

// The context and code a constructor throws, "" when it throws nothing.
std::string FailureOf(const std::function<void()>& body)
{
    // Only KXException is turned into text; any other exception passes through and fails the test.
    // A caught one always yields at least a space and a number, so it cannot be mistaken for the
    // "" of success.
    try {
        body();
    } catch (const KXException& error) {
        return ConfigurationArchiveWhere(error);
    }
    return "";
}

} // namespace

TEST(QNBConfigurationArchive, EveryFieldReadsBackAsWritten)
{
    // The baseline comes from an empty archive and not from a numbered configuration, because
    // these are the values that a key lost in writing would fall back to.
    const QNBConfiguration empty(EmptyArchive(), {});
    QNBConfiguration written(empty);
    const std::vector<Field> fields = Fields();
    for (const Field& field : fields)
        field.set(written);
    PlainDevice drive;
    // A live implementer and a host are attached before writing, so that the last two checks can
    // show neither comes back from the archive.
    written.SetSlotDeviceImplementer(6, 0, &drive);
    written.SetFixedDeviceHost(0, std::make_shared<TapeDeck>());

    const QNBConfiguration read(written.DataRepresentation(), {});
    for (const Field& field : fields) {
        // Guards the check after it. If the test value equalled the fallback, a field that was
        // never archived would still read back as equal.
        EXPECT_FALSE(field.same(written, empty)) << field.name << ": the test gives it a value of its own";
        EXPECT_TRUE(field.same(read, written)) << field.name;
    }
    EXPECT_EQ(read.SlotDevice(6, 0).GetImplementer(), nullptr) << "implementers are never archived";
    EXPECT_FALSE(read.FixedDevice(0).GetHost());
}

TEST(QNBConfigurationArchive, TheArchiveHoldsEveryKeyOfItsTable)
{
    const ConfigurationArchiveBytes bytes = QNBConfiguration(2).DataRepresentation();
    const KXKeyedUnarchiver archive(bytes);
    // Looks only for missing keys. Keys beyond the table are caught by the comparison at the end
    // of the tests, which sees the whole archive.
    for (const std::string& key : ArchiveKeys())
        EXPECT_TRUE(archive.ContainsKey(key)) << key;
    EXPECT_EQ(archive.DecodeInt32("QNBConfVersionNo"), 9);
    EXPECT_FALSE(archive.ContainsKey("QNBConfSpeakerIsConnected"));
}

TEST(QNBConfigurationArchive, ASpecificROMIsArchivedOnlyWhileInUse)
{
    QNBConfiguration config(1);
    config.SetROMPath("/roms/apple2.rom");
    // The path is set once, before the loop. With the choice off the archive holds an empty path,
    // yet the configuration keeps its own, which the second pass then writes out.
    for (bool specific : {false, true}) {
        config.SetUseSpecificROM(specific);
        const KXKeyedUnarchiver archive(config.DataRepresentation());
        EXPECT_EQ(archive.DecodeString("QNBConfROMPath"), specific ? "/roms/apple2.rom" : "") << specific;
        EXPECT_EQ(archive.DecodeBool("QNBConfUseSpecificROM"), specific);
    }
}

TEST(QNBConfigurationArchive, DeviceEntryArchives)
{
    QNBConfiguration config(2);
    config.SlotDevice(2, 0).SetDeviceType(7);
    config.SlotDevice(2, 0).SetOption("CfgSerialPortName", "/dev/ttyUSB0");
    config.FixedDevice(0).SetDeviceType(7);  // not a serial port where it stands: no marker

    // One expected entry archive: its device type, whether it has an options key, and whether it
    // carries the serial port marker.
    struct Case {
        const char* what;
        ConfigurationArchiveBytes archive;
        int32_t type;
        bool options;
        bool marker;
    };
    // The marker belongs to type 7 in a slot. The printer shows that another type with options
    // lacks it, and the fixed entry shows that type 7 outside a slot lacks it as well.
    const Case cases[] = {
        {"serial connection", config.EncodeSlotDevice(2, 0), 7, true, true},
        {"printer", config.EncodeSlotDevice(1, 0), 5, true, false},
        {"drive without options", config.EncodeSlotDevice(6, 1), 2, false, false},
        {"nothing", config.EncodeSlotDevice(0, 0), 0, false, false},
        {"fixed entry", config.EncodeFixedDevice(0), 7, false, false},
    };
    for (const Case& c : cases) {
        const KXKeyedUnarchiver archive(c.archive);
        EXPECT_EQ(archive.DecodeInt32("QNBConfDeviceType"), c.type) << c.what;
        EXPECT_EQ(archive.ContainsKey("QNBConfOptions"), c.options) << c.what;
        EXPECT_EQ(archive.ContainsKey("QNBConfSavedAsModernSerialPort"), c.marker) << c.what;
        // Relies on DecodeBool giving false for an absent key, which is the outcome expected in
        // four of the five cases.
        EXPECT_EQ(archive.DecodeBool("QNBConfSavedAsModernSerialPort"), c.marker) << c.what;
    }

    // Reading the serial entry back gains the marker as an option.
    QNBConfiguration other(1);
    // Decodes into a different slot of a different configuration: an entry archive does not say
    // where it came from.
    other.DecodeSlotDevice(3, 0, config.EncodeSlotDevice(2, 0));
    EXPECT_EQ(other.SlotDevice(3, 0).GetOption("QNBConfSavedAsModernSerialPort"), KXPlistValue(true));
    EXPECT_EQ(other.SlotDevice(3, 0).GetOption("CfgSerialPortName"), KXPlistValue("/dev/ttyUSB0"));

    // Decoding forgets an implementer without counting it, and lets go of a fixed host.
    int deletions = 0;
    // The test starts with a reference of its own, and attaching the device to the slot adds a
    // second. Decoding drops the pointer but not that second reference, so it takes two Release
    // calls here before the device is deleted.
    auto* port = new CountedDevice(deletions);
    other.SetSlotDeviceImplementer(1, 0, port);
    other.DecodeSlotDevice(1, 0, std::nullopt);
    EXPECT_EQ(View(other.SlotDevice(1, 0)), EntryView(0, std::nullopt)) << "an absent archive is an empty entry";
    EXPECT_EQ(other.SlotDevice(1, 0).GetImplementer(), nullptr);
    port->Release();
    EXPECT_EQ(deletions, 0) << "the entry's reference was not given up";
    port->Release();
    EXPECT_EQ(deletions, 1);

    auto deck = std::make_shared<TapeDeck>();
    // The configuration now shares the deck, making two owners. A count of 1 after decoding shows
    // that its share was released.
    other.SetFixedDeviceHost(0, deck);
    other.DecodeFixedDevice(0, config.EncodeFixedDevice(0));
    EXPECT_EQ(deck.use_count(), 1);
    EXPECT_EQ(other.FixedDevice(0).GetDeviceType(), 7);
}

TEST(QNBConfigurationArchive, AnUnreadableDocumentIsError1)
{
    const fs::path path = quenby::test::WriteFile("locked.qnb", QNBConfiguration(2).DataRepresentation());
    // Takes away all permission bits, so that the file exists but cannot be opened by an ordinary
    // user.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    // A privileged user can read a file whatever its mode bits say, so the attempt runs without
    // privileges. The outcome comes back as a number: 0 if nothing was thrown, 100 if the context
    // was wrong, otherwise the exception's code.
    const int code = quenby::test::RunAsUnprivileged([&] {
        try {
            QNBConfiguration config(path.string(), {});
        } catch (const KXException& error) {
            return std::string(error.GetContext()) == "QNBConfiguration" ? error.GetCode() : 100;
        }
        return 0;
    });
    EXPECT_EQ(code, 1);

    EXPECT_EQ(FailureOf([] { QNBConfiguration("/no/such/document.qnb", {}); }), "QNBConfiguration 1");
    // A directory exists but cannot be read as a document, and it gives the same error as a
    // missing file.
    EXPECT_EQ(FailureOf([] { QNBConfiguration(quenby::test::TestTempDir().string(), {}); }), "QNBConfiguration 1");
    // Looks only at the text of the exception. That this path throws at all is established by the
    // FailureOf check on the same name above.
    try {
        QNBConfiguration("/no/such/document.qnb", {});
    } catch (const KXException& error) {
        EXPECT_STREQ(error.GetText(), "/no/such/document.qnb") << "the alert names the file";
    }
}

// Archives written by plistlib, in the layouts of earlier versions and of other writers.
class QNBConfigurationPythonArchivesConformance : public ::testing::Test {
protected:
    // Runs before each test of the fixture. Without Python the test is skipped and not failed. The
    // language file must be written before mLanguages is loaded from it.
    void SetUp() override
    {
        if (!quenby::test::HavePython())
            GTEST_SKIP() << "no " << quenby::test::kPython;
        mFolder = quenby::test::TestTempDir() / "archives";
        // The quotes keep the folder a single argument even if its path contains a space.
        const std::string folder = "'" + mFolder.string() + "'";
        ASSERT_EQ(quenby::test::RunPythonScript("tests/app/configuration_archives.py", folder), 0);

        // A custom language whose picture an old archive may name.
        fs::create_directories(AppFolders::CharacterSetsFolder());
        // This entry is what lets v6-custom-known resolve to language 1000 named "Klingon". An
        // archive whose picture is not found here falls back to language 1 with no name.
        const QVariantMap table{{"Klingon", QVariantMap{{"CharacterSet", "Klingon.tiff"}, {"Icon", "Klingon.png"}}}};
        const std::optional<QByteArray> xml = PropertyList::XML(table);
        ASSERT_TRUE(xml);
        QFile file(QString::fromStdString(AppFolders::CharacterSetsFolder() + "/International.plist"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*xml);
        // Closing flushes the buffered text to disk. Otherwise the load that follows could find an
        // incomplete file.
        file.close();
        mLanguages = QNBInternational::internationalFromFile("International.plist", AppFolders::ResourceFolder(),
                                                             AppFolders::CharacterSetsFolder());
    }

    // Tests of whole documents pass this path to the constructor; tests of bare archives go
    // through Archive and pass the bytes.
    std::string Path(const std::string& name) const { return (mFolder / (name + ".archive")).string(); }
    ConfigurationArchiveBytes Archive(const std::string& name) const { return quenby::test::ReadAll(Path(name)); }

    // The returned function holds a plain pointer to the fixture's language table, so it must not
    // be called after the fixture is gone. It delivers its results through the two reference
    // parameters.
    QNBCharSetConversion Conversion() const
    {
        return [languages = mLanguages.get()](int number, const std::string& name, int& language,
                                              std::string& languageName) {
            languages->convertCharSetNo(number, name, language, languageName);
        };
    }

    QNBConfiguration Read(const std::string& name) const { return QNBConfiguration(Archive(name), Conversion()); }

    fs::path mFolder;
    // Owns the table that the functions from Conversion point into, so it must stay in place while
    // any of them is in use.
    std::unique_ptr<QNBInternational> mLanguages;
};

TEST_F(QNBConfigurationPythonArchivesConformance, Version6ArchivesAreConverted)
{
    // Only what differs between the archives stands in the table. The values they share are
    // checked directly in the loop.
    struct Case {
        const char* name;
        int32_t charSet;
        std::string charSetName;
        std::array<int32_t, 3> buttons;
        bool lowercase;
    };
    // The button numbers are sums: 24 is 16 + 8, 17 is 16 + 1 and 10 is 8 + 2. A version 6 archive
    // with an unknown custom picture falls back to language 1, while v7-custom keeps number 1000
    // and its name although the table has no such entry.
    const Case cases[] = {
        {"v6-iiplus", 2, "", {24, 24, 24}, false},
        {"v6-iie", 1, "", {16, 8, 0}, true},
        {"v6-custom-known", 1000, "Klingon", {17, 10, 0}, true},
        {"v6-custom-unknown", 1, "", {17, 10, 0}, true},
        {"v6-builtin", 4, "", {17, 10, 0}, true},
        {"v7-custom", 1000, "Nowhere.tiff", {17, 10, 0}, true},
    };
    const std::array<int32_t, 8> cards = {3, 14, 8, 5, 15, 7, 1, 17};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QNBConfiguration config = Read(c.name);
        // A starting value that no case expects, so that an empty name proves the getter wrote to
        // it.
        std::string name = "unset";
        EXPECT_EQ(config.GetCurrentCharSet(&name), c.charSet);
        EXPECT_EQ(name, c.charSetName);
        EXPECT_EQ(config.GetCanDisplayLowercase(), c.lowercase) << "lower case follows the language";
        for (int button = 0; button < 3; ++button)
            EXPECT_EQ(config.GetPBControl(button), c.buttons[size_t(button)]) << button;

        // What every one of these archives holds, and what version 6 did not know.
        EXPECT_EQ(config.GetMonitorColor(), 0);
        EXPECT_TRUE(config.GetShowScanlines());
        EXPECT_EQ(config.GetRamSize(), 48);
        EXPECT_TRUE(config.GetUseSpecificROM()) << "no choice yet: the named ROM (here none)";
        EXPECT_EQ(config.GetROMPathString(), "");
        for (int slot = 0; slot < 8; ++slot)
            EXPECT_EQ(config.GetSlotContents(slot), cards[size_t(slot)]);
        EXPECT_EQ(View(config.SlotDevice(1, 0)),
                  EntryView(5, QNBDeviceOptions({{"HexMode", true}, {"8thBit", false}, {"PageLength", 12},
                                                 {"Switches1", 224}, {"Switches2", 3}})));
        EXPECT_EQ(View(config.SlotDevice(6, 0)),
                  EntryView(2, QNBDeviceOptions({{"FixededVolume", "/disks/dos33.dsk"}})));
        // A drive with a type but no options must not come back with an empty dictionary.
        EXPECT_EQ(View(config.SlotDevice(6, 1)), EntryView(2, std::nullopt));
        EXPECT_EQ(View(config.SlotDevice(2, 0)), EntryView(0, std::nullopt));
        EXPECT_EQ(View(config.FixedDevice(0)), EntryView(3, std::nullopt));
        EXPECT_EQ(config.GetCardOptions(2), AIIDictionary());
        EXPECT_EQ(config.GetAnalogGameControl(0), 3);
        EXPECT_EQ(config.GetAnalogGameControl(3), 2);
        EXPECT_EQ(config.GetGameMouseAcceleration(), 75.0f);
        EXPECT_EQ(config.GetSpeakerVolume(), 1.0f) << "the speaker was connected";
        EXPECT_EQ(config.GetVideoScanFreq(), 30u);
        EXPECT_EQ(config.GetRamWorksBanks(), 1);
        EXPECT_EQ(config.GetPhosphorColor(), (AIIRGBValue{0x32, 0xFF, 0x32, 0xFF}));
        EXPECT_TRUE(config.GetSlowDownWhenIdle());
        EXPECT_EQ(config.GetTopSpeedMode(), 0);
    }
}

TEST_F(QNBConfigurationPythonArchivesConformance, MissingKeysTakeTheirDefaults)
{
    const QNBConfiguration config = Read("empty");
    EXPECT_EQ(config.GetMonitorColor(), 0);
    EXPECT_FALSE(config.GetShowScanlines());
    EXPECT_EQ(config.GetRamSize(), 0);
    // With neither choice nor path archived, a specific ROM counts as chosen and its path is
    // empty. The default ROM's path is still available through its own getter.
    EXPECT_TRUE(config.GetUseSpecificROM());
    EXPECT_STREQ(config.GetROMPath(), "");
    EXPECT_EQ(std::string(config.GetDefaultROMPath()), AppFolders::ResourcePath("Default.rom"));
    EXPECT_FALSE(config.GetCanTypeLowercase());
    EXPECT_FALSE(config.GetShiftConnectedToPB2());
    for (int slot = 0; slot < 8; ++slot) {
        EXPECT_EQ(config.GetSlotContents(slot), 0);
        EXPECT_EQ(config.GetCardOptions(slot), AIIDictionary());
    }
    for (const EntryView& entry : Entries(config))
        EXPECT_EQ(entry, EntryView(0, std::nullopt)) << "an absent entry is empty, the cassette's too";
    EXPECT_FALSE(config.GetVideoSwitchEnabled());
    EXPECT_TRUE(config.GetBuiltInVideoPrimary());
    // Compared with the shared default and not with a number, so the test follows if that default
    // changes.
    EXPECT_EQ(config.GetCassetteInAmpThreshold(), AIIPrefs::DefaultCassetteInAmpThreshold());
    EXPECT_EQ(config.GetAnalogGameControl(0), 1);
    EXPECT_EQ(config.GetAnalogGameControl(1), 4);
    EXPECT_EQ(config.GetGameMouseAcceleration(), 50.0f);
    // Computer type 0 leaves the default wiring alone. With type 2, the document test below gets
    // 16 and 8 where 17 and 10 stand here.
    EXPECT_EQ(config.GetPBControl(0), 17);
    EXPECT_EQ(config.GetPBControl(1), 10);
    EXPECT_EQ(config.GetPBControl(2), 0);
    EXPECT_EQ(config.GetComputerType(), 0);
    EXPECT_EQ(config.GetMainProcessorType(), 0);
    EXPECT_EQ(config.GetZ80MHz(), 2);
    EXPECT_EQ(config.Get6502MHz(), 1);
    EXPECT_FALSE(config.GetBackspaceIsLeftArrow());
    EXPECT_EQ(config.GetVideoScanFreq(), 30u);
    EXPECT_EQ(config.GetRamWorksBanks(), 1);
    EXPECT_EQ(config.GetPhosphorColor(), (AIIRGBValue{0x32, 0xFF, 0x32, 0xFF}));
    std::string name = "unset";
    EXPECT_EQ(config.GetCurrentCharSet(&name), 2) << "no language and no lower case: upper case only";
    EXPECT_EQ(name, "");
    EXPECT_FALSE(config.GetCanDisplayLowercase());
    // With no volume and no sign of a connected speaker the result is silence. The older archives
    // above, whose speaker was connected, read as full volume.
    EXPECT_EQ(config.GetSpeakerVolume(), 0.0f);
    EXPECT_EQ(config.GetTopSpeedMode(), 0);
    EXPECT_FALSE(config.GetHasNoSlotClock());
    EXPECT_FALSE(config.GetUseArrowKeysForGameControl());
    EXPECT_FALSE(config.GetInvertVerticalArrows());
    EXPECT_TRUE(config.GetSlowDownWhenIdle());
    for (int paddle = 0; paddle < 4; ++paddle)
        EXPECT_EQ(config.GetGamePaddleAnalogOffset(paddle), 0.0);
}

TEST_F(QNBConfigurationPythonArchivesConformance, PartialArchives)
{
    const QNBConfiguration lowercase = Read("lowercase-without-charset");
    // The lowercase flag decides when no language is stored: set, it gives language 1; absent, as
    // in the empty archive, language 2.
    EXPECT_EQ(lowercase.GetCurrentCharSet(), 1);
    EXPECT_TRUE(lowercase.GetCanDisplayLowercase());

    const QNBConfiguration named = Read("rom-path-only");
    EXPECT_TRUE(named.GetUseSpecificROM()) << "a path without the choice is a specific ROM";
    EXPECT_EQ(named.GetROMPathString(), "/roms/apple2.rom");

    const QNBConfiguration relative = Read("rom-path-relative");
    // A relative ROM path is resolved against the application folder, not the current directory.
    EXPECT_EQ(std::string(relative.GetROMPath()), AppFolders::ApplicationFolder() + "/apple2.rom");

    const QNBConfiguration unused = Read("rom-path-unused");
    // The two path getters differ here. GetROMPathString is empty while the specific ROM is not in
    // use, whereas GetROMPath still returns the stored path.
    EXPECT_FALSE(unused.GetUseSpecificROM());
    EXPECT_EQ(unused.GetROMPathString(), "");
    EXPECT_STREQ(unused.GetROMPath(), "/roms/apple2.rom");

    // A component wider than a byte keeps its low eight bits, so 0x180 would read as 0x80. Alpha
    // is 0xFF whichever colour results.
    EXPECT_EQ(Read("phosphor").GetPhosphorColor(), (AIIRGBValue{0xFF, 0x80, 0x00, 0xFF})) << "the low bytes";
    EXPECT_EQ(Read("phosphor-partial").GetPhosphorColor(), (AIIRGBValue{0x32, 0xFF, 0x32, 0xFF}))
        << "two of three components are not a colour";
}

TEST_F(QNBConfigurationPythonArchivesConformance, SerialEntriesAndCardOptions)
{
    const QNBConfiguration config = Read("serial");
    EXPECT_EQ(View(config.SlotDevice(2, 0)),
              EntryView(7, QNBDeviceOptions({{"CfgSerialPortName", "/dev/ttyS0"},
                                             {"QNBConfSavedAsModernSerialPort", true}})));
    EXPECT_EQ(View(config.SlotDevice(4, 0)), EntryView(7, std::nullopt)) << "no marker, no option";

    AIIDictionary expected;
    expected.SetString("Alpha", "first");
    expected.SetString("SSCSwitchesBank1", "112");
    expected.SetString("SSCSwitchesBank2", "11");
    expected.SetString("Zed", "last");
    EXPECT_EQ(config.GetCardOptions(2), expected);

    // Written again, the card options are the very bytes Python laid out.
    const KXKeyedUnarchiver python(Archive("serial"));
    // Encodes the configuration just read, so the comparison covers decoding and encoding
    // together. Equal bytes also pin the order of the entries and the layout of their strings,
    // which comparing dictionaries would not show.
    const KXKeyedUnarchiver ours(config.DataRepresentation());
    EXPECT_EQ(ours.DecodeData("QNBConfCardOptions[2]"), python.DecodeData("QNBConfCardOptions[2]"));
    EXPECT_EQ(QNBConfiguration(config.DataRepresentation(), {}).GetCardOptions(2), expected);
}

TEST_F(QNBConfigurationPythonArchivesConformance, DamagedArchivesAreRefused)
{
    struct Case {
        const char* name;
        const char* failure;
    };
    // Errors from the card options, the stream and the unarchiver reach the caller with their own
    // context when the constructor is given bytes. Only the unsupported card type is reported by
    // the configuration itself.
    const Case cases[] = {
        {"card-type-2", "QNBConfiguration 3"},
        {"card-options-version-2", "AIIComputerPart 1"},
        {"card-options-short", "AIIStream 2"},
        {"not-a-plist", "KXKeyedUnarchiver 1"},
        {"plain-plist", "KXKeyedUnarchiver 2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureOf([&] { QNBConfiguration(Archive(c.name), Conversion()); }), c.failure) << c.name;
}

TEST_F(QNBConfigurationPythonArchivesConformance, DocumentFiles)
{
    const QNBConfiguration config(Path("document"), Conversion());
    EXPECT_EQ(config.GetComputerType(), 2);
    // The buttons hold just 16 and 8, without the extra 1 and 2 of the default wiring.
    EXPECT_EQ(config.GetPBControl(0), 16) << "the IIe's buttons are rewired at every version";
    EXPECT_EQ(config.GetPBControl(1), 8);
    EXPECT_EQ(config.GetPBControl(2), 0);
    EXPECT_EQ(config.GetCurrentCharSet(), 1);

    struct Case {
        const char* name;
        const char* failure;
    };
    // Given a path, the constructor reports any trouble with the document around the configuration
    // as error 2. That includes not-a-plist and plain-plist, which raise unarchiver errors when
    // passed as bytes. A bad card type remains error 3 by either route.
    const Case cases[] = {
        {"document-other-application", "QNBConfiguration 2"},
        {"document-without-identifier", "QNBConfiguration 2"},
        {"document-identifier-number", "QNBConfiguration 2"},
        {"document-without-configuration", "QNBConfiguration 2"},
        {"document-configuration-text", "QNBConfiguration 2"},
        {"not-a-plist", "QNBConfiguration 2"},
        {"plain-plist", "QNBConfiguration 2"},
        {"document-card-type-2", "QNBConfiguration 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FailureOf([&] { QNBConfiguration(Path(c.name), Conversion()); }), c.failure) << c.name;
}

TEST_F(QNBConfigurationPythonArchivesConformance, PlistlibSeesExactlyTheKeysOfTheTable)
{
    // Python needs a file to open, so the archive is written out first. This is the reverse of the
    // other fixture tests, which read what Python wrote.
    const fs::path path = quenby::test::WriteFile("ours.archive", QNBConfiguration(1).DataRepresentation());
    std::string described;
    ASSERT_EQ(quenby::test::RunPythonScript("tests/archive/keyed_archive_peer.py", "describe '" + path.string() + "'",
                                            &described),
              0);
    std::set<std::string> keys;
    // The peer prints one JSON object; its top-level keys are the quoted names before ':'
    // at nesting depth 1.
    int depth = 0;
    // In {"A": {"B": 1}} the name A is met at depth 1 and kept, while B is met at depth 2 and
    // passed over. Strings are stepped over whole, so brackets inside them do not change the
    // depth.
    for (size_t at = 0; at < described.size(); ++at) {
        const char c = described[at];
        if (c == '{' || c == '[')
            ++depth;
        else if (c == '}' || c == ']')
            --depth;
        else if (c == '"') {
            // Takes the next quote as the end of the string, which presumes that the peer's output
            // has no escaped quotes.
            const size_t end = described.find('"', at + 1);
            ASSERT_NE(end, std::string::npos);
            // The colon must follow the closing quote directly. It separates names from string
            // values, which at this depth are followed by a comma or a brace.
            if (depth == 1 && end + 1 < described.size() && described[end + 1] == ':')
                keys.insert(described.substr(at + 1, end - at - 1));
            // Moves to the closing quote, and the loop's increment then passes it. Otherwise that
            // quote would be taken for the start of another string.
            at = end;
        }
    }
    // Set equality works both ways, so a key that the archive holds but the table lacks fails here
    // too.
    EXPECT_EQ(keys, ArchiveKeys());
}
