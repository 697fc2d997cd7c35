// The display, speed and input commands of a machine window: what each does to the
// machine and to the configuration, whether it marks the document changed, and typing a
// text into the machine.
#include "app/document/QNBDocument.h"

#include <gtest/gtest.h>

#include <QColorDialog>
#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBMachineWindow.h"
#include "app/printers/QNBPrinter.h"
#include "app/screen/AppleIIScreenView.h"
#include "cards/AIICardType.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/archive/KXKeyedUnarchiver.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/MachineDrivesKit.h"
#include "tests/support/FailingDisk.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;

namespace fs = std::filesystem;

namespace {

// A switched-on document on a fake IIe, unchanged so far.
struct DocumentCommandsMachine {
    // The checks here use EXPECT because an ASSERT returns from its function, which a constructor
    // does not allow. A failed switch-on is therefore recorded, but the test body still runs.
    DocumentCommandsMachine()
    {
        document = kit.OpenFakeDocument();
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        EXPECT_FALSE(document->isDocumentReallyEdited());
    }
    // Gives the fake behind the document, so a test can set the machine's state directly, without
    // going through a command.
    FakeComputer& fake() const { return DocumentTestKit::Fake(*document); }
    // The reference is writable: a test that sets a value here edits the document's own
    // configuration, not a copy.
    QNBConfiguration& configuration() const { return *document->configuration(); }
    bool changed() const { return document->isDocumentReallyEdited(); }

