// The machine document's file: its keys, the saved machine state's parts and how a state
// that does not fit the machine is refused. The machine is the fake computer; the real
// one's continuation is in QNBDocumentStateTest.cpp.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/ITapeDeckState.h"
#include "app/inspector/QNBInspectorController.h"
#include "app/inspector/model/QNBInspectorSettings.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/LocalizedStrings.h"
#include "platform/PlatformFiles.h"
#include "platform/archive/KXKeyedUnarchiver.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/support/Fixtures.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;

namespace fs = std::filesystem;

namespace {

constexpr const char* kAllKeys[] = {"QNBDocID",         "QNBVersionNo",           "QNBConfig",    "QNBState",
                                    "QNBInspectorState", "QNBInspectorWindowOpen", "QNBScreenSnap"};

std::vector<uint8_t> ReadBytes(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<std::string> KeysOf(const fs::path& path)
{
    const KXKeyedUnarchiver archive(ReadBytes(path));
    std::vector<std::string> present;
    for (const char* key : kAllKeys)
        if (archive.ContainsKey(key))
            present.push_back(key);
    return present;
}

// A tape deck whose block is one marker; a deck told to fail refuses its block.
class FakeTapeDeck final : public QNBFixedDeviceHost, public ITapeDeckState {
public:
    static constexpr int32_t kMarker = 0x7A9E;
    bool SerializeStateToStream(AIIStream& stream) override
    {
        stream.WriteInt32(kMarker);
        return true;
    }
    bool DeserializeStateFromStream(AIIStream& stream) override
    {
        read = stream.ReadInt32() == kMarker && !refuse;
        return read;
    }
    bool refuse = false;
    bool read = false;
};

// The document opened from a file and shown; a tape deck given (or none) replaces the
// configuration's before the switch-on.
std::shared_ptr<QNBDocument> OpenFile(DocumentTestKit& kit, const fs::path& path,
                                      std::optional<std::shared_ptr<QNBFixedDeviceHost>> deck = std::nullopt)
{
    std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
    EXPECT_TRUE(document->readFromPath(path.string()));
    kit.Show(document);
    // In place of the deck the configuration's cassette recorder made, if any.
    if (deck)
        document->configuration()->SetFixedDeviceHost(0, *deck);
    return document;
}

bool AlertSays(DocumentTestKit& kit, const std::string& key)
{
    for (const auto& shown : kit.alerts.Alerts())
        if (shown.request.text == LocalizedText(key))
            return true;
    return false;
}

} // namespace

TEST(QNBDocumentArchive, WithoutStateTheFileHoldsTheConfigurationOnlyAndWithStateTheInspectorsSettingsToo)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    const fs::path plain = quenby::test::TestTempDir() / "plain.qnb";
    ASSERT_TRUE(document->saveToPath(plain.string()));
    EXPECT_EQ(KeysOf(plain), (std::vector<std::string>{"QNBDocID", "QNBVersionNo", "QNBConfig"}));
    EXPECT_FALSE(document->docHasSavedMachineState());
    uint32_t type = 0, creator = 0;
    if (PlatformFiles::GetHFSCodes(plain.string(), type, creator)) {
        EXPECT_EQ(type, FourCharCode("Qnby"));
        EXPECT_EQ(creator, FourCharCode("QNBC"));
    }

    // The inspector was never shown: its settings still travel with the state.
    QNBInspectorController* inspector = document->inspectorController();
    ASSERT_NE(inspector, nullptr);
    ASSERT_FALSE(inspector->isWindowLoaded());
    inspector->mInspectorSettings()->SetBreakpoint(0x0300, true, std::string("loop"));
    const fs::path withState = quenby::test::TestTempDir() / "state.qnb";
    document->setMustSaveState(true);
    ASSERT_TRUE(document->saveToPath(withState.string()));
    document->setMustSaveState(false);
    EXPECT_TRUE(document->docHasSavedMachineState());
    const std::vector<std::string> keys = KeysOf(withState);
    for (const char* key : {"QNBState", "QNBInspectorState", "QNBInspectorWindowOpen"})
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key;
    EXPECT_FALSE(KXKeyedUnarchiver(ReadBytes(withState)).DecodeBool("QNBInspectorWindowOpen"));
    EXPECT_EQ(KXKeyedUnarchiver(ReadBytes(withState)).DecodeInt32("QNBVersionNo"), 2);

    std::shared_ptr<QNBDocument> reopened = OpenFile(kit, withState);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*reopened));
    EXPECT_TRUE(reopened->docHasSavedMachineState());
    ASSERT_NE(reopened->inspectorController(), nullptr);
    EXPECT_TRUE(reopened->inspectorController()->mInspectorSettings()->HasBreakpointAt(0x0300));
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

