#include "app/inspector/model/QNBInspectorSettings.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include "core/AIIInspector.h"
#include "core/AIIVideoInfo.h"
#include "platform/archive/KXKeyedArchiver.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace {

using Settings = QNBInspectorSettings;

// The machine as the settings see it: 64 KB of memory and the registers.
class FakeInspector final : public AIIInspector {
public:
    std::array<uint8_t, 0x10000> memory{};
    AIIInspectorRegisters registers;
    int processorType = 0;

    bool IsInBreak() override { return true; }
    void Break() override {}
    void Resume() override {}
    bool GetRegisters(AIIInspectorRegisters* out) override
    {
        *out = registers;
        return true;
    }
    void SetRegisters(const AIIInspectorRegisters& r) override { registers = r; }
    int GetProcessorType() override { return processorType; }
    bool GetStackPage(uint8_t[256], uint8_t[256]) override { return false; }
    bool GetBankedStackPage(uint8_t[256], uint8_t[256], int) override { return false; }
    unsigned ReadMemory(uint8_t* buffer, uint16_t address, unsigned count) override
    {
        count = std::min(count, 0x10000u - address);
        std::copy_n(memory.begin() + address, count, buffer);
        return count;
    }
    unsigned ReadBankedMemory(uint8_t* buffer, uint16_t address, unsigned count,
                              const MemoryBankConfiguration&) override
    {
        return ReadMemory(buffer, address, count);
    }
    void WriteBankedMemory(const uint8_t*, uint16_t, unsigned, const MemoryBankConfiguration&) override {}
    uint8_t GetOpcodeAtPC() override { return memory[registers.pc]; }
    int GetSlotCardType(int) override { return 0; }
    int GetComputerType() override { return 1; }
    void GetMemoryBankCounts(int* mainKB, int* extraKB) override { *mainKB = 48, *extraKB = 16; }
    void GetCurrentBankSelection(MemoryBankConfiguration* out) override { *out = {}; }
    void GetVideoState(VideoSettings*) override {}
    bool SearchMemory(const uint8_t*, unsigned, uint16_t*, const MemoryBankConfiguration&) override { return false; }
    unsigned GetTrailLength() override { return 0; }
    AIITrailEntry GetTrailEntry(unsigned) override { return {}; }
    void ClearTrail() override {}
    std::unique_ptr<AIIVideoInfo> RenderScreen(const VideoSettings&, bool, int, const uint8_t*, int, int, int,
                                               AIIRGBValue) override
    {
        return nullptr;
    }
};

struct Attached {
    FakeInspector inspector;
    Settings settings{nullptr};
    Attached() { settings.SetInspector(&inspector); }
};

} // namespace

TEST(QNBInspectorSettings, ReasonsComeInTheirOrder)
{
    struct Case {
        const char* name;
        std::function<void(Attached&)> arrange;
        int reason;
    };
    constexpr uint16_t pc = 0x0300;
    const auto watchMemory = [](Attached& a) {
        a.inspector.memory[0x10] = 1;
        a.settings.AddMemoryWatchpointAtCurrentValue(0x10, true, "");
        a.inspector.memory[0x10] = 2;
    };
    const auto watchA = [](Attached& a) {
        a.settings.AddProcessorWatchpointAtCurrentValue(Settings::kItemA, true);
        a.inspector.registers.a = 9;
    };
    const Case cases[] = {
        {"nothing set", [](Attached&) {}, 0},
        {"a breakpoint before a BRK", [](Attached& a) {
             a.settings.SetBreakOnBRK(true);
             a.settings.SetBreakpoint(pc, true);
         }, 1},
        {"BRK before invalid: $00 is valid", [](Attached& a) {
             a.settings.SetBreakOnBRK(true);
             a.settings.SetBreakOnInvalid(true);
         }, 2},
        {"BRK off", [](Attached& a) { a.settings.SetBreakOnInvalid(true); }, 0},
        {"an invalid opcode", [](Attached& a) {
             a.inspector.memory[pc] = 0x02;
             a.settings.SetBreakOnInvalid(true);
         }, 3},
        {"BRA is invalid on the NMOS 6502", [](Attached& a) {
             a.inspector.memory[pc] = 0x80;
             a.settings.SetBreakOnInvalid(true);
         }, 3},
        {"... and valid on the 65C02", [](Attached& a) {
             a.inspector.processorType = 1;
             a.settings.SetInspector(&a.inspector);
             a.inspector.memory[pc] = 0x80;
             a.settings.SetBreakOnInvalid(true);
         }, 0},
        {"an invalid opcode before a memory watchpoint", [&](Attached& a) {
             a.inspector.memory[pc] = 0x03;
             a.settings.SetBreakOnInvalid(true);
             watchMemory(a);
         }, 3},
        {"a memory watchpoint before a processor watchpoint", [&](Attached& a) {
             a.inspector.memory[pc] = 0xEA;
             watchMemory(a);
             watchA(a);
         }, 6},
        {"a processor watchpoint", [&](Attached& a) { watchA(a); }, 7},
        {"a disabled watchpoint", [](Attached& a) {
             a.settings.AddMemoryWatchpointAtCurrentValue(0x10, false, "");
             a.inspector.memory[0x10] = 5;
         }, 0},
    };
    for (const Case& c : cases) {
        Attached a;
        c.arrange(a);
        EXPECT_EQ(a.settings.CheckBreakConditions(pc), c.reason) << c.name;
    }
}

