// The machine editor and the editors of the components: processor, RAM, ROM, character
// generator, keyboard, speaker and no-slot clock.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>

#include <filesystem>
#include <fstream>

#include "app/config/QNBConfigCharGenController.h"
#include "cards/AIICardType.h"
#include "core/KXException.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/PropertyList.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/TestApplication.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

QString LabelText(QLabel* label) { return label->text(); }

} // namespace

// Starts from a IIe that differs from the defaults in two places, 16 KB of RAM and a Mockingboard
// in slot 3, so that a mere switch of the type can be told apart from a full reset to the new
// type's defaults.
TEST(QNBConfigComputer, ChangingTheMachineTypeTakesItsDefaultsAndRebuildsTheOutline)
{
    TestApplication application;
    QNBConfiguration configuration(2);
    configuration.SetRamSize(16);
    configuration.SetSlotContents(3, AIICardMockingboard);
    ConfigSheet sheet(configuration);
    QNBConfigurableItem* root = sheet.Root();

    // click() runs the editor's handler before it returns, so the checks below see the finished
    // change without an event loop.
    sheet.View()->findChild<QRadioButton*>("mAppleIIPlus")->click();
    EXPECT_EQ(sheet->restartNeeded(), 1);
    // Comparing the whole representation with a freshly made type 1 shows that neither the RAM
    // size nor the slot 3 card was carried over.
    EXPECT_EQ(sheet.Edited().DataRepresentation(), QNBConfiguration(1).DataRepresentation());
    // The same pointer must still be valid here. The outline and this test hold on to the root
    // item, so a rebuild refills it in place, while the items below it have to be fetched again
    // through subItemAtIndex.
    EXPECT_EQ(sheet.Root(), root) << "the root item stays, with new contents";
    EXPECT_EQ(ConfigSheet::Shown(root), LocalizedText("CfgMachine1"));
    EXPECT_EQ(ConfigSheet::Shown(root->subItemAtIndex(0)->subItemAtIndex(0)),
              Format(LocalizedFormat("CfgSlot"), 0) + ": " + LocalizedText("CfgCardType03"));
    EXPECT_EQ(sheet->currentEditedItem(), root);

    // The machine returns to type 2, but with that type's defaults and not with the RAM size and
    // card it was opened with. The count therefore goes from 1 to 2 and not back to 0, unlike the
    // choices in the editors tested further down.
    sheet.View()->findChild<QRadioButton*>("mAppleIIe")->click();
    EXPECT_EQ(sheet->restartNeeded(), 2) << "going back counts again";
    EXPECT_EQ(sheet.Edited().DataRepresentation(), QNBConfiguration(2).DataRepresentation());
    EXPECT_EQ(ConfigSheet::Shown(root->subItemAtIndex(0)->subItemAtIndex(0)),
              LocalizedText("CfgAuxSlot") + ": " + LocalizedText("CfgCardType06"));
    // Child 1 of the root holds the built-in connections and its child 0 is the video output. For
    // types 0 and 1 that item has the monitor as a child; here it must have none.
    EXPECT_EQ(root->subItemAtIndex(1)->subItemAtIndex(0)->subItemCount(), 0) << "the IIe's monitor directly";

    sheet.View()->findChild<QRadioButton*>("mAppleIIe")->click();
    EXPECT_EQ(sheet->restartNeeded(), 2) << "the same type again is no change";
}

