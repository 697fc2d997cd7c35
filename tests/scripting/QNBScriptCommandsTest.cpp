// The script handlers without the bus: typing, making machines, screen regions and
// pictures, and the wait for the screen, on documents with a fake computer.
#include <gtest/gtest.h>

#include <QImage>

#include <array>
#include <filesystem>
#include <fstream>

#include "app/configuration/QNBConfiguration.h"
#include "app/scripting/QNBDeviceAS.h"
#include "app/scripting/QNBDocumentScripting.h"
#include "app/scripting/QNBScreenAS.h"
#include "app/scripting/QNBScriptCommand.h"
#include "app/scripting/QNBScriptCommands.h"
#include "app/scripting/QNBScriptMenu.h"
#include "app/shell/QNBDocumentController.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;
using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
using quenby::test::FakeKeyboardFeed;

namespace {

QString KeyText(const char* key) { return QString::fromStdString(LocalizedText(key)); }

FakeKeyboardFeed& Keyboard(QNBDocument& document)
{
    return *static_cast<FakeKeyboardFeed*>(document.computer()->GetKeyboardFeed());
}

// A fake machine of the type, switched on.
std::shared_ptr<QNBDocument> FakeMachine(DocumentTestKit& kit, int type)
{
    QNBDocumentController::shared().prepareNewMachineType(type);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    QNBDocumentController::shared().prepareNewDefaultMachine();
    DocumentTestKit::WaitUntilSwitchedOn(*document);
    return document;
}

} // namespace