    // Declared before the document, so it is destroyed after it: the log and the alerts outlive
    // this reference to the document.
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document;
};

// The colour word of the computer: red in the lowest byte, alpha 255 in the highest.
uint32_t Word(uint8_t r, uint8_t g, uint8_t b) { return r | g << 8 | b << 16 | 0xFFu << 24; }

TEST(QNBDocumentCommands, ResetPressesAndReleasesTheKeyOnlyWhileTheMachineRuns)
{
    DocumentCommandsMachine machine;
    // Drops whatever switching on has logged, so that the exact comparison below sees the calls of
    // this one command.
    machine.kit.log->Clear();
    machine.document->OnReset();
    EXPECT_EQ(machine.kit.log->Calls(), (std::vector<std::string>{"PressReset control=1", "ReleaseReset"}));
    // A frozen machine counts as not running. Neither half of the key press may reach it, which is
    // why the log must stay entirely empty.
    machine.fake().frozen = true;
    machine.kit.log->Clear();
    machine.document->OnReset();
    EXPECT_TRUE(machine.kit.log->Calls().empty());
    EXPECT_FALSE(machine.changed());
}

TEST(QNBDocumentCommands, SpeedModesGoToTheMachineAndTheConfiguration)
{
    // Each case pairs a command, held as a pointer to a member function, with the mode number that
    // both the machine and the configuration must then hold.
    const struct {
        void (QNBDocument::*command)();
        int mode;
    } cases[] = {
        {&QNBDocument::OnHighSpeed, 2},
        {&QNBDocument::OnMaximumSpeed, 1},
        {&QNBDocument::OnRegularSpeed, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A new machine for each case, because the changed mark set by one command would otherwise
        // still be there for the next.
        DocumentCommandsMachine machine;
        // No command sets -1, so even the case of mode 0 shows that the command wrote the value
        // and did not just find it there.
        machine.fake().speedMode = -1;
        (machine.document.get()->*c.command)();
        EXPECT_EQ(machine.fake().speedMode, c.mode);
        EXPECT_EQ(machine.configuration().GetTopSpeedMode(), c.mode);
        EXPECT_TRUE(machine.changed());
    }
}

TEST(QNBDocumentCommands, SlowingDownWhenIdleTogglesTheConfigurationsFlagAndTellsTheMachine)
{
    DocumentCommandsMachine machine;
    // The expected values below assume that the flag starts on; if that default changed, the test
    // stops here instead of failing in a confusing way further down.
    ASSERT_TRUE(machine.configuration().GetSlowDownWhenIdle());
    machine.document->toggleSlowDownWhenIdle();
    EXPECT_FALSE(machine.configuration().GetSlowDownWhenIdle());
    EXPECT_FALSE(machine.fake().slowDownWhenIdle);
    machine.document->toggleSlowDownWhenIdle();
    EXPECT_TRUE(machine.configuration().GetSlowDownWhenIdle());
    EXPECT_TRUE(machine.fake().slowDownWhenIdle);
    // Two toggles bring the flag back to its first value, yet the document still counts as
    // changed: the mark records that commands ran, not that values differ.
    EXPECT_TRUE(machine.changed());
}

TEST(QNBDocumentCommands, TheMonitorSwitchesBetweenColourAndMonochromeAndTheConfigurationFollows)
{
    DocumentCommandsMachine machine;
    // The command is a toggle despite its name. The document starts in colour, so the first call
    // goes to monochrome, stored as 1, and the second returns to colour, stored as 0.
    machine.document->OnColorMonitor();
    EXPECT_TRUE(machine.fake().monochromeMonitor);
    EXPECT_EQ(machine.configuration().GetMonitorColor(), 1);
    EXPECT_TRUE(machine.changed());
    machine.document->OnColorMonitor();
    EXPECT_FALSE(machine.fake().monochromeMonitor);
    EXPECT_EQ(machine.configuration().GetMonitorColor(), 0);
}

TEST(QNBDocumentCommands, PhosphorPresetsApplyOnlyToAMonochromeMonitor)
{
    DocumentCommandsMachine machine;
    // In colour the presets do nothing.
    machine.document->OnChangeMonochromeColor(1);
    // Zero means that no colour was ever sent: a word built by Word always has 255 in its highest
    // byte, so even black would not be zero.
    EXPECT_EQ(machine.fake().monochromeColor, 0u);
    EXPECT_FALSE(machine.changed());

    // Amber (1.0, 0.71, 0.12): each component times 255 plus 0.5, cut to an integer.
    const struct {
        int tag;
        AIIRGBValue color;
    } presets[] = {
        {1, {255, 181, 31, 255}},
        {2, {255, 255, 255, 255}},
        {0, {50, 255, 50, 255}},
    };
    // Set on the fake itself and not with OnColorMonitor, so that the document is still unchanged
    // when the first preset is applied.
    machine.fake().monochromeMonitor = true;
    for (const auto& preset : presets) {
        SCOPED_TRACE(preset.tag);
        machine.document->OnChangeMonochromeColor(preset.tag);
        // For amber, 0.71 * 255 + 0.5 = 181.55 gives 181 and 0.12 * 255 + 0.5 = 31.1 gives 31. The
        // machine's word is then 0xFF1FB5FF, with red 0xFF in the lowest byte.
        EXPECT_EQ(machine.fake().monochromeColor, Word(preset.color.r, preset.color.g, preset.color.b));
        EXPECT_EQ(machine.configuration().GetPhosphorColor(), preset.color);
        EXPECT_TRUE(machine.changed());
    }
    // Presets are applied without a colour panel. It exists only once tag 3 has asked for it, as
    // the next test does.
    EXPECT_EQ(machine.document->colorPanel(), nullptr);
}

TEST(QNBDocumentCommands, TheColourPanelShowsThePhosphorAndItsColoursCountOnlyWhileItShowsAMonochromeMonitor)
{
    DocumentCommandsMachine machine;
    machine.fake().monochromeMonitor = true;
    // A colour that is none of the presets, so the panel can only have taken it from the
    // configuration.
    machine.configuration().SetPhosphorColor({10, 200, 30, 255});
    machine.document->OnChangeMonochromeColor(3);
    QColorDialog* panel = machine.document->colorPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    // QColor's comparison also looks at the colour model, so the dialog's colour is turned into
    // RGB first; otherwise equal colours held in different models would not match.
    EXPECT_EQ(panel->currentColor().toRgb(), QColor(10, 200, 30));
    // Showing the configured colour changed nothing.
    EXPECT_EQ(machine.fake().monochromeColor, 0u);

    // Stands for the user picking a colour: the dialog signals the change, and the document passes
    // it on to the machine and to the configuration.
    panel->setCurrentColor(QColor(40, 50, 60));
    EXPECT_EQ(machine.fake().monochromeColor, Word(40, 50, 60));
    EXPECT_EQ(machine.configuration().GetPhosphorColor(), (AIIRGBValue{40, 50, 60, 255}));
    // Unlike a preset, a colour from the panel does not mark the document as changed, although the
    // configuration now holds it.
    EXPECT_FALSE(machine.changed());

    // In colour the open panel's changes are ignored, and so are a hidden panel's.
    machine.fake().monochromeMonitor = false;
    panel->setCurrentColor(QColor(70, 80, 90));
    EXPECT_EQ(machine.fake().monochromeColor, Word(40, 50, 60));
    // Monochrome again, so that the hidden panel is the only reason left for ignoring the colour.
    // The document's handler is called directly with it.
    machine.fake().monochromeMonitor = true;
    panel->hide();
    machine.document->changeColor(QColor(70, 80, 90));
    EXPECT_EQ(machine.fake().monochromeColor, Word(40, 50, 60));
    EXPECT_EQ(machine.configuration().GetPhosphorColor(), (AIIRGBValue{40, 50, 60, 255}));
}

TEST(QNBDocumentCommands, ScanLinesGoToTheMachineTheScreenViewAndTheConfiguration)
{
    DocumentCommandsMachine machine;
    // The flag is kept in three places, the machine, the screen view and the configuration. Each
    // is checked after both toggles, since one that missed a call would be out of step from then
    // on.
    machine.document->OnShowScanlines();
    EXPECT_TRUE(machine.fake().showScanlines);
    EXPECT_TRUE(machine.document->appleIIScreenView()->showScanlines());
    EXPECT_TRUE(machine.configuration().GetShowScanlines());
    EXPECT_TRUE(machine.changed());
    machine.document->OnShowScanlines();
    EXPECT_FALSE(machine.fake().showScanlines);
    EXPECT_FALSE(machine.document->appleIIScreenView()->showScanlines());
    EXPECT_FALSE(machine.configuration().GetShowScanlines());
}

TEST(QNBDocumentCommands, LowerCaseEntryTwiceRestoresTheFirstStateAndLeavesTheDocumentChanged)
{
    DocumentCommandsMachine machine;
    // Entering lower case is allowed at the start, so the first call forbids it and the second
    // allows it again.
    machine.document->OnCanEnterLowercase();
    EXPECT_FALSE(machine.fake().canEnterLowercase);
    EXPECT_FALSE(machine.configuration().GetCanTypeLowercase());
    machine.document->OnCanEnterLowercase();
    EXPECT_TRUE(machine.fake().canEnterLowercase);
    EXPECT_TRUE(machine.configuration().GetCanTypeLowercase());
    EXPECT_TRUE(machine.changed());
}

TEST(QNBDocumentCommands, TheVolumeIsClampedByTheConfigurationAndTheMachineTakesTheStoredValue)
{
    // The slider values lie above, inside and below the range 0 to 1. 1.7 is stored as 1.0 and
    // -0.5 as 0.0, while 0.25 passes through unchanged.
    const struct {
        double slider;
        float stored;
    } cases[] = {{1.7, 1.0f}, {0.25, 0.25f}, {-0.5, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slider);
        DocumentCommandsMachine machine;
        machine.document->OnSpeakerVolume(c.slider);
        EXPECT_FLOAT_EQ(machine.configuration().GetSpeakerVolume(), c.stored);
        // The machine must get the clamped value: with 1.7 on the slider it hears 1.0, the same as
        // the configuration, and not the raw number.
        EXPECT_FLOAT_EQ(machine.fake().speakerVolume, c.stored);
        EXPECT_TRUE(machine.changed());
    }
}

TEST(QNBDocumentCommands, TheShownVideoBecomesTheConfigurationsPrimaryVideo)
{
    DocumentCommandsMachine machine;
    // Gives the fake a second video to switch to before the command asks for it.
    machine.fake().has80ColumnCard = true;
    machine.document->OnShow80ColumnVideo();
    EXPECT_TRUE(machine.fake().showing80Column);
    // The configuration stores the choice as one flag about the built-in video, so showing the
    // 80-column video appears there as false.
    EXPECT_FALSE(machine.configuration().GetBuiltInVideoPrimary());
    EXPECT_TRUE(machine.changed());
    machine.document->OnShowBuiltInVideo();
    EXPECT_FALSE(machine.fake().showing80Column);
    EXPECT_TRUE(machine.configuration().GetBuiltInVideoPrimary());
}

TEST(QNBDocumentCommands, RelativeMouseModeRemindsTheUserEachTimeItGoesOnUntilSuppressed)
{
    DocumentCommandsMachine machine;
    machine.fake().hasMouseCard = true;
    const std::string reminder = LocalizedText("RelativeMouseReminder");
    // Counts over all alerts since the machine was made. Nothing clears them in this test, so the
    // count can only grow: a repeated number means that no new reminder came.
    auto reminders = [&] {
        size_t count = 0;
        for (const auto& shown : machine.kit.alerts.Alerts())
            count += shown.suppressable && shown.request.text == reminder;
        return count;
    };
    machine.document->OnRelativeMouseMode();
    EXPECT_TRUE(machine.fake().relativeMouseMode);
    EXPECT_EQ(reminders(), 1u);
    // Turning the mode off shows no reminder; the count stays at 1.
    machine.document->OnRelativeMouseMode();
    EXPECT_FALSE(machine.fake().relativeMouseMode);
    EXPECT_EQ(reminders(), 1u);
    // From now on the answer to an alert includes the tick against showing it again. The next
    // reminder is still shown, because the tick is given in answering it.
    machine.kit.alerts.tickNeverAgain = true;
    machine.document->OnRelativeMouseMode();
    EXPECT_EQ(reminders(), 2u);
    machine.document->OnRelativeMouseMode();
    // The mode goes on for the third time. With the reminder suppressed, the count stays at 2
    // although the mode itself still changes.
    machine.document->OnRelativeMouseMode();
    EXPECT_TRUE(machine.fake().relativeMouseMode);
    EXPECT_EQ(reminders(), 2u);
    // The mode belongs to the running session: five toggles leave the document unmarked, unlike
    // the display and speed commands.
    EXPECT_FALSE(machine.changed());
}

TEST(QNBDocumentCommands, TheArrowKeyFlagsToggleInTheConfigurationAlsoWithoutAMachine)
{
    DocumentCommandsMachine machine;
    // With the machine gone, the commands have just the configuration to act on, and from here on
    // the test reads nothing from the fake.
    machine.document->destroyVirtualMachine();
    machine.document->onUseArrowsAsJoystick();
    machine.document->onInverseUpDownForArrowsAsJoystick();
    EXPECT_TRUE(machine.configuration().GetUseArrowKeysForGameControl());
    EXPECT_TRUE(machine.configuration().GetInvertVerticalArrows());
    machine.document->onUseArrowsAsJoystick();
    EXPECT_FALSE(machine.configuration().GetUseArrowKeysForGameControl());
    // The qualified name calls the base class's own version of the check, whatever the derived
    // class makes of it once there is no machine.
    EXPECT_TRUE(machine.document->QNBDocumentBase::isDocumentEdited());
}

TEST(QNBDocumentCommands, TypedTextEndsEachLineWithOneReturnAndUpperCasesOnRequest)
{
    // The pairing of line ends runs from left to right: \r\n is one end, while \n\r is two. So
    // \n\r\r\n splits into \n, \r and \r\n and gives three returns.
    const struct {
        std::u16string text;
        bool upshift;
        std::u16string typed;
    } cases[] = {
        {u"hello\n", true, u"HELLO\r"},
        {u"hello\n", false, u"hello\r"},
        // Whatever ends its lines, each line is one Return: an empty line stays one.
        {u"a{z}\r\n", true, u"A{Z}\r"},
        {u"PRINT 11\r\nPRINT 22\r\n", false, u"PRINT 11\rPRINT 22\r"},
        {u"1\n2\r3\r\n\r\n4\n\n", false, u"1\r2\r3\r\r4\r\r"},
        {u"\n\r\r\n", false, u"\r\r\r"},
        // The arrows that press and release the apple keys stay for the keyboard feed.
        {u"\u21E7x\u21E9\u2B06\u2B07", true, u"\u21E7X\u21E9\u2B06\u2B07"},
        // No table for this language: other characters stay as they are.
        {u"\u00E9", false, u"\u00E9"},
    };
    for (const auto& c : cases) {
        DocumentCommandsMachine machine;
        // The function writes into the buffer it is given, so each case works on its own copy and
        // the table stays intact.
        std::u16string buffer = c.text;
        machine.document->massInputWithTranslate(buffer.data(), long(buffer.size()), c.upshift);
        EXPECT_EQ(machine.fake().Keyboard().pasted, c.typed);
        // What was typed was written over the start of the caller's buffer.
        EXPECT_EQ(buffer.substr(0, c.typed.size()), c.typed);
    }
}

TEST(QNBDocumentCommands, AnAccentedLetterIsTypedAsTheLanguagesCodeOrUnchanged)
{
    DocumentCommandsMachine machine;
    // The first built-in language whose keyboard table has a code for é.
    QNBInternational* languages = QNBAppDelegate::qnbAppDelegate()->mInternational();
    ASSERT_NE(languages, nullptr);
    // A code of -1 stands for nothing found yet. It is also what keeps the loop below going, as a
    // negative result from translateUnicode means that a table has no code for the letter.
    int language = 0;
    int code = -1;
    // Stops at the first language that has a code, so the test does not depend on which of the
    // nine it is. Numbers without a table are passed over.
    for (int number = 1; number <= 9 && code < 0; ++number)
        if (std::optional<QNBKeyboardTranslationTable> table = languages->keyboardTransationTableForLanguageNo(number))
            if ((code = QNBInternational::translateUnicode(u'\u00E9', &*table)) >= 0)
                language = number;
    // Stops the test when no table has the letter, as the comparison below would then have no code
    // to expect.
    ASSERT_GT(code, 0);
    machine.document->UseLanguageNumber(language);
    // ŵ has a code in no national table.
    std::u16string text = u"\u00E9\u0175";
    machine.document->massInputWithTranslate(text.data(), long(text.size()), false);
    // The first letter arrives as the code of the chosen language and the second as itself: a
    // character without a code is passed on, neither dropped nor replaced.
    EXPECT_EQ(machine.fake().Keyboard().pasted, (std::u16string{char16_t(code), u'\u0175'}));
}

TEST(QNBDocumentCommands, AnEmptyTextIsStillHandedToTheKeyboardAndNothingWithoutAMachine)
{
    DocumentCommandsMachine machine;
    // The buffer holds a letter but the length passed is 0, so an untouched x shows that the
    // length alone decides what is read and written.
    char16_t none[1] = {u'x'};
    machine.document->massInputWithTranslate(none, 0, true);
    // An empty text is not skipped: the keyboard still receives a paste of length 0.
    EXPECT_EQ(machine.kit.log->Calls().back(), "PasteText 0");
    EXPECT_EQ(none[0], u'x');
    machine.document->destroyVirtualMachine();
    machine.kit.log->Clear();
    std::u16string text = u"abc";
    machine.document->massInputWithTranslate(text.data(), 3, true);
    // Without a machine the function leaves before translating. The buffer keeps its lower case
    // even though upper case was asked for.
    EXPECT_EQ(text, u"abc");
    EXPECT_TRUE(machine.kit.log->Calls().empty());
}

TEST(QNBDocumentCommands, TheDefaultConfigurationHoldsNoStateAndNewMachinesStartFromIt)
{
    DocumentCommandsMachine machine;
    // This differs from what a new document starts with, so finding it in the next document shows
    // that the file was read.
    machine.configuration().SetShowScanlines(true);
    // Asks for the machine's state to be saved, so that its absence from the file shows that a
    // default configuration leaves it out regardless.
    machine.document->setMustSaveState(true);
    // Starts from a value other than the expected 3, so that the change can be credited to the
    // command. A failed attempt must leave this 2 alone, as the next test checks.
    UserDefaults::Standard().setInteger(kStartupActionKey, 2);
    machine.document->onMakeDefaultConfiguration();
    EXPECT_TRUE(machine.kit.alerts.Alerts().empty());
    EXPECT_EQ(UserDefaults::Standard().integerForKey(kStartupActionKey), 3);
    std::ifstream file(AppFolders::DefaultConfigPath(), std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const KXKeyedUnarchiver archive(bytes);
    EXPECT_TRUE(archive.ContainsKey("QNBConfig"));
    EXPECT_FALSE(archive.ContainsKey("QNBState"));
    EXPECT_FALSE(machine.document->docHasSavedMachineState());

    // A new machine takes the file's configuration.
    std::shared_ptr<QNBDocument> next = machine.kit.NewFakeDocument();
    EXPECT_TRUE(next->configuration()->GetShowScanlines());
}

// A default configuration the host cannot write says which file and why, changes no
// default, and leaves an earlier default configuration as it was.
TEST(QNBDocumentCommands, ADefaultConfigurationThatCannotBeWrittenSaysWhyAndChangesNoDefault)
{
    DocumentCommandsMachine machine;
    const fs::path path = AppFolders::DefaultConfigPath();
    // These bytes are no valid configuration. They just have to be recognisable, to show that a
    // failed write has not touched the earlier file.
    const std::vector<uint8_t> earlier{'o', 'l', 'd'};
    for (const quenby::test::DiskFaultOverFile& c : quenby::test::WholeFileFaultsOverNewAndExisting(100)) {
        SCOPED_TRACE(c.name);
        // Each round starts with an empty folder, so that neither a file nor a leftover from the
        // round before can affect the checks.
        fs::remove_all(path.parent_path());
        fs::create_directories(path.parent_path());
        if (c.existing)
            quenby::test::WriteAll(path, earlier);
        machine.kit.alerts.Clear();
        UserDefaults::Standard().setInteger(kStartupActionKey, 2);
        {
            // The failing disk lives only inside this block. The checks after it, which read files
            // and folders themselves, run once it has been destroyed.
            quenby::test::FailingDisk disk(c.faults);
            machine.document->onMakeDefaultConfiguration();
        }
        ASSERT_EQ(machine.kit.alerts.Alerts().size(), 1u);
        const AlertRequest shown = machine.kit.alerts.Alerts().front().request;
        EXPECT_EQ(shown.style, AlertStyle::Critical);
        EXPECT_FALSE(shown.title);
        // The message names the full path and the reason in words, so the expected text is built
        // from the same localized format with the error of this fault.
        EXPECT_EQ(shown.text, Format(LocalizedFormat("CantCreateDefaultConfigErr"), path.string(),
                                     LocalizedFileErrorText(c.error)));
        EXPECT_EQ(UserDefaults::Standard().integerForKey(kStartupActionKey), 2);
        // A failed write must leave no hidden file behind in the folder, neither beside an earlier
        // configuration nor where there was none.
        EXPECT_EQ(quenby::test::HiddenFilesIn(path.parent_path()), 0);
        // With no earlier file, none may appear, not even a partial one; with an earlier file, it
        // must still be there, and its bytes are compared next.
        EXPECT_EQ(fs::exists(path), c.existing);
        if (c.existing) {
            EXPECT_EQ(quenby::test::ReadAll(path), earlier);
        }
    }

    // A folder where the file should go.
    fs::remove_all(path.parent_path());
    // Creates a folder under the very name of the file, so the write fails with EISDIR on the real
    // disk, without any simulated fault.
    fs::create_directories(path);
    machine.kit.alerts.Clear();
    machine.document->onMakeDefaultConfiguration();
    ASSERT_EQ(machine.kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(machine.kit.alerts.Alerts().front().request.text,
              Format(LocalizedFormat("CantCreateDefaultConfigErr"), path.string(), LocalizedFileErrorText(EISDIR)));
    // Still the 2 set in the last round of the loop: this failure leaves the default alone as
    // well.
    EXPECT_EQ(UserDefaults::Standard().integerForKey(kStartupActionKey), 2);
    EXPECT_TRUE(fs::is_directory(path));
}

TEST(QNBDocumentCommands, PrintingToTheClipboardTogglesTheLowestPrinterAlsoWithoutAMachineGoingOn)
{
    // Uses the kit directly instead of DocumentCommandsMachine, because the document has to be
    // opened with a configuration that already contains a printer.
    DocumentTestKit kit;
    const fs::path folder = quenby::test::TestTempDir() / "printed";
    fs::create_directories(folder);
    QNBConfiguration configuration = quenby::test::MachineWithDrives({});
    configuration.SetSlotContents(1, AIICardGrapplerPlus);
    QNBSlotDeviceConfig printer = QNBConfiguration::MakeDefaultPrinterConfig(QNBDeviceSimplePrinter);
    // Sends the printer's output to the test's own temporary folder.
    printer.SetOption("DirPath", KXPlistValue(folder.string()));
    configuration.SetSlotDevice(1, 0, printer);
    std::shared_ptr<QNBDocument> document = quenby::test::OpenFakeWith(kit, configuration);
    ASSERT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
    QNBPrinter* lowest = document->getLowestPrinter();
    ASSERT_NE(lowest, nullptr);
    document->onPrintToClipboard();
    EXPECT_TRUE(lowest->IsClipboardMode());
    document->onPrintToClipboard();
    EXPECT_FALSE(lowest->IsClipboardMode());
    // Turns the mode on again, so that disablePrinterClipboardMode has something to end. Unlike
    // the command it is no toggle: its result is off.
    document->onPrintToClipboard();
    document->disablePrinterClipboardMode();
    EXPECT_FALSE(lowest->IsClipboardMode());
    EXPECT_FALSE(document->isDocumentReallyEdited());
}

TEST(QNBDocumentCommands, TheDevicesDrawerTogglesAndStaysOutOfFullScreen)
{
    DocumentCommandsMachine machine;
    QMainWindow* window = machine.document->mainWindow();
    // The window is the parent and owns the drawer, so the test does not delete it.
    auto* drawer = new QDockWidget(window);
    window->addDockWidget(Qt::BottomDockWidgetArea, drawer);
    machine.document->setDevicesDrawer(drawer);
    drawer->show();
    machine.document->OnShowDevices();
    EXPECT_EQ(QNBDocument::drawerState(drawer), QNBDocument::kDrawerClosed);
    machine.document->OnShowDevices();
    EXPECT_EQ(QNBDocument::drawerState(drawer), QNBDocument::kDrawerOpen);

    // Changes the window's state directly instead of using a command, so the document has to
    // notice full screen from the window itself.
    window->setWindowState(Qt::WindowFullScreen);
    EXPECT_TRUE(machine.document->inFullScreenMode());
    EXPECT_FALSE(drawer->isVisible());
    // The drawer is hidden now, so whether it was open must have been remembered on the way in.
    // Leaving full screen relies on this to show it again.
    EXPECT_TRUE(machine.document->preFullScreenDeviceDrawerIsOpen());
    machine.document->endFullScreen();
    EXPECT_FALSE(machine.document->inFullScreenMode());
    EXPECT_TRUE(drawer->isVisible());

    // A drawer closed before full screen stays closed after it.
    drawer->hide();
    // Goes in and out with the drawer closed. It must not be opened on the way out, which would
    // happen if leaving always showed it.
    window->setWindowState(Qt::WindowFullScreen);
    window->setWindowState(Qt::WindowNoState);
    EXPECT_FALSE(drawer->isVisible());
}

TEST(QNBDocumentCommands, F11FillsTheScreenWithThePictureAloneAtAWholeScaleAndBringsTheWindowBack)
{
    DocumentCommandsMachine machine;
    QMainWindow* window = machine.document->mainWindow();
    AppleIIScreenView* view = machine.document->appleIIScreenView();
    QDockWidget* drawer = machine.document->devicesDrawer();
    ASSERT_TRUE(drawer && drawer->isVisible());
    // The condition is never true, so this simply handles events for the whole wait. The window's
    // layout settles before its size is noted for the comparison at the end.
    TestApplication::ProcessEventsUntil([] { return false; }, 200);
    const QSize windowed = window->size();
    // Looks for a visible bar by class name among the window's direct children, so bars nested
    // inside other widgets do not count.
    const auto shown = [window](const char* className) {
        for (QWidget* bar : window->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (bar->inherits(className) && bar->isVisible())
                return true;
        return false;
    };
    ASSERT_TRUE(shown("QMenuBar") && shown("QToolBar") && shown("QStatusBar"));

    view->setFocus();
    QTest::keyClick(view, Qt::Key_F11);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return machine.document->inFullScreenMode(); }));
    // The result is ignored on purpose: if the view never reaches the screen's size, the check
    // below fails and prints both sizes.
    TestApplication::ProcessEventsUntil([&] { return view->size() == window->screen()->size(); }, 2000);
    EXPECT_EQ(view->size(), window->screen()->size()) << "only the picture shows";
    EXPECT_FALSE(shown("QMenuBar") || shown("QToolBar") || shown("QStatusBar"));
    EXPECT_FALSE(drawer->isVisible());
    // Every Apple pixel (two bounds units across) takes the same whole number of screen
    // pixels, as many as fit; the picture is centred.
    const double pixelsPerApplePixel = 2 * view->width() / view->boundsSize().width();
    EXPECT_DOUBLE_EQ(pixelsPerApplePixel, std::floor(pixelsPerApplePixel));
    EXPECT_GE(pixelsPerApplePixel, 1);
    // The next whole scale must overflow in at least one direction. With 1920 by 1080 and a scale
    // of 5, 280 * 6 = 1680 would fit, but 192 * 6 = 1152 is more than 1080.
    EXPECT_TRUE(280 * (pixelsPerApplePixel + 1) > view->width() || 192 * (pixelsPerApplePixel + 1) > view->height())
        << "a larger whole scale fits";
    EXPECT_DOUBLE_EQ(2 * view->height() / view->boundsSize().height(), pixelsPerApplePixel);
    // The spare bounds units are split evenly between the two sides: in the example (768 - 560) /
    // 2 = 104 across and (432 - 384) / 2 = 24 down. One unit of tolerance allows for rounding.
    EXPECT_NEAR(view->xOffset(), (view->boundsSize().width() - 560) / 2, 1);
    EXPECT_NEAR(view->yOffset(), (view->boundsSize().height() - 384) / 2, 1);

    // F11 again, with the menu bar hidden, brings the window back as it was.
    QTest::keyClick(view, Qt::Key_F11);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !machine.document->inFullScreenMode(); }));
    TestApplication::ProcessEventsUntil([&] { return window->size() == windowed; }, 2000);
    EXPECT_TRUE(shown("QMenuBar") && shown("QToolBar") && shown("QStatusBar"));
    EXPECT_TRUE(drawer->isVisible());
    EXPECT_EQ(window->size(), windowed);
    // In the window the bounds are the picture's 560 by 384 plus 12 units each way, so the scale
    // of full screen has not stuck.
    EXPECT_EQ(view->boundsSize(), QSizeF(572, 396));
}

} // namespace