// Goes through both headings of the ROM box: first a file named in the configuration, then
// automatic identification that comes up empty.
TEST(QNBConfigComputer, TheROMBoxSaysWhichImageTheMachineUses)
{
    TestApplication application;
    QNBConfiguration specific(1);
    specific.SetUseSpecificROM(true);
    specific.SetROMPath("/roms/plus.rom");
    {
        // The path is displayed as configured. The inner block ends this sheet before the second
        // one is built.
        ConfigSheet sheet(specific);
        EXPECT_EQ(sheet.Control<QGroupBox>("mRomPathBox")->title().toStdString(), LocalizedText("ExplicitlyConfiguredROMHeader"));
        EXPECT_EQ(LabelText(sheet.Control<QLabel>("mMatchingROMFile")).toStdString(), "/roms/plus.rom");
    }
    // No ROM image lies in this test's folders: automatic identification finds none.
    ASSERT_FALSE(QNBConfiguration::ROMPathForMachineType(0));
    // Type 0 is used because the assertion above has just established that no image is found for
    // it. If one were found, the warning text and its colour would not be shown.
    ConfigSheet sheet((QNBConfiguration(0)));
    EXPECT_EQ(sheet.Control<QGroupBox>("mRomPathBox")->title().toStdString(), LocalizedText("AutomaticallyDetectedROMHeader"));
    QLabel* text = sheet.Control<QLabel>("mMatchingROMFile");
    EXPECT_EQ(LabelText(text).toStdString(), LocalizedText("NoSuitableROMDetectedWarning"));
    // The warning is drawn in a red of 0.8, which is 204 of 255. The processor editor's warning
    // uses 200, so the two colours cannot share one constant in these checks.
    EXPECT_EQ(text->palette().color(QPalette::WindowText), QColor::fromRgbF(0.8f, 0.0f, 0.0f));
}

// Leaving the editor commits it. Since a change of type brings in the new type's defaults, a
// commit that applied the unchanged type once more could throw away settings such as the specific
// ROM set here.
TEST(QNBConfigComputer, CommitLeavesAnUnchangedTypeAlone)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    configuration.SetUseSpecificROM(true);
    configuration.SetROMPath("/roms/plus.rom");
    ConfigSheet sheet(configuration);
    sheet.Leave();
    EXPECT_TRUE(sheet.Edited().GetUseSpecificROM());
    EXPECT_EQ(sheet.Edited().GetComputerType(), 1);
}

// Each row gives the configured size, the entry the list shows for it and the size stored after
// leaving the editor without touching anything.
TEST(QNBConfigRAMController, ShownSizeAndCommit)
{
    TestApplication application;
    struct Case {
        const char* what;
        int type;
        int configured;
        QString shown;
        bool enabled;
        int committed;
    };
    // The list has no 10K entry, so a configured 10 appears as 12K and is stored as 12. For 64 on
    // type 0 there is no larger entry to go up to, so the last one, 48K, is taken. The IIe row
    // differs: the disabled list shows 64K, yet the configured 48 must survive the commit, so a
    // disabled list must not write its text back.
    const Case cases[] = {
        {"10 KB shows the next size up", 1, 10, "12K", true, 12},
        {"64 KB on an Apple II shows the largest", 0, 64, "48K", true, 48},
        {"4 KB", 0, 4, "4K", true, 4},
        {"the IIe's fixed memory", 2, 48, "64K", false, 48},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(c.type);
        configuration.SetRamSize(c.configured);
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigRAMController");
        QComboBox* size = sheet.Control<QComboBox>("mRAMSize");
        EXPECT_EQ(size->currentText(), c.shown) << c.what;
        EXPECT_EQ(size->isEnabled(), c.enabled) << c.what;
        // No entry was chosen before this call. The new value in the first two rows comes from the
        // commit alone, which stores the size being shown.
        sheet.Leave();
        EXPECT_EQ(sheet.Edited().GetRamSize(), c.committed) << c.what;
    }
}