TEST(QNBDocumentArchive, AFileOfAnotherApplicationOrWithoutConfigurationIsRefused)
{
    DocumentTestKit kit;
    const struct {
        const char* name;
        std::optional<std::string> identifier;
        bool configuration;
    } cases[] = {
        {"foreign", std::string("org.example.other"), true},
        {"no identifier", std::nullopt, true},
        {"no configuration", std::string(kApplicationIdentifier), false},
    };
    for (const auto& c : cases) {
        KXKeyedArchiver archive;
        if (c.identifier)
            archive.EncodeString("QNBDocID", *c.identifier);
        if (c.configuration)
            archive.EncodeData("QNBConfig", QNBConfiguration(1).DataRepresentation());
        const std::vector<uint8_t> bytes = archive.Finish();
        const fs::path path = quenby::test::TestTempDir() / "refused.qnb";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
        EXPECT_FALSE(document->readFromPath(path.string())) << c.name;
        EXPECT_TRUE(document->filePath().empty()) << c.name;
    }
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

TEST(QNBDocumentArchive, AStateIsAppliedOnlyToAMachineWithTheSameTapeDeckAndOfItsOwnVersion)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> source = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*source));
    const fs::path withoutDeck = quenby::test::TestTempDir() / "nodeck.qnb";
    const fs::path withDeck = quenby::test::TestTempDir() / "deck.qnb";
    source->setMustSaveState(true);
    source->configuration()->SetFixedDeviceHost(0, nullptr);
    ASSERT_TRUE(source->saveToPath(withoutDeck.string()));
    source->configuration()->SetFixedDeviceHost(0, std::make_shared<FakeTapeDeck>());
    ASSERT_TRUE(source->saveToPath(withDeck.string()));
    source->configuration()->TakeFixedDeviceHost(0);

    // The host state's version 3: the rest of the state is never looked at.
    const fs::path laterVersion = quenby::test::TestTempDir() / "version3.qnb";
    {
        const KXKeyedUnarchiver saved(ReadBytes(withoutDeck));
        AIIStream state;
        state.WriteInt32(3);
        KXKeyedArchiver archive;
        archive.EncodeString("QNBDocID", kApplicationIdentifier);
        archive.EncodeData("QNBConfig", *saved.DecodeData("QNBConfig"));
        archive.EncodeData("QNBState", state.GetContents());
        const std::vector<uint8_t> bytes = archive.Finish();
        std::ofstream(laterVersion, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }

    const struct {
        const char* name;
        fs::path file;
        bool deck;
        bool deckRefuses;
        const char* refusal; // the alert's text key, or none when the state applies
    } cases[] = {
        {"no deck on either side", withoutDeck, false, false, nullptr},
        {"a deck on both sides", withDeck, true, false, nullptr},
        {"the deck was removed", withDeck, false, false, "AIIStream04"},
        {"a deck was added", withoutDeck, true, false, "AIIStream04"},
        {"the deck refuses its block", withDeck, true, true, "QNBDocument01"},
        {"a later version", laterVersion, false, false, "AIIStream06"},
    };
    for (const auto& c : cases) {
        kit.alerts.Clear();
        auto deck = std::make_shared<FakeTapeDeck>();
        deck->refuse = c.deckRefuses;
        std::shared_ptr<QNBDocument> document = OpenFile(kit, c.file, c.deck ? deck : std::shared_ptr<QNBFixedDeviceHost>());
        if (!c.refusal) {
            EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document)) << c.name;
            EXPECT_TRUE(document->docHasSavedMachineState()) << c.name;
            EXPECT_EQ(deck->read, c.deck) << c.name;
            EXPECT_TRUE(kit.alerts.Alerts().empty()) << c.name;
        } else {
            // Refused once, with its reason; the window stays without a machine.
            EXPECT_TRUE(TestApplication::ProcessEventsUntil([&] { return !document->computer(); })) << c.name;
            EXPECT_EQ(kit.alerts.Alerts().size(), 1u) << c.name;
            EXPECT_TRUE(AlertSays(kit, c.refusal)) << c.name;
            EXPECT_FALSE(document->docHasSavedMachineState()) << c.name;
        }
        document->close();
    }
}

TEST(QNBDocumentArchive, SavingFreezesTheMachineOnlyWhileItWritesAndAPausedMachineStaysPaused)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    FakeComputer& fake = DocumentTestKit::Fake(*document);
    const fs::path path = quenby::test::TestTempDir() / "frozen.qnb";
    for (bool withState : {false, true}) {
        document->setMustSaveState(withState);
        fake.frozen = false;
        kit.log->Clear();
        ASSERT_TRUE(document->saveToPath(path.string()));
        EXPECT_FALSE(fake.IsFrozen()) << withState;
        const std::vector<std::string> calls = kit.log->Calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), "Freeze 1"), calls.end()) << withState;
        EXPECT_EQ(calls.back(), "Unfreeze 0") << withState;

        fake.frozen = true;
        ASSERT_TRUE(document->saveToPath(path.string()));
        EXPECT_TRUE(fake.IsFrozen()) << withState;
    }
}

TEST(QNBDocumentArchive, ADocumentWithoutAMachineCannotBeSaved)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = QNBDocument::Create();
    document->setComputerFactory([](const QNBConfiguration&, int, const auto&) -> std::unique_ptr<AIIComputer> {
        throw KXException("AIIComputer", 2);
    });
    kit.Show(document);
    ASSERT_EQ(document->computer(), nullptr);
    const fs::path path = quenby::test::TestTempDir() / "nothing.qnb";
    EXPECT_FALSE(document->saveToPath(path.string()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(document->lastSaveError().empty());
}