TEST(QNBInspectorSettings, OneBreakpointPerAddressAndOnlyEnabledOnesInTheFastSet)
{
    Attached a;
    a.settings.SetBreakpoint(0x0300, true, std::string("loop"));
    a.settings.DisableBreakpoint(0x0300);
    EXPECT_FALSE(a.settings.HasBreakpointAt(0x0300));
    EXPECT_EQ(a.settings.CheckBreakConditions(0x0300), 0);
    ASSERT_TRUE(a.settings.FindDisabledBreakpoint(0x0300));
    EXPECT_EQ(a.settings.FindBreakpoint(0x0300)->comment, "loop"); // kept, shown as disabled

    a.settings.DisableBreakpoint(0x0400); // creates a disabled one
    a.settings.EnableBreakpoint(0x0300);
    a.settings.SetBreakpoint(0x0300, true, std::string("again"));
    ASSERT_EQ(a.settings.GetBreakpoints().size(), 2u);
    EXPECT_EQ(a.settings.GetBreakpoints()[0].comment, "again");
    EXPECT_TRUE(a.settings.HasBreakpointAt(0x0300));
    EXPECT_EQ(a.settings.CheckBreakConditions(0x0300), 1);
    EXPECT_FALSE(a.settings.GetBreakpoints()[1].enabled);
    EXPECT_EQ(a.settings.FindDisabledBreakpoint(0x0300), nullptr);

    a.settings.RemoveBreakpoint(0x0300);
    EXPECT_FALSE(a.settings.HasBreakpointAt(0x0300));
    EXPECT_EQ(a.settings.FindBreakpoint(0x0300), nullptr);
    EXPECT_EQ(a.settings.GetBreakpoints().size(), 1u);
}

TEST(QNBInspectorSettings, AWatchpointFiresOncePerChange)
{
    Attached a;
    a.inspector.memory[0x1234] = 0x12;
    a.settings.AddMemoryWatchpointAtCurrentValue(0x1234, true, "counter");
    a.settings.AddMemoryWatchpointAtCurrentValue(0x1234, true, "twice"); // ignored
    ASSERT_EQ(a.settings.GetMemoryWatchpoints().size(), 1u);
    EXPECT_EQ(a.settings.CheckBreakConditions(0x0300), 0);

    a.inspector.memory[0x1234] = 0x13;
    EXPECT_EQ(a.settings.CheckBreakConditions(0x0300), 6);
    int address = 0;
    uint8_t oldValue = 0;
    uint8_t newValue = 0;
    a.settings.GetMemoryWatchHit(&address, &oldValue, &newValue);
    EXPECT_EQ(address, 0x1234);
    EXPECT_EQ(oldValue, 0x12);
    EXPECT_EQ(newValue, 0x13);

    // The break takes the value shown as the new reference.
    a.settings.RefreshWatchpointReferences();
    EXPECT_EQ(a.settings.GetMemoryWatchpoints()[0].referenceValue, 0x13);
    EXPECT_EQ(a.settings.CheckBreakConditions(0x0300), 0);
}