// The list counts at most one restart, however many entries are tried, and gives it back when the
// configured size is chosen again.
TEST(QNBConfigRAMController, SizeChangesFollowTheChoiceRule)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(1)));
    sheet.SelectEditor("QNBConfigRAMController");
    QComboBox* size = sheet.Control<QComboBox>("mRAMSize");
    // Pairs of list entry and expected count, applied in turn to one sheet. Entry 8 is the
    // configured size of a fresh type 1. From 8 to 3 adds one, 3 to 5 moves between two other
    // sizes and leaves 1, 5 to 8 takes it back to 0, 8 to 8 changes nothing, and 8 to 0 adds one
    // again.
    const std::pair<int, int> steps[] = {{3, 1}, {5, 1}, {8, 0}, {8, 0}, {0, 1}};
    for (auto [index, restarts] : steps) {
        ConfigSheet::Choose(size, index);
        EXPECT_EQ(sheet->restartNeeded(), restarts) << "entry " << index;
    }
}

// The speed is made up of two controls, the regular/faster buttons and the stepper. The restart
// count has to follow the resulting speed and not the state of either control.
TEST(QNBConfigCPUController, SpeedStepperWithItsWarning)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigCPUController");
    QSpinBox* stepper = sheet.Control<QSpinBox>("mSpeedStepper");
    QLabel* warning = sheet.Control<QLabel>("mSoundWarning");
    EXPECT_TRUE(sheet.Control<QRadioButton>("mSpeedRegular")->isChecked());
    EXPECT_FALSE(stepper->isEnabled());

    // The stepper still stands at 1, so choosing faster enables it but leaves the effective speed
    // at the configured 1 MHz.
    sheet.Control<QRadioButton>("mSpeedFaster")->click();
    EXPECT_TRUE(stepper->isEnabled());
    EXPECT_EQ(sheet->restartNeeded(), 0) << "faster at 1 MHz is still 1 MHz";
    EXPECT_EQ(LabelText(warning).toStdString(), LocalizedText("SpeedAllowsSoundWarning"));

    // 2 MHz differs from the configured 1 MHz, which adds one restart and switches the label to
    // the text for denied sound, in red.
    stepper->setValue(2);
    EXPECT_EQ(sheet->restartNeeded(), 1);
    EXPECT_EQ(LabelText(warning).toStdString(), LocalizedText("SpeedDeniesSoundWarning"));
    EXPECT_EQ(warning->palette().color(QPalette::WindowText), QColor(200, 0, 0));

    // Back at the configured speed while the faster button is still on: the count must fall to 0
    // again, so the comparison goes by the speed in MHz.
    stepper->setValue(1);
    EXPECT_EQ(sheet->restartNeeded(), 0);
    EXPECT_EQ(LabelText(warning).toStdString(), LocalizedText("SpeedAllowsSoundWarning"));

    // The speed change and the processor change each count once, giving 2. A new processor must
    // not replace or absorb the restart already counted for the speed.
    stepper->setValue(3);
    sheet.Control<QRadioButton>("mProcessor65C02")->click();
    EXPECT_EQ(sheet->restartNeeded(), 2);
    // The commit stores both values, and 3 MHz becomes the configured speed against which the
    // reopened editor compares.
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().Get6502MHz(), 3);
    EXPECT_EQ(sheet.Edited().GetMainProcessorType(), 1);

    // Back at regular speed the stepper's value no longer counts.
    sheet.SelectEditor("QNBConfigCPUController");
    // A stored speed above 1 has to select the faster button and set the stepper when the editor
    // is filled again.
    EXPECT_TRUE(sheet.Control<QRadioButton>("mSpeedFaster")->isChecked());
    EXPECT_EQ(sheet.Control<QSpinBox>("mSpeedStepper")->value(), 3);
    sheet.Control<QRadioButton>("mSpeedRegular")->click();
    // The count belongs to the sheet and outlives the editor, so it is still 2 here. Regular speed
    // now means a move away from the committed 3 MHz and adds one, although the sheet was opened
    // at 1 MHz.
    EXPECT_EQ(sheet->restartNeeded(), 3);
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().Get6502MHz(), 1);
}