namespace {

// Chooses the item of the action with the mouse: its menu's title in the menu bar, then
// the item in the menu. False when the bar does not show it or it is disabled.
bool ChooseWithTheMouse(QMainWindow& window, const std::string& action)
{
    QMenuBar* bar = window.menuBar();
    const auto [menu, item] = DocumentTestKit::MenuItemOf(window, action);
    // A hidden menu bar cannot be clicked, so this returns false instead of clicking at a place
    // where nothing is shown.
    if (!menu || !bar->isVisible())
        return false;
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
    // The item's enabled state is read only once the menu is open, so an update made while it
    // opens counts. On failure the menu is closed again, so that it does not stay open over the
    // following steps.
    if (!TestApplication::ProcessEventsUntil([menu] { return menu->isVisible(); }, 2000) || !item->isEnabled()) {
        menu->close();
        return false;
    }
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    // True says that the click closed the menu. Whether the command did its work is for the caller
    // to check.
    return TestApplication::ProcessEventsUntil([menu] { return !menu->isVisible(); }, 2000);
}

TEST(QNBDocumentCommands, InFullScreenTheMenusComeToThePointerAtTheTopAndANoticeSaysHowToLeave)
{
    DocumentCommandsMachine machine;
    // The cast is needed for fullScreenNotice, and holds only as long as the document's window is
    // a QNBMachineWindow.
    auto* window = static_cast<QNBMachineWindow*>(machine.document->mainWindow());
    AppleIIScreenView* view = machine.document->appleIIScreenView();
    QDockWidget* drawer = machine.document->devicesDrawer();
    ASSERT_TRUE(drawer);
    QMenuBar* bar = window->menuBar();
    QToolBar* toolbar = window->findChild<QToolBar*>();
    QStatusBar* status = window->statusBar();
    view->setFocus();
    QTest::keyClick(view, Qt::Key_F11);
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return machine.document->inFullScreenMode(); }));
    TestApplication::ProcessEventsUntil([&] { return view->size() == window->screen()->size(); }, 2000);

    // Entering says how to leave.
    auto* notice = qobject_cast<QLabel*>(window->fullScreenNotice());
    ASSERT_TRUE(notice && notice->isVisible());
    EXPECT_NE(notice->text().indexOf("F11"), -1) << notice->text().toStdString();
    EXPECT_FALSE(bar->isVisible() || toolbar->isVisible() || status->isVisible());

    // The pointer on the picture changes nothing; at the top edge the menus and the
    // toolbar come, over the picture's top.
    const int x = view->width() / 2;
    // The window lays itself out again when the bars come or go, before the next move.
    const auto pointAt = [view, x](int y) {
        QTest::mouseMove(view, QPoint(x, y));
        QApplication::processEvents();
    };
    const int picture = view->height() / 2;
    pointAt(picture);
    EXPECT_FALSE(bar->isVisible());
    pointAt(0);
    EXPECT_TRUE(bar->isVisible() && toolbar->isVisible());
    // The pointer brings back the menu bar and the toolbar, but the status bar stays hidden until
    // full screen ends.
    EXPECT_FALSE(status->isVisible());
    machine.kit.log->Clear();
    ASSERT_TRUE(ChooseWithTheMouse(*window, "OnMaximumSpeed"));
    // The exact list shows that the click reached the machine once and that moving the pointer and
    // opening the menu sent it nothing else.
    EXPECT_EQ(machine.kit.log->Calls(), std::vector<std::string>{"SetSpeedMode 1"});
    EXPECT_TRUE(machine.document->inFullScreenMode());
    // Down into the picture, the menus go again; the keys still go to the machine.
    pointAt(picture);
    EXPECT_FALSE(bar->isVisible() || toolbar->isVisible());
    // Using the menu must not keep the keyboard focus, or typing would no longer reach the
    // machine.
    EXPECT_EQ(window->focusWidget(), view);

    // The drawer comes as the menus do.
    EXPECT_FALSE(drawer->isVisible());
    pointAt(0);
    ASSERT_TRUE(ChooseWithTheMouse(*window, "OnShowDevices"));
    EXPECT_TRUE(drawer->isVisible());

    // And the way out is the menu's too.
    pointAt(picture);
    // The pointer was first taken down into the picture, so this is a fresh arrival at the top
    // edge that has to bring the menus back.
    pointAt(0);
    ASSERT_TRUE(ChooseWithTheMouse(*window, "toggleFullScreen"));
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !machine.document->inFullScreenMode(); }));
    EXPECT_TRUE(bar->isVisible() && toolbar->isVisible() && status->isVisible());
    EXPECT_TRUE(drawer->isVisible());
    // The notice may go a little after full screen ends. The window is asked afresh each time,
    // because the pointer taken earlier may by now refer to a deleted label.
    TestApplication::ProcessEventsUntil([&] { return !window->fullScreenNotice(); }, 500);
    EXPECT_EQ(window->fullScreenNotice(), nullptr);
}