TEST(ScriptCommands, TypingTurnsTextIntoTheMachinesKeys)
{
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> plus = FakeMachine(kit, 1);
    std::shared_ptr<QNBDocument> iie = FakeMachine(kit, 2);
    ASSERT_TRUE(plus->computer() && iie->computer());

    struct Case {
        const char* what;
        int machineType;
        const char* event;
        QVariant direct;
        std::u16string typed; // the last text pasted; empty when nothing was typed
        const char* errorKey;
    };
    const Case cases[] = {
        {"control of a letter", 1, "TypC", QString("g"), u"\x07", nullptr},
        {"control of [ is Escape", 1, "TypC", QString("["), u"\x1B", nullptr},
        {"control of j is Return (line feeds become returns)", 1, "TypC", QString("j"), u"\x0D", nullptr},
        {"digits pass", 1, "TypC", QString("1"), u"1", nullptr},
        {"an empty line is a Return", 1, "TypL", QString(""), u"\x0D", nullptr},
        {"text as it is", 1, "TypT", QString("hi"), u"hi", nullptr},
        {"Escape as a special key", 1, "TypK", FourCharCode("SK01"), u"\x1B", nullptr},
        {"up arrow only on a IIe", 1, "TypK", FourCharCode("SK04"), u"", "ASNoUpDownArrowKeysErr"},
        {"down arrow only on a IIe", 1, "TypK", FourCharCode("SK05"), u"", "ASNoUpDownArrowKeysErr"},
        {"a key that is none", 2, "TypK", FourCharCode("SK99"), u"", "ASTypeWrongDirectParamErr"},
        {"a key is a number", 1, "TypK", QString("SK01"), u"", "ASTypeWrongDirectParamErr"},
        {"a text is a text", 1, "TypT", 5, u"", "ASTypeWrongDirectParamErr"},
        {"no Open-Apple before a IIe", 1, "TypO", QString("a"), u"", "ASNoOpenAppleKeyErr"},
        {"no Closed-Apple before a IIe", 1, "TypA", QString("a"), u"", "ASNoClosedAppleKeyErr"},
        {"Open-Apple released after the text", 2, "TypO", QString("a"), u"\x21E7", nullptr},
        {"Closed-Apple released after the text", 2, "TypA", QString("a"), u"\x2B06", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<QNBDocument>& document = c.machineType == 2 ? iie : plus;
        Keyboard(*document).pasted.clear();
        const uint32_t code = uint32_t(uint8_t(c.event[0])) << 24 | uint32_t(uint8_t(c.event[1])) << 16 |
                              uint32_t(uint8_t(c.event[2])) << 8 | uint32_t(uint8_t(c.event[3]));
        QNBScriptCommand command(c.direct, {{"TargetMachine", QVariant()}}, code);
        QNBScriptCommands::QNBScriptTypeCommand(command, ScriptObject{document, std::nullopt}, nullptr);
        EXPECT_EQ(Keyboard(*document).pasted, c.typed);
        EXPECT_EQ(command.errorString(), c.errorKey ? KeyText(c.errorKey) : QString()) << command.errorString().toStdString();
    }

    // Without a target the frontmost machine types; without any, nothing can.
    QNBScriptCommand toFront(QVariant(QString("x")), {}, FourCharCode("TypT"));
    QNBScriptCommands::QNBScriptTypeCommand(toFront, std::nullopt, plus);
    EXPECT_EQ(Keyboard(*plus).pasted, u"x");
    QNBScriptCommand toNobody(QVariant(QString("x")), {}, FourCharCode("TypT"));
    QNBScriptCommands::QNBScriptTypeCommand(toNobody, std::nullopt, nullptr);
    EXPECT_EQ(toNobody.errorString(), KeyText("ASTypeWrongMachineArgumentErr"));
    // A frozen machine types nothing.
    static_cast<FakeComputer*>(plus->computer())->frozen = true;
    Keyboard(*plus).pasted.clear();
    QNBScriptCommand frozen(QVariant(QString("x")), {}, FourCharCode("TypT"));
    QNBScriptCommands::QNBScriptTypeCommand(frozen, std::nullopt, plus);
    EXPECT_EQ(frozen.errorString(), KeyText("ASCantDoWhileFrozenErr"));
    EXPECT_TRUE(Keyboard(*plus).pasted.empty());
}

// What the machine lacks is no success: a printer that could not be made as the machine
// started (its folder is not there) takes no setting, and a machine without a working
// printer does not print to the clipboard.
TEST(ScriptCommands, ACommandForWhatTheMachineLacksFailsWithWhatItLacks)
{
    DocumentTestKit kit;
    QNBConfiguration configuration = quenby::test::MachineWithDrives({});
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    QNBSlotDeviceConfig entry = QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter);
    entry.SetOption("DirPath", KXPlistValue((quenby::test::TestTempDir() / "no such folder").string()));
    configuration.SetSlotDevice(1, 0, entry);
    std::shared_ptr<QNBDocument> document = quenby::test::OpenFakeWith(kit, configuration);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    ASSERT_FALSE(document->configuration()->SlotDevice(1, 0).GetImplementer()) << "the printer could not be made";
    const std::optional<QNBDocumentScripting::DeviceRef> printer = QNBDocumentScripting::deviceNamed(*document, "S1");
    ASSERT_TRUE(printer);

    QNBScriptCommand offLine;
    EXPECT_TRUE(QNBDeviceAS::Set(*document, *printer, "online", false, offLine));
    EXPECT_EQ(offLine.errorString(), KeyText("ASDeviceNotMadeErr"));
    QNBScriptCommand toClipboard;
    EXPECT_TRUE(QNBDocumentScripting::Set(*document, "printToClipboard", true, toClipboard));
    EXPECT_EQ(toClipboard.errorString(), KeyText("ASNoPrinterErr"));
    QNBScriptCommand notToClipboard;
    EXPECT_TRUE(QNBDocumentScripting::Set(*document, "printToClipboard", false, notToClipboard));
    EXPECT_FALSE(notToClipboard.failed()) << "it does not print to the clipboard, as asked";
}