// The select button is usable just while a specific ROM is chosen. The configured state is
// automatic, so the first choice counts +1 and the return counts -1, ending at 0.
TEST(QNBConfigROMController, AutomaticAndBackTakesTheRestartBack)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(1)));
    sheet.SelectEditor("QNBConfigROMController");
    QPushButton* select = sheet.Control<QPushButton>("mSelectButton");
    EXPECT_FALSE(select->isEnabled());
    sheet.Control<QRadioButton>("mSpecificROM")->click();
    EXPECT_EQ(sheet->restartNeeded(), 1);
    EXPECT_TRUE(select->isEnabled());
    sheet.Control<QRadioButton>("mAutomaticROM")->click();
    EXPECT_EQ(sheet->restartNeeded(), 0);
    EXPECT_FALSE(select->isEnabled());
}

// Feeds the file chooser one answer at a time and watches the shown path and the restart count.
// The count compares against the configured /roms/a.rom and not against the path shown last.
TEST(QNBConfigROMController, ChoosingTheFile)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    configuration.SetUseSpecificROM(true);
    configuration.SetROMPath("/roms/a.rom");
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigROMController");
    QLineEdit* file = sheet.Control<QLineEdit>("mFilename");
    QPushButton* select = sheet.Control<QPushButton>("mSelectButton");
    EXPECT_EQ(file->text(), "/roms/a.rom");
    // An answer without a value stands for a cancelled chooser. It must leave the path and the
    // count as the step before left them.
    struct Step {
        std::optional<std::string> answer;
        QString shown;
        int restarts;
    };
    // The steps build on each other, because the sheet is not rebuilt between them. For example b
    // to c keeps the count at 1, since neither is the configured file, and c to a brings it to 0.
    // The last step ends on c so that the commit below has a changed path to store.
    const Step steps[] = {
        {"/roms/a.rom", "/roms/a.rom", 0}, // the same file: nothing
        {std::nullopt, "/roms/a.rom", 0},  // cancelled
        {"/roms/b.rom", "/roms/b.rom", 1}, // away from the configured file
        {"/roms/c.rom", "/roms/c.rom", 1}, // between two others
        {"/roms/a.rom", "/roms/a.rom", 0}, // back
        {"/roms/c.rom", "/roms/c.rom", 1},
    };
    for (const Step& step : steps) {
        // The answer has to be in place before the click, because the click asks the chooser and
        // handles the result before it returns.
        sheet.chooser.answers = {step.answer};
        select->click();
        EXPECT_EQ(file->text(), step.shown);
        EXPECT_EQ(sheet->restartNeeded(), step.restarts) << step.shown.toStdString();
    }
    EXPECT_EQ(sheet.chooser.prompts.back(), LocalizedText("SelectButtonText"));
    // Both spellings are passed so that files ending in .ROM are also offered where extensions are
    // compared with regard to case.
    EXPECT_EQ(sheet.chooser.lastExtensions, (std::vector<std::string>{"rom", "ROM"}));
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetROMPathString(), "/roms/c.rom");
    EXPECT_TRUE(sheet.Edited().GetUseSpecificROM());
}

