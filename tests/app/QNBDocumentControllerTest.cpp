// The document controller: where an opened disk image goes, new machines of a requested
// type, the DOS folder registry and the review at quit.
#include "app/shell/QNBDocumentController.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/document/QNBDocument.h"
#include "cards/AIICardType.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/Fixtures.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
using quenby::test::MakeSizedFile;
using quenby::test::TestTempDir;

namespace fs = std::filesystem;

namespace {

// New machines come with a fake computer and a Disk II in slot 6 and a hard-disk card in
// slot 7, of the type the controller asks for.
class ControllerTest : public ::testing::Test {
protected:
    ControllerTest()
    {
        QNBDocumentController::shared().setDocumentMaker([this] {
            std::shared_ptr<QNBDocument> document = QNBDocument::Create();
            QNBConfiguration* configuration = document->configuration();
            configuration->SetSlotContents(7, AIICardProdosBlockDev);
            configuration->SlotDevice(7, 0).SetDeviceType(QNBDeviceHardDisk);
            configuration->SlotDevice(7, 1).SetDeviceType(QNBDeviceHardDisk);
            std::shared_ptr<quenby::test::CallLog> calls = kit.log;
            document->setComputerFactory([calls](const QNBConfiguration& made, int, const auto&) {
                return std::make_unique<FakeComputer>(calls, made.GetComputerType());
            });
            return document;
        });
    }
    ~ControllerTest() override { QNBDocumentController::shared().setDocumentMaker(nullptr); }

    QNBDocumentController& controller = QNBDocumentController::shared();
    DocumentTestKit kit;
};

} // namespace

TEST_F(ControllerTest, ADisketteGoesToItsHolderThenTheFirstFreeDriveThenANewMachine)
{
    const std::string held = MakeSizedFile("held.dsk", 143360).string();
    const std::string other = MakeSizedFile("OTHER.DSK", 143360).string();
    std::shared_ptr<QNBDocument> first = controller.openUntitledDocumentAndDisplay();
    std::shared_ptr<QNBDocument> second = controller.openUntitledDocumentAndDisplay();
    second->insertDisketteInDefaultDrive(held);

    bool used = false;
    std::string error;
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(held, true, used, error), second);
    EXPECT_TRUE(used);
    EXPECT_EQ(second->mountedDisks().size(), 1u) << "nothing is inserted twice";
    // Capital letters are an image's too; both machines have free drives: the first opened.
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(other, true, used, error), first);
    EXPECT_TRUE(used);
    EXPECT_TRUE(first->hasInsertedDiskette(other));

    // No free drive anywhere: a new machine, with the diskette inserted.
    for (int n = 0; n < 2; ++n)
        controller.openDocumentWithContentsOfURL(MakeSizedFile("fill" + std::to_string(n) + ".dsk", 143360).string(),
                                                 true, used, error);
    ASSERT_FALSE(controller.findEmptyDisketteDrive());
    const std::string last = MakeSizedFile("last.dsk", 143360).string();
    std::shared_ptr<QNBDocument> made = controller.openDocumentWithContentsOfURL(last, true, used, error);
    ASSERT_TRUE(made);
    EXPECT_FALSE(used);
    EXPECT_NE(made, first);
    EXPECT_NE(made, second);
    EXPECT_TRUE(made->hasInsertedDiskette(last));
}

TEST_F(ControllerTest, AHardDiskImageOpensANewMachineThatStartsWithIt)
{
    const std::string hardDisk = MakeSizedFile("boot.HDV", 1600 * 512).string();
    bool used = true;
    std::string error;
    std::shared_ptr<QNBDocument> made = controller.openDocumentWithContentsOfURL(hardDisk, true, used, error);
    ASSERT_TRUE(made);
    EXPECT_FALSE(used);
    EXPECT_FALSE(controller.mHDToInsertOnCreation);
    // Inserted while the machine was built: before it was switched on.
    EXPECT_TRUE(made->hasInsertedHardDisk(hardDisk));
    const std::vector<std::string> calls = kit.log->Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "SwitchOn"), 0);
    // Opened again: the machine that holds it.
    EXPECT_EQ(controller.openDocumentWithContentsOfURL(hardDisk, true, used, error), made);
    EXPECT_TRUE(used);
    EXPECT_EQ(controller.findInsertedHardDisk(hardDisk), made);
}