TEST(ScriptCommands, MakeBuildsTheNamedModel)
{
    DocumentTestKit kit;
    QNBDocumentController::shared().setDocumentMaker([&kit] { return kit.NewFakeDocument(); });
    std::shared_ptr<QNBDocument> iie = QNBScriptCommands::QNBCreateCommand("AppleIIeMachine");
    std::shared_ptr<QNBDocument> ii = QNBScriptCommands::QNBCreateCommand("AppleIIMachine");
    std::shared_ptr<QNBDocument> other = QNBScriptCommands::QNBCreateCommand("Toaster");
    QNBScriptCommands::QNBCreateCommand("QNBDocument");
    QNBDocumentController::shared().setDocumentMaker(nullptr);
    ASSERT_TRUE(iie && ii);
    EXPECT_EQ(iie->configuration()->GetComputerType(), 2);
    EXPECT_EQ(ii->configuration()->GetComputerType(), 0);
    EXPECT_FALSE(other);
    int pending = -1;
    EXPECT_FALSE(QNBDocumentController::shared().UseNewMachineType(pending)) << "the default kind is asked for again";
}

TEST(ScriptCommands, ScreenRegionsFollowTheirRules)
{
    struct Case {
        QVariantMap arguments;
        bool valid;
        int top, bottom, left, right;
    };
    const Case cases[] = {
        {{}, true, 1, 192, 1, 280},
        {{{"StartRow", 192}}, true, 192, 192, 1, 280},
        {{{"StartRow", 0}}, false, 1, 192, 1, 280},
        {{{"EndRow", 193}}, false, 1, 192, 1, 280},
        {{{"StartColumn", 281}}, false, 1, 192, 1, 280},
        {{{"StartColumn", 20}, {"EndColumn", 19}}, false, 1, 192, 20, 280},
        {{{"StartRow", QString("3")}}, false, 1, 192, 1, 280},
        {{{"StartRow", 9.7}, {"EndRow", 16}}, true, 9, 16, 1, 280},
    };
    for (const Case& c : cases) {
        QNBScriptCommand command(std::nullopt, c.arguments);
        QNBScreenRegion region;
        EXPECT_EQ(region.read(command), c.valid);
        EXPECT_EQ((std::array{region.top, region.bottom, region.left, region.right}),
                  (std::array{c.top, c.bottom, c.left, c.right}));
    }
    QNBScreenRegion lastRow;
    QNBScriptCommand command(std::nullopt, {{"StartRow", 192}});
    ASSERT_TRUE(lastRow.read(command));
    EXPECT_EQ(lastRow.pixelTop(), 382);
    EXPECT_EQ(lastRow.pixelHeight(), 2);
}

TEST(ScriptCommands, PicturesAreWrittenAndComparedByRegion)
{
    DocumentTestKit kit; // the application, for the picture plug-ins
    QImage screen(560, 384, QImage::Format_RGBA8888);
    screen.fill(QColor(10, 200, 30));
    const QNBScreenPictureAS picture(screen);
    const fs::path folder = quenby::test::TestTempDir();
    const QString shot = QString::fromStdString((folder / "shot.TIF").string());

    QNBScriptCommand tiff(std::nullopt, {{"DestinationFile", shot}, {"PictureFormat", FourCharCode("PF01")}});
    picture.writeScreen(tiff);
    EXPECT_FALSE(tiff.failed());
    EXPECT_TRUE(fs::exists(folder / "shot.TIF"));
    QNBScriptCommand png(std::nullopt, {{"DestinationFile", shot}});
    picture.writeScreen(png);
    ASSERT_TRUE(fs::exists(folder / "shot.TIF.png"));
    QNBScriptCommand noFolder(std::nullopt, {{"DestinationFile", shot + "/missing/x"}});
    picture.writeScreen(noFolder);
    EXPECT_EQ(noFolder.errorString(), KeyText("ASWriteFileNoDirErr"));
    // A picture the host refuses fails with the words of the window's Export Screen Picture.
    {
        quenby::test::FailingDisk disk({.createError = EACCES});
        QNBScriptCommand refused(std::nullopt, {{"DestinationFile", shot}});
        picture.writeScreen(refused);
        EXPECT_EQ(refused.errorString(), QString::fromStdString(Format(LocalizedFormat("CantSaveFileErr"),
                                                                       (folder / "shot.TIF.png").string(),
                                                                       LocalizedFileErrorText(EACCES))));
    }

    auto same = [&](const QString& file, QVariantMap region) {
        region.insert("CompareFile", file);
        QNBScriptCommand command(std::nullopt, region);
        picture.samePicture(command);
        EXPECT_FALSE(command.failed()) << command.errorString().toStdString();
        return command.result().toBool();
    };
    EXPECT_TRUE(same(shot + ".png", {}));
    QImage changed = screen.copy();
    changed.setPixelColor(300, 200, Qt::white); // row 101, column 151 on screen
    ASSERT_TRUE(changed.save(shot + "-changed.png"));
    EXPECT_FALSE(same(shot + "-changed.png", {}));
    EXPECT_TRUE(same(shot + "-changed.png", {{"EndRow", 100}}));
    EXPECT_FALSE(same(shot + "-changed.png", {{"StartRow", 101}, {"EndRow", 101}, {"StartColumn", 151}}));
    ASSERT_TRUE(screen.scaled(280, 192).save(shot + "-small.png"));
    EXPECT_FALSE(same(shot + "-small.png", {})) << "another size is no match and no error";

    QNBScriptCommand missing(std::nullopt, {{"CompareFile", shot + "-none.png"}});
    picture.samePicture(missing);
    EXPECT_EQ(missing.errorString(), KeyText("ASSamePictureNoFileErr"));
}