// A file of a size no model takes would run as garbage: the sheet refuses it, saying the
// sizes a motherboard ROM image has, and keeps the file it showed.
TEST(QNBConfigROMController, AFileOfASizeNoModelTakesIsRefusedAndTheShownFileStays)
{
    TestApplication application;
    // The sizes lie around the accepted ones: 12288 and 16384 are taken, while 12289 is one byte
    // too many, which rules out a check for a mere minimum. An empty file is refused like the
    // others.
    const struct {
        const char* what;
        uintmax_t size;
        bool taken;
    } cases[] = {
        {"a cut-off download", 631, false}, {"a card's firmware", 256, false}, {"empty", 0, false},
        {"one byte longer than a II Plus's", 12289, false}, {"a II Plus's", 12288, true}, {"a IIe's", 16384, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is the same for each case, so the file is emptied first and then brought to the
        // wanted size. resize_file needs an existing file and fills the added part with zeros; the
        // verdict here depends on the length and not on the contents.
        const fs::path chosen = quenby::test::TestTempDir() / "chosen.rom";
        std::ofstream(chosen, std::ios::binary | std::ios::trunc).close();
        fs::resize_file(chosen, c.size);
        QNBConfiguration configuration(1);
        configuration.SetUseSpecificROM(true);
        configuration.SetROMPath("/roms/a.rom");
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigROMController");
        // A fresh sheet starts each round at /roms/a.rom with no alerts, so neither the count nor
        // the alert list carries over from the case before.
        sheet.chooser.answers = {chosen.string()};
        sheet.Control<QPushButton>("mSelectButton")->click();
        const std::vector<RecordingAlertPresenter::Shown> alerts = sheet.alerts.Alerts();
        if (c.taken) {
            EXPECT_TRUE(alerts.empty());
        } else {
            // An assertion and not an expectation, because the next check reads alerts[0].
            ASSERT_EQ(alerts.size(), 1u);
            EXPECT_EQ(alerts[0].request.text,
                      "“" + chosen.string() + "” cannot be the machine’s ROM: it is " + std::to_string(c.size) +
                          " bytes, and a motherboard ROM image is 12288 bytes (Apple II, Apple II Plus) or 16384 "
                          "bytes (Apple IIe).");
        }
        // An accepted file moves away from the configured path and counts one restart. A refused
        // one must leave the count at 0, since the shown file did not change.
        EXPECT_EQ(sheet->restartNeeded(), c.taken ? 1 : 0);
        sheet.Leave();
        // The commit after a refusal must store the old path, so the refused choice may not linger
        // anywhere in the editor.
        EXPECT_EQ(sheet.Edited().GetROMPathString(), c.taken ? chosen.string() : "/roms/a.rom");
    }
}

namespace {

// A custom language whose picture is `width` dots wide, in the user's character-set folder.
void WriteCustomLanguage(const std::string& name, int width)
{
    const fs::path folder = AppFolders::CharacterSetsFolder();
    fs::create_directories(folder);
    // The height is fixed at 64 rows, so the width alone decides whether the picture is accepted.
    QImage picture(width, 64, QImage::Format_Grayscale8);
    picture.fill(255);
    ASSERT_TRUE(picture.save(QString::fromStdString((folder / (name + ".png")).string())));
    QVariantMap table;
    // The table is read back and extended, because a test may call this several times. Writing a
    // new table each time would drop the languages added before. A name that is already present
    // gets its entry replaced.
    const fs::path tableFile = folder / "International.plist";
    if (fs::exists(tableFile))
        table = PropertyList::Read(tableFile.string()).value_or(QVariant()).toMap();
    table.insert(QString::fromStdString(name),
                 QVariantMap{{"CharacterSet", QString::fromStdString(name + ".png")}, {"Icon", "none.png"}});
    // The conversion yields no value on failure, so it is checked before it is dereferenced. A
    // failed ASSERT returns from this helper and not from the calling test.
    std::optional<QByteArray> xml = PropertyList::XML(table);
    ASSERT_TRUE(xml);
    std::ofstream(tableFile, std::ios::binary).write(xml->constData(), xml->size());
}

} // namespace

// Two custom sets are installed, one 100 dots wide and one with the required 128. The first must
// be refused with an alert and the second taken without one.
TEST(QNBConfigCharGenController, ACustomSetOfTheWrongWidthIsRefused)
{
    TestApplication application;
    // Both sets have to be on disk before the sheet opens, so that they are in the list when the
    // editor fills it.
    WriteCustomLanguage("Narrow", 100);
    WriteCustomLanguage("Proper", 128);
    QNBConfiguration configuration(2);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigCharGenController");
    QComboBox* sets = sheet.Control<QComboBox>("mCharSetChoice");
    QLabel* preview = sheet.Control<QLabel>("mPreview");
    ASSERT_GE(sets->count(), 11);
    EXPECT_EQ(sets->currentIndex(), 0) << "the IIe's Latin set";
    // A set measures 128 by 64 dots, and doubling both directions gives 256 by 128.
    EXPECT_EQ(preview->pixmap().size(), QSize(256, 128)) << "the set at twice its size";

    // The entry is looked up by its text, as the position of a custom set depends on which other
    // sets are installed.
    ConfigSheet::Choose(sets, sets->findText("Narrow"));
    ASSERT_EQ(sheet.alerts.Alerts().size(), 1u);
    const std::string narrow = AppFolders::CharacterSetsFolder() + "/Narrow.png";
    // The expected text is produced from the same exception and path, so the check follows the
    // localized wording while still pinning the error number 2 and the full file path.
    EXPECT_EQ(sheet.alerts.Alerts()[0].request.text,
              LocalizedTextForException(KXException("CharacterSet", 2), narrow.c_str()))
        << "the text names the picture";
    EXPECT_EQ(sheet.alerts.Alerts()[0].request.style, AlertStyle::Critical);
    EXPECT_EQ(sets->currentIndex(), 0) << "the previous set stays";

    ConfigSheet::Choose(sets, sets->findText("Proper"));
    // The alerts add up over the life of the sheet. Still one means that the valid set raised
    // none.
    EXPECT_EQ(sheet.alerts.Alerts().size(), 1u);
    sheet.Leave();
    std::string name;
    // Custom sets share the number 1000 and are told apart by name, which comes back through the
    // pointer. Number and name therefore have to be checked together.
    EXPECT_EQ(sheet.Edited().GetCurrentCharSet(&name), 1000);
    EXPECT_EQ(name, "Proper");
    EXPECT_TRUE(sheet.Edited().GetCanDisplayLowercase());
}

// The configuration already names a bad set when the editor opens, so the fallback happens without
// a choice by the user. A set that is present but malformed is reported; one that is missing is
// replaced silently.
TEST(QNBConfigCharGenController, AnUnusableConfiguredSetGivesWayToTheMachinesOwn)
{
    TestApplication application;
    WriteCustomLanguage("Narrow", 100);
    struct Case {
        const char* what;
        std::string name;
        size_t alerts;
    };
    const Case cases[] = {
        {"a set that fails verification", "Narrow", 1},
        {"a set that no longer exists", "Vanished", 0},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(1);
        configuration.SetCurrentCharSet(1000, c.name);
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigCharGenController");
        EXPECT_EQ(sheet.alerts.Alerts().size(), c.alerts) << c.what;
        std::string name;
        // Read without leaving the editor first: the replacement is written to the edited
        // configuration as soon as the editor opens. The set number is 2 but its place in the list
        // is 1, so the two must not be mixed up.
        EXPECT_EQ(sheet.Edited().GetCurrentCharSet(&name), 2) << c.what << ": the II Plus's capitals";
        EXPECT_EQ(sheet.Control<QComboBox>("mCharSetChoice")->currentIndex(), 1) << c.what;
    }
}

// The list is read again when it opens, and the choice has to be kept by name. After Another is
// inserted, Proper moves one entry down, so keeping the old index would select a different set.
TEST(QNBConfigCharGenController, OpeningTheListFindsNewSetsAndKeepsTheOneShown)
{
    TestApplication application;
    WriteCustomLanguage("Proper", 128);
    QNBConfiguration configuration(2);
    configuration.SetCurrentCharSet(1000, "Proper");
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigCharGenController");
    QComboBox* sets = sheet.Control<QComboBox>("mCharSetChoice");
    const int offered = sets->count();
    EXPECT_EQ(sets->currentText(), "Proper");

    // A set added meanwhile comes before the one shown.
    WriteCustomLanguage("Another", 128);
    // showPopup is what triggers the new search, with no entry chosen; the list is closed again at
    // once.
    sets->showPopup();
    sets->hidePopup();
    EXPECT_EQ(sets->count(), offered + 1);
    EXPECT_EQ(sets->currentText(), "Proper");
    // The commit must also follow the moved entry and store Proper, not whatever now stands at its
    // former index.
    sheet.Leave();
    std::string name;
    EXPECT_EQ(sheet.Edited().GetCurrentCharSet(&name), 1000);
    EXPECT_EQ(name, "Proper");
}

// The preview doubles a picture twice over: each dot becomes two by two dots, and the bits of each
// grey value are spread over the two dots side by side. A white dot hides the second effect,
// because doubled ones are still ones, so a mixed value is tested as well.
TEST(QNBConfigCharGenController, PreviewDoublesEveryDotAndBit)
{
    TestApplication application;
    QImage picture(128, 70, QImage::Format_Grayscale8);
    picture.fill(0);
    // The dot at column 3, row 5 must fill columns 6 and 7 of rows 10 and 11, and columns 8 and 9
    // beside it must stay black.
    picture.setPixel(3, 5, qRgb(255, 255, 255));
    // Row 63 is the last one used and lands in preview rows 126 and 127. Column 10 lands in
    // columns 20 and 21.
    picture.setPixel(10, 63, qRgb(0xA5, 0xA5, 0xA5));
    picture.setPixel(20, 65, qRgb(255, 255, 255)); // beyond the 64 rows a set uses
    const std::string path = (quenby::test::TestTempDir() / "set.png").string();
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));

    const QImage preview = QNBConfigCharGenController::MakePreviewImageOf(path);
    ASSERT_EQ(preview.size(), QSize(256, 128));
    for (int y : {10, 11})
        for (int x : {6, 7}) {
            EXPECT_EQ(preview.constScanLine(y)[x], 255) << x << "," << y;
            EXPECT_EQ(preview.constScanLine(y)[x + 2], 0) << x << "," << y;
        }
    // 1010 0101: each bit made two, 11001100 and 00110011.
    EXPECT_EQ(preview.constScanLine(126)[20], 0xCC);
    // The left dot carries the upper four bits, 1010, as 0xCC, and the right dot the lower four,
    // 0101, as 0x33. Checking one of them in each of the two rows also shows that both rows are
    // filled.
    EXPECT_EQ(preview.constScanLine(127)[21], 0x33);
    // Preview row 125 comes from source row 62, which is black at this column.
    EXPECT_EQ(preview.constScanLine(125)[20], 0);
    // A picture that cannot be read gives a null image, which callers have to expect.
    EXPECT_TRUE(QNBConfigCharGenController::MakePreviewImageOf("/no/such/set.png").isNull());
}