TEST(QNBDocumentController, DiskImagesAreKnownByExtensionInAnyCaseAndAPoBySize)
{
    const struct {
        std::string name;
        uint64_t size;
        bool diskette;
        bool hardDisk;
    } cases[] = {
        {"a.dsk", 143360, true, false},      {"A.DSK", 143360, true, false},   {"b.Woz", 1000, true, false},
        {"c.nib", 232960, true, false},      {"d.po", 143360, true, false},    {"e.po", 32u << 20, false, true},
        {"f.hdv", 1600 * 512, false, true},  {"G.2MG", 1000, false, true},     {"h.2img", 1000, false, true},
        {"i.qnb", 1000, false, false},       {"noextension", 1000, false, false},
    };
    DocumentTestKit kit;
    for (const auto& c : cases) {
        const std::string path = MakeSizedFile(c.name, c.size).string();
        EXPECT_EQ(QNBDocumentController::isDiskImageFile(path), c.diskette) << c.name;
        EXPECT_EQ(QNBDocumentController::isHardDiskImageFile(path), c.hardDisk) << c.name;
    }
}

TEST_F(ControllerTest, ANewMachineOfARequestedTypeLeavesTheNextToTheDefault)
{
    UserDefaults::Standard().setInteger(kStartupActionKey, 2);
    std::shared_ptr<QNBDocument> plus = controller.newDocument(QNBDocumentController::kNewAppleIIPlusTag);
    EXPECT_EQ(plus->configuration()->GetComputerType(), 1);
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 2);
    EXPECT_EQ(controller.newDocument(QNBDocumentController::kNewAppleIITag)->configuration()->GetComputerType(), 0);
    EXPECT_EQ(controller.newDocument(std::nullopt)->configuration()->GetComputerType(), 2);
    // A scripting request stays until it is taken back.
    controller.prepareNewMachineType(0);
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 0);
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 0);
    controller.prepareNewDefaultMachine();
    EXPECT_EQ(controller.openUntitledDocumentAndDisplay()->configuration()->GetComputerType(), 2);
}

TEST_F(ControllerTest, QuittingAsksNothingWhenControlMustBeHeldAndIsNot)
{
    controller.openUntitledDocumentAndDisplay();
    UserDefaults::Standard().setBool("RequireCtrlToSaveState", true);
    std::optional<bool> reviewed;
    controller.reviewUnsavedDocuments(false, [&reviewed](bool all) { reviewed = all; });
    EXPECT_EQ(reviewed, true);
    EXPECT_EQ(controller.documents().size(), 1u) << "nothing was asked or closed";
    reviewed.reset();
    controller.reviewUnsavedDocuments(true, [&reviewed](bool all) { reviewed = all; });
    EXPECT_EQ(reviewed, true);
    EXPECT_TRUE(controller.documents().empty());
}

TEST(QNBDocumentController, AFolderIsRegisteredOnceWhateverItsSpelling)
{
    DocumentTestKit kit;
    QNBDocumentController& controller = QNBDocumentController::shared();
    const fs::path folder = TestTempDir() / "dos";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, TestTempDir() / "link");
    controller.registerMountedDOSFolder(folder.string());
    controller.registerMountedDOSFolder((TestTempDir() / "link").string());
    EXPECT_TRUE(controller.isDOSFolderRegistered((TestTempDir() / "." / "dos").string()));
    controller.deregisterMountedDOSFolder(folder.string());
    EXPECT_FALSE(controller.isDOSFolderRegistered((TestTempDir() / "link").string()));
}