TEST(ScriptCommands, ASecondWaitEndsTheFirstAsAFailure)
{
    DocumentTestKit kit;
    // Held here only, so that letting go of it ends it.
    std::shared_ptr<QNBDocument> document = kit.NewFakeDocument();
    document->makeWindowControllers();
    document->showWindows();
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    const QString reference = QString::fromStdString((quenby::test::TestTempDir() / "ref.png").string());
    QImage picture(560, 384, QImage::Format_RGBA8888);
    picture.fill(Qt::black);
    ASSERT_TRUE(picture.save(reference));

    auto first = std::make_shared<QNBScriptCommand>(std::nullopt, QVariantMap{{"CompareFile", reference}});
    bool firstResumed = false;
    first->setResumeHandler([&](QNBScriptCommand&) { firstResumed = true; });
    waitForScreenAS(document, first);
    ASSERT_TRUE(first->isSuspended()) << "a reference is accepted while the screen is empty";

    auto second = std::make_shared<QNBScriptCommand>(std::nullopt, QVariantMap{{"CompareFile", reference}});
    bool secondResumed = false;
    second->setResumeHandler([&](QNBScriptCommand&) { secondResumed = true; });
    waitForScreenAS(document, second);
    EXPECT_TRUE(firstResumed);
    EXPECT_EQ(first->errorString(), KeyText("ASWaitForScreenGenericErr"));
    EXPECT_TRUE(second->isSuspended());
    EXPECT_FALSE(secondResumed);

    // The document's end ends the wait that is left.
    document->close();
    document.reset();
    TestApplication::ProcessEventsUntil([&] { return secondResumed; });
    EXPECT_TRUE(secondResumed);
    EXPECT_EQ(second->errorString(), KeyText("ASWaitForScreenGenericErr"));
}

TEST(ScriptCommands, TheScriptsMenuListsTheProgramsOfTheFolder)
{
    const fs::path folder = quenby::test::TestTempDir() / "Scripts";
    fs::create_directories(folder);
    for (const char* name : {"b-run", "a-run", "notes.txt"})
        std::ofstream(folder / name) << "#!/bin/sh\n";
    fs::permissions(folder / "a-run", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(folder / "b-run", fs::perms::owner_exec, fs::perm_options::add);
    EXPECT_EQ(ScriptsInFolder(folder.string()),
              (std::vector<std::string>{(folder / "a-run").string(), (folder / "b-run").string()}));
    EXPECT_TRUE(ScriptsInFolder((folder / "missing").string()).empty());
}