// The two cases set each of the three options once to true and once to false, so both directions
// of every box are covered.
TEST(QNBConfigKeyboardController, TheBoxesAndWhatTheyStore)
{
    TestApplication application;
    struct Case {
        bool canTypeLowercase, shiftToPB2, backspaceIsLeftArrow;
    };
    for (const Case c : {Case{true, false, false}, Case{false, true, true}}) {
        QNBConfiguration configuration(1);
        configuration.SetCanTypeLowercase(c.canTypeLowercase);
        configuration.SetShiftConnectedToPB2(c.shiftToPB2);
        configuration.SetBackspaceIsLeftArrow(c.backspaceIsLeftArrow);
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigKeyboardController");
        // This box has the opposite sense of its setting: it is checked when the keyboard cannot
        // type lowercase. The other two follow their settings directly.
        EXPECT_EQ(sheet.Control<QCheckBox>("mEnterLowercase")->isChecked(), !c.canTypeLowercase);
        EXPECT_EQ(sheet.Control<QCheckBox>("mShiftToPB2")->isChecked(), c.shiftToPB2);
        EXPECT_EQ(sheet.Control<QCheckBox>("mBackspaceIsLeftArrow")->isChecked(), c.backspaceIsLeftArrow);
        for (const char* box : {"mEnterLowercase", "mShiftToPB2", "mBackspaceIsLeftArrow"})
            sheet.Control<QCheckBox>(box)->click();
        // Each box was clicked once, so every stored setting must now be the reverse of the
        // configured one, and none of these changes asks for a restart.
        sheet.Leave();
        EXPECT_EQ(sheet.Edited().GetCanTypeLowercase(), !c.canTypeLowercase);
        EXPECT_EQ(sheet.Edited().GetShiftConnectedToPB2(), !c.shiftToPB2);
        EXPECT_EQ(sheet.Edited().GetBackspaceIsLeftArrow(), !c.backspaceIsLeftArrow);
        EXPECT_EQ(sheet->restartNeeded(), 0);
    }
}