TEST(QNBInspectorSettings, WatchpointsAddedWithoutAnInspectorTakeTheirReferenceWhenOneAttaches)
{
    FakeInspector inspector;
    Settings settings(nullptr);
    settings.AddMemoryWatchpointAtCurrentValue(0x0300, true, "");
    settings.AddProcessorWatchpointAtCurrentValue(Settings::kItemX, true);
    // Read from an archive: the stored reference stands.
    settings.AddMemoryWatchpoint(0x0301, true, "", 0x55);
    inspector.memory[0x0300] = 0x12;
    inspector.memory[0x0301] = 0x99;
    inspector.registers.x = 0x34;
    settings.SetInspector(&inspector);
    EXPECT_EQ(settings.GetMemoryWatchpoints()[0].referenceValue, 0x12);
    EXPECT_EQ(settings.GetMemoryWatchpoints()[1].referenceValue, 0x55);
    EXPECT_EQ(settings.GetProcessorWatchpoints()[0].referenceValue, 0x34);

    // Taken once: a later attach keeps it.
    settings.SetInspector(nullptr);
    inspector.memory[0x0300] = 0x13;
    settings.SetInspector(&inspector);
    EXPECT_EQ(settings.GetMemoryWatchpoints()[0].referenceValue, 0x12);
    EXPECT_EQ(settings.CheckBreakConditions(0x0800), 6);
}

TEST(QNBInspectorSettings, AFlagItemWatchesItsMaskedBit)
{
    Attached a;
    a.inspector.registers.p = 0xB1;
    a.settings.AddProcessorWatchpointAtCurrentValue(Settings::kItemN, true);
    a.settings.AddProcessorWatchpointAtCurrentValue(Settings::kItemN, true); // ignored
    ASSERT_EQ(a.settings.GetProcessorWatchpoints().size(), 1u);
    EXPECT_EQ(a.settings.GetProcessorWatchpoints()[0].referenceValue, 0x80);
    a.inspector.registers.p = 0x31;
    EXPECT_EQ(a.settings.CheckBreakConditions(0x0300), 7);
    int item = 0;
    uint8_t oldValue = 0;
    uint8_t newValue = 0;
    a.settings.GetProcessorWatchHit(&item, &oldValue, &newValue);
    EXPECT_EQ(item, Settings::kItemN);
    EXPECT_EQ(oldValue, 0x80);
    EXPECT_EQ(newValue, 0x00);

    const AIIInspectorRegisters r{1, 2, 3, 0xF0, 0xFF, 0x1234, 0};
    const uint8_t expected[] = {1, 2, 3, 0xF0, 0xFF, 0x80, 0x40, 0x10, 0x08, 0x04, 0x02, 0x01, 0};
    for (int i = 0; i <= Settings::kProcessorItemCount; ++i)
        EXPECT_EQ(Settings::GetProcessorItemValue(r, i), expected[i]) << i;
}

TEST(QNBInspectorSettings, TrailSize)
{
    Settings settings(nullptr);
    EXPECT_FALSE(settings.GetTrailActive());
    EXPECT_EQ(settings.GetTrailSize(), 1000);
    settings.SetTrail(true, 250);
    settings.SetTrail(false, 0); // keeps the size
    EXPECT_FALSE(settings.GetTrailActive());
    EXPECT_EQ(settings.GetTrailSize(), 250);
    settings.SetTrail(true, 0);
    EXPECT_TRUE(settings.GetTrailActive());
    EXPECT_EQ(settings.GetTrailSize(), 250);
}

// ---- the archive ------------------------------------------------------------------------