TEST(QNBDocumentCommands, SaveAsAsksForAFileAndSaveWritesToItThenAFailureIsShown)
{
    DocumentCommandsMachine machine;
    const fs::path path = quenby::test::TestTempDir() / "saved" / "Machine.qnb";
    fs::create_directories(path.parent_path());
    int asked = 0;
    // Replaces the file dialog for all documents. It answers at once with the path, so the save is
    // complete when saveDocument returns, and it counts how often it was asked.
    QNBDocumentBase::setSavePanel([&](QWidget*, const std::string&, auto chosen) {
        ++asked;
        chosen(path.string());
    });
    machine.configuration().SetShowScanlines(true);
    // Marks the document as changed, so that the cleared mark after saving shows that the save did
    // it.
    machine.document->updateChangeCount(QNBDocumentBase::ChangeDone);
    // Without a file, saving asks for one.
    machine.document->saveDocument();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(machine.document->filePath(), path.string());
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(machine.changed());
    std::ifstream saved(path, std::ios::binary);
    const KXKeyedUnarchiver archive(std::vector<uint8_t>{std::istreambuf_iterator<char>(saved), {}});
    // The saved file holds no machine state, as this test never asked for it with
    // setMustSaveState.
    EXPECT_FALSE(archive.ContainsKey("QNBState"));

    // With a file it writes there without asking; a file that cannot be written says so.
    fs::remove(path);
    // A folder now stands where the file was, so writing fails although the document still has its
    // path.
    fs::create_directories(path);
    machine.document->saveDocument();
    // Still one: the failed save reports the error and does not fall back to asking for another
    // file.
    EXPECT_EQ(asked, 1);
    ASSERT_EQ(machine.kit.alerts.Alerts().size(), 1u);
    EXPECT_EQ(machine.kit.alerts.Alerts().front().request.style, AlertStyle::Critical);
    // The replacement panel refers to this test's local variables, so it is removed before they go
    // out of scope.
    QNBDocumentBase::setSavePanel(nullptr);
}

} // namespace