// At 1 MHz the slider is usable and the warning hidden; at 2 MHz it is the other way round. The
// configured volume must survive in both cases.
TEST(QNBConfigSpeakerController, SilentAboveOneMegahertz)
{
    TestApplication application;
    for (int mhz : {1, 2}) {
        QNBConfiguration configuration(2);
        configuration.Set6502MHz(mhz);
        configuration.SetSpeakerVolume(0.333f);
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigSpeakerController");
        QSlider* volume = sheet.Control<QSlider>("mVolumeSlider");
        EXPECT_EQ(volume->isEnabled(), mhz == 1);
        EXPECT_EQ(sheet.Control<QLabel>("mSoundWarning")->isHidden(), mhz == 1);
        sheet.Leave();
        // Compared exactly on purpose. A slider holds whole steps, so a commit that always
        // converted its position back could turn 0.333 into a nearby value.
        EXPECT_EQ(sheet.Edited().GetSpeakerVolume(), 0.333f) << "unmoved, the volume stays exactly";
    }
    ConfigSheet sheet((QNBConfiguration(2)));
    sheet.SelectEditor("QNBConfigSpeakerController");
    QSlider* volume = sheet.Control<QSlider>("mVolumeSlider");
    // Once the slider is moved, the position counts as a share of the maximum: half way is stored
    // as 0.5, within float rounding.
    volume->setValue(volume->maximum() / 2);
    sheet.Leave();
    EXPECT_FLOAT_EQ(sheet.Edited().GetSpeakerVolume(), 0.5f);
}