namespace {

void Fill(Settings& settings)
{
    settings.SetBreakpoint(0x0800, true, std::string("start"));
    settings.SetBreakpoint(0xFFFE, false, std::string("caf\u00e9"));
    settings.SetBreakpoint(0x0300, true);
    settings.SetBreakOnBRK(true);
    settings.AddMemoryWatchpoint(0x0006, true, "count", 0x12);
    settings.AddMemoryWatchpoint(0xC000, false, "", 0xFF);
    settings.AddProcessorWatchpoint(Settings::kItemS, true, 0xFD);
    settings.AddProcessorWatchpoint(Settings::kItemC, false, 0x01);
    settings.SetIOBreak(0x00, true, false);
    settings.SetIOBreak(0x55, true, true);
    settings.SetIOBreak(0xFF, false, true);
    settings.SetTrail(true, 123456);
}

void ExpectSame(const Settings& a, const Settings& b)
{
    ASSERT_EQ(a.GetBreakpoints().size(), b.GetBreakpoints().size());
    for (size_t i = 0; i < a.GetBreakpoints().size(); ++i) {
        EXPECT_EQ(a.GetBreakpoints()[i].enabled, b.GetBreakpoints()[i].enabled) << i;
        EXPECT_EQ(a.GetBreakpoints()[i].address, b.GetBreakpoints()[i].address) << i;
        EXPECT_EQ(a.GetBreakpoints()[i].comment, b.GetBreakpoints()[i].comment) << i;
        EXPECT_EQ(a.HasBreakpointAt(a.GetBreakpoints()[i].address), b.HasBreakpointAt(a.GetBreakpoints()[i].address));
    }
    EXPECT_EQ(a.GetBreakOnBRK(), b.GetBreakOnBRK());
    EXPECT_EQ(a.GetBreakOnInvalid(), b.GetBreakOnInvalid());
    ASSERT_EQ(a.GetMemoryWatchpoints().size(), b.GetMemoryWatchpoints().size());
    for (size_t i = 0; i < a.GetMemoryWatchpoints().size(); ++i) {
        EXPECT_EQ(a.GetMemoryWatchpoints()[i].enabled, b.GetMemoryWatchpoints()[i].enabled) << i;
        EXPECT_EQ(a.GetMemoryWatchpoints()[i].address, b.GetMemoryWatchpoints()[i].address) << i;
        EXPECT_EQ(a.GetMemoryWatchpoints()[i].referenceValue, b.GetMemoryWatchpoints()[i].referenceValue) << i;
        EXPECT_EQ(a.GetMemoryWatchpoints()[i].comment, b.GetMemoryWatchpoints()[i].comment) << i;
    }
    ASSERT_EQ(a.GetProcessorWatchpoints().size(), b.GetProcessorWatchpoints().size());
    for (size_t i = 0; i < a.GetProcessorWatchpoints().size(); ++i) {
        EXPECT_EQ(a.GetProcessorWatchpoints()[i].enabled, b.GetProcessorWatchpoints()[i].enabled) << i;
        EXPECT_EQ(a.GetProcessorWatchpoints()[i].item, b.GetProcessorWatchpoints()[i].item) << i;
        EXPECT_EQ(a.GetProcessorWatchpoints()[i].referenceValue, b.GetProcessorWatchpoints()[i].referenceValue) << i;
    }
    for (int i = 0; i < Settings::kIOAddressCount; ++i) {
        EXPECT_EQ(a.GetIOBreak(i).fetch, b.GetIOBreak(i).fetch) << i;
        EXPECT_EQ(a.GetIOBreak(i).put, b.GetIOBreak(i).put) << i;
    }
    EXPECT_EQ(a.GetTrailActive(), b.GetTrailActive());
    EXPECT_EQ(a.GetTrailSize(), b.GetTrailSize());
}

// The archive as Python's plistlib reads it (tests/archive/keyed_archive_peer.py): its keys
// as a JSON object.
QJsonObject ReadWithPython(const std::vector<uint8_t>& archive)
{
    const std::filesystem::path path = quenby::test::WriteFile("settings.archive", archive);
    const std::filesystem::path script = quenby::test::SourceDir() / "tests/archive/keyed_archive_peer.py";
    std::string json;
    EXPECT_EQ(quenby::test::RunCommand("/usr/bin/python3 '" + script.string() + "' describe '" + path.string() + "'",
                                       &json),
              0);
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

} // namespace

TEST(QNBInspectorSettings, ArchiveReadsBackAndPythonReadsIt)
{
    Settings settings(nullptr);
    Fill(settings);
    // The last hits are not part of the archive.
    settings.SetIOBreakHit(0xC055, 0x12);
    const std::vector<uint8_t> archive = settings.Archive();
    const Settings read(nullptr, archive);
    ExpectSame(settings, read);
    uint16_t address = 1;
    uint8_t value = 1;
    read.GetIOBreakHit(&address, &value);
    EXPECT_EQ(address, 0);

    if (!std::filesystem::exists("/usr/bin/python3"))
        GTEST_SKIP() << "python3 is not installed";
    const QJsonObject keys = ReadWithPython(archive);
    EXPECT_EQ(keys.value("QNBInspSettingsVersionNo").toInt(), 1);
    EXPECT_EQ(keys.value("QNBInspSettingsNumBreakpoints").toInt(), 3);
    EXPECT_EQ(keys.value("QNBInspSettingsBPAddress[1]").toInt(), 0xFFFE);
    EXPECT_EQ(keys.value("QNBInspSettingsBPEnabled[1]").toBool(true), false);
    EXPECT_EQ(keys.value("QNBInspSettingsBPComment[1]").toString(), QString("caf\u00e9"));
    EXPECT_EQ(keys.value("QNBInspSettingsBPComment[2]").toString("none"), QString(""));
    EXPECT_EQ(keys.value("QNBInspSettingsBreakOnBRK").toBool(), true);
    EXPECT_EQ(keys.value("QNBInspSettingsNumMWP").toInt(), 2);
    EXPECT_EQ(keys.value("QNBInspSettingsMWPRefValue[1]").toInt(), 0xFF);
    EXPECT_EQ(keys.value("QNBInspSettingsMWPComment[0]").toString(), QString("count"));
    EXPECT_EQ(keys.value("QNBInspSettingsPWPItem[1]").toInt(), Settings::kItemC);
    EXPECT_EQ(keys.value("QNBInspSettingsNumIOAddr").toInt(), 256);
    EXPECT_EQ(keys.value("QNBInspSettingsIOPut[85]").toBool(), true);
    EXPECT_EQ(keys.value("QNBInspSettingsIOFetch[255]").toBool(true), false);
    EXPECT_EQ(keys.value("QNBInspSettingsTrailActive").toBool(), true);
    EXPECT_EQ(keys.value("QNBInspSettingsTrailSize").toInt(), 123456);
    // Nine keys of their own, three per breakpoint, four per memory and three per processor
    // watchpoint, two per I/O entry: nothing else.
    EXPECT_EQ(keys.size(), 9 + 3 * 3 + 2 * 4 + 2 * 3 + 2 * 256);
}

TEST(QNBInspectorSettings, ArchivesFromElsewhereAreTakenSafely)
{
    struct Case {
        const char* name;
        std::function<void(KXKeyedArchiver&)> write;
        std::function<void(const Settings&)> check;
    };
    const auto breakpoint = [](KXKeyedArchiver& a, int i, bool enabled, int address, const char* comment) {
        const std::string n = std::to_string(i);
        a.EncodeBool("QNBInspSettingsBPEnabled[" + n + "]", enabled);
        a.EncodeInt32("QNBInspSettingsBPAddress[" + n + "]", address);
        if (comment)
            a.EncodeString("QNBInspSettingsBPComment[" + n + "]", comment);
    };
    const Case cases[] = {
        {"a count far beyond its entries",
         [&](KXKeyedArchiver& a) {
             a.EncodeInt32("QNBInspSettingsNumBreakpoints", 0x7FFFFFFF);
             breakpoint(a, 0, true, 0x0300, "a");
             breakpoint(a, 1, true, 0x0400, "b");
         },
         [](const Settings& s) { EXPECT_EQ(s.GetBreakpoints().size(), 2u); }},
        {"a repeated address changes the first breakpoint",
         [&](KXKeyedArchiver& a) {
             a.EncodeInt32("QNBInspSettingsNumBreakpoints", 2);
             breakpoint(a, 0, true, 0x0300, "first");
             breakpoint(a, 1, false, 0x0300, "second");
         },
         [](const Settings& s) {
             ASSERT_EQ(s.GetBreakpoints().size(), 1u);
             EXPECT_FALSE(s.GetBreakpoints()[0].enabled);
             EXPECT_EQ(s.GetBreakpoints()[0].comment, "second");
             EXPECT_FALSE(s.HasBreakpointAt(0x0300));
         }},
        {"a list ends at an entry with a key missing",
         [&](KXKeyedArchiver& a) {
             a.EncodeInt32("QNBInspSettingsNumBreakpoints", 3);
             breakpoint(a, 0, true, 0x0300, "a");
             breakpoint(a, 1, true, 0x0400, nullptr);
             breakpoint(a, 2, true, 0x0500, "c");
             a.EncodeBool("QNBInspSettingsBreakOnInvalid", true);
         },
         [](const Settings& s) {
             EXPECT_EQ(s.GetBreakpoints().size(), 1u);
             EXPECT_TRUE(s.GetBreakOnInvalid()); // what follows the list is still read
         }},
        {"addresses are taken to 16 bits, items to the twelve there are",
         [&](KXKeyedArchiver& a) {
             a.EncodeInt32("QNBInspSettingsNumBreakpoints", 1);
             breakpoint(a, 0, true, 0x12345, "");
             a.EncodeInt32("QNBInspSettingsNumMWP", 1);
             a.EncodeBool("QNBInspSettingsMWPEnabled[0]", true);
             a.EncodeInt32("QNBInspSettingsMWPAddress[0]", -1);
             a.EncodeInt32("QNBInspSettingsMWPRefValue[0]", 0x1FF);
             a.EncodeString("QNBInspSettingsMWPComment[0]", "");
             a.EncodeInt32("QNBInspSettingsNumPWP", 2);
             for (int i : {0, 1}) {
                 const std::string n = std::to_string(i);
                 a.EncodeBool("QNBInspSettingsPWPEnabled[" + n + "]", true);
                 a.EncodeInt32("QNBInspSettingsPWPItem[" + n + "]", i == 0 ? 40 : -3);
                 a.EncodeInt32("QNBInspSettingsPWPRefValue[" + n + "]", 7);
             }
         },
         [](const Settings& s) {
             EXPECT_TRUE(s.HasBreakpointAt(0x2345));
             ASSERT_EQ(s.GetMemoryWatchpoints().size(), 1u);
             EXPECT_EQ(s.GetMemoryWatchpoints()[0].address, 0xFFFF);
             EXPECT_EQ(s.GetMemoryWatchpoints()[0].referenceValue, 0xFF);
             ASSERT_EQ(s.GetProcessorWatchpoints().size(), 2u);
             EXPECT_EQ(s.GetProcessorWatchpoints()[0].item, Settings::kItemC);
             EXPECT_EQ(s.GetProcessorWatchpoints()[1].item, Settings::kItemA);
         }},
        {"300 I/O entries and a huge count: the 256 there are",
         [&](KXKeyedArchiver& a) {
             a.EncodeInt32("QNBInspSettingsNumIOAddr", 0x7FFFFFFF);
             for (int i = 0; i < 300; ++i) {
                 a.EncodeBool("QNBInspSettingsIOFetch[" + std::to_string(i) + "]", true);
                 a.EncodeBool("QNBInspSettingsIOPut[" + std::to_string(i) + "]", i % 2 == 0);
             }
         },
         [](const Settings& s) {
             for (int i = 0; i < 256; ++i) {
                 EXPECT_TRUE(s.GetIOBreak(i).fetch) << i;
                 EXPECT_EQ(s.GetIOBreak(i).put, i % 2 == 0) << i;
             }
         }},
        {"the trail on without a size",
         [](KXKeyedArchiver& a) { a.EncodeBool("QNBInspSettingsTrailActive", true); },
         [](const Settings& s) {
             EXPECT_TRUE(s.GetTrailActive());
             EXPECT_EQ(s.GetTrailSize(), 1000);
         }},
        {"a trail size the trail cannot have",
         [](KXKeyedArchiver& a) { a.EncodeInt32("QNBInspSettingsTrailSize", 10000000); },
         [](const Settings& s) { EXPECT_EQ(s.GetTrailSize(), 1000); }},
        {"the largest trail size",
         [](KXKeyedArchiver& a) { a.EncodeInt32("QNBInspSettingsTrailSize", 9999999); },
         [](const Settings& s) { EXPECT_EQ(s.GetTrailSize(), 9999999); }},
        {"a key of another kind: defaults",
         [&](KXKeyedArchiver& a) {
             a.EncodeInt32("QNBInspSettingsNumBreakpoints", 1);
             breakpoint(a, 0, true, 0x0300, "a");
             a.EncodeString("QNBInspSettingsBreakOnBRK", "yes");
         },
         [](const Settings& s) {
             EXPECT_TRUE(s.GetBreakpoints().empty());
             EXPECT_FALSE(s.HasBreakpointAt(0x0300));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXKeyedArchiver archiver;
        c.write(archiver);
        const auto started = std::chrono::steady_clock::now();
        const Settings settings(nullptr, archiver.Finish());
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
        c.check(settings);
    }

    const std::vector<uint8_t> garbage = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    const Settings fromGarbage(nullptr, garbage);
    EXPECT_TRUE(fromGarbage.GetBreakpoints().empty());
    EXPECT_EQ(fromGarbage.GetTrailSize(), 1000);
}