// Machine type 0 has the clock switched on in its configuration, but the box is shown unchecked
// and disabled.
TEST(QNBConfigNoSlotClockController, OnlyTheIIeTakesTheClock)
{
    TestApplication application;
    QNBConfiguration iiPlus(0);
    iiPlus.SetHasNoSlotClock(true);
    {
        ConfigSheet sheet(iiPlus);
        sheet.SelectEditor("QNBConfigNoSlotClockController");
        QCheckBox* box = sheet.Control<QCheckBox>("mUseNoSlotClockCheck");
        EXPECT_FALSE(box->isChecked());
        EXPECT_FALSE(box->isEnabled());
        EXPECT_EQ(box->toolTip().toStdString(), LocalizedText("ToolTipDisabledNoSlotClock"));
        // Leaving writes the unchecked state back, so the clock setting that this machine cannot
        // use is cleared from the configuration.
        sheet.Leave();
        EXPECT_FALSE(sheet.Edited().GetHasNoSlotClock());
    }
    ConfigSheet sheet((QNBConfiguration(2)));
    sheet.SelectEditor("QNBConfigNoSlotClockController");
    QCheckBox* box = sheet.Control<QCheckBox>("mUseNoSlotClockCheck");
    // Three clicks on a box that starts unchecked: the count goes 0, 1, 0 and the third click
    // leaves the clock on for the commit.
    box->click();
    EXPECT_EQ(sheet->restartNeeded(), 1);
    box->click();
    EXPECT_EQ(sheet->restartNeeded(), 0);
    box->click();
    sheet.Leave();
    EXPECT_TRUE(sheet.Edited().GetHasNoSlotClock());
}
