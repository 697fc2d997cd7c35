// The editors of the machine's outputs and built-in connections: monitor, video switch,
// cassette interface and game connector.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabWidget>

#include "app/config/QNBConfigCassetteController.h"
#include "app/config/QNBConfigColorWell.h"
#include "app/config/QNBConfigGamecontController.h"
#include "app/config/QNBConfigMonitorController.h"
#include "cards/AIICardType.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/ConfigSheetHarness.h"
#include "tests/app/TestApplication.h"

namespace {

} // namespace

// Opens a configuration sheet on a prepared QNBConfiguration, works one editor's widgets as a user
// would, and checks what ends up in the edited configuration. Widgets are looked up by object
// name, and Leave has to come before Edited() is read for values changed in the controls. The
// restart count is read from the sheet itself and follows some changes while the editor is still
// open. TestApplication is built first because Qt widgets need a running application object. The
// conversions between stored values and displayed ones are called directly, without a sheet.
TEST(QNBConfigMonitorController, DisplayKindAndPhosphorColour)
{
    TestApplication application;
    QNBConfiguration configuration(2);
    // 1 stands for monochrome, so that button starts checked and the colour well enabled; choosing
    // colour stores 0.
    configuration.SetMonitorColor(1);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigMonitorController");
    QNBConfigColorWell* well = sheet.Control<QNBConfigColorWell>("mPhosphorColor");
    EXPECT_TRUE(sheet.Control<QRadioButton>("mMonochromeButton")->isChecked());
    EXPECT_TRUE(well->isEnabled());
    const AIIRGBValue phosphor = configuration.GetPhosphorColor();
    EXPECT_EQ(well->color(), QColor(phosphor.r, phosphor.g, phosphor.b));
    // The preview label must already hold a picture when the editor opens, before any control is
    // touched.
    EXPECT_FALSE(sheet.Control<QLabel>("mPreview")->pixmap().isNull());

    // Scaled to 255 these are 127.5, 63.75 and 255; the stored 128, 64 and 255 show that channels
    // are rounded, not cut off.
    well->setColor(QColor::fromRgbF(0.5f, 0.25f, 1.0f));
    // Emitted by the test, so the editor learns of the new colour whether or not setColor signals
    // it.
    emit well->colorChanged(well->color());
    // Colour is chosen after the phosphor has changed, which shows that a disabled well still has
    // its colour stored on Leave.
    sheet.Control<QRadioButton>("mColorButton")->click();
    EXPECT_FALSE(well->isEnabled());
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetMonitorColor(), 0);
    EXPECT_EQ(sheet.Edited().GetPhosphorColor(), (AIIRGBValue{128, 64, 255, 255})) << "0.5 is stored as 128";
    EXPECT_EQ(sheet->restartNeeded(), 0);
}

// The restart count compares the chosen rate with the one the sheet was opened with. Going from 30
// to 60 counts 1, going on to 20 still counts 1 because it is the same setting, and returning to
// 30 takes the count back to 0.
TEST(QNBConfigMonitorController, TheFrameRateNeedsARestart)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    configuration.SetVideoScanFreq(30);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigMonitorController");
    QComboBox* rate = sheet.Control<QComboBox>("mScanFreq");
    EXPECT_EQ(rate->currentData().toUInt(), 30u);
    ConfigSheet::Choose(rate, rate->findData(60u));
    EXPECT_EQ(sheet->restartNeeded(), 1);
    ConfigSheet::Choose(rate, rate->findData(20u));
    EXPECT_EQ(sheet->restartNeeded(), 1);
    ConfigSheet::Choose(rate, rate->findData(30u));
    EXPECT_EQ(sheet->restartNeeded(), 0);
    ConfigSheet::Choose(rate, rate->findData(15u));
    // A click inverts the box, so the expected value is simply the opposite of the one in
    // configuration, whatever the default is. The comparison also needs the sheet to edit its own
    // copy and leave configuration alone.
    sheet.Control<QCheckBox>("mScanLinesButton")->click();
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetVideoScanFreq(), 15u);
    EXPECT_NE(sheet.Edited().GetShowScanlines(), configuration.GetShowScanlines());
}

// Each channel of the phosphor is scaled by grey / 255. For grey 128 that gives 40 * 128 / 255 =
// 20.08, 250 * 128 / 255 = 125.49 and 100 * 128 / 255 = 50.2, hence 20, 125 and 50. Black stays
// black and full white becomes the phosphor colour itself.
TEST(QNBConfigMonitorController, MonochromePreviewIsLitInThePhosphorColour)
{
    // Grayscale8 holds one byte per pixel, so index x of the scan line is pixel x. QImage and
    // QColor need no application object.
    QImage grey(3, 1, QImage::Format_Grayscale8);
    grey.scanLine(0)[0] = 0;
    grey.scanLine(0)[1] = 128;
    grey.scanLine(0)[2] = 255;
    const QImage lit = QNBConfigMonitorController::ColoredMonochromePreview(grey, QColor(40, 250, 100));
    EXPECT_EQ(lit.pixel(0, 0), qRgb(0, 0, 0));
    EXPECT_EQ(lit.pixel(1, 0), qRgb(20, 125, 50));
    EXPECT_EQ(lit.pixel(2, 0), qRgb(40, 250, 100));
}

TEST(QNBConfigSoftSwitchController, WithoutAnEightyColumnCardOnlyBuiltInVideo)
{
    TestApplication application;
    // builtInPrimary is the setting before the editor opens. builtInShown is both what the radio
    // buttons must show and what must be stored after Leave, so a case where the two differ
    // expects the editor to correct the setting.
    struct Case {
        const char* what;
        int slot3Card;
        bool builtInPrimary;
        bool builtInShown;
        bool eightyEnabled;
    };
    // In the first case slot 3 is empty although the configuration prefers the card: the editor
    // shows built-in video, disables the other choice and stores true in place of false.
    const Case cases[] = {
        {"no card, configured for the card", AIICardEmpty, false, true, false},
        {"the card, shown first", AIICard80Column, false, false, true},
        {"the card, built-in first", AIICard80Column, true, true, true},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(1);
        configuration.SetSlotContents(3, c.slot3Card);
        configuration.SetBuiltInVideoPrimary(c.builtInPrimary);
        configuration.SetVideoSwitchEnabled(true);
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigSoftSwitchController");
        EXPECT_TRUE(sheet.Control<QCheckBox>("mEnable")->isChecked()) << c.what;
        EXPECT_EQ(sheet.Control<QRadioButton>("mBuiltInPrimary")->isChecked(), c.builtInShown) << c.what;
        EXPECT_EQ(sheet.Control<QRadioButton>("m80ColumnsPrimary")->isChecked(), !c.builtInShown) << c.what;
        EXPECT_EQ(sheet.Control<QRadioButton>("m80ColumnsPrimary")->isEnabled(), c.eightyEnabled) << c.what;
        // The box starts on, so one click switches it off. Leave then writes this and the primary
        // video together, although the radio buttons were not touched.
        sheet.Control<QCheckBox>("mEnable")->click();
        sheet.Leave();
        EXPECT_EQ(sheet.Edited().GetBuiltInVideoPrimary(), c.builtInShown) << c.what;
        EXPECT_FALSE(sheet.Edited().GetVideoSwitchEnabled()) << c.what;
    }
    // Choosing one video switches the other off.
    QNBConfiguration configuration(1);
    configuration.SetSlotContents(3, AIICard80Column);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigSoftSwitchController");
    sheet.Control<QRadioButton>("m80ColumnsPrimary")->click();
    EXPECT_FALSE(sheet.Control<QRadioButton>("mBuiltInPrimary")->isChecked());
    sheet.Leave();
    EXPECT_FALSE(sheet.Edited().GetBuiltInVideoPrimary());
}

// A high threshold means a low volume: volume = 100 - threshold * 100 / 127, so 20 gives 84.25,
// and 84.25 leads back to 20. Input outside the range is clamped both ways: threshold 200 counts
// as 127 and gives 0, -5 counts as 0 and gives 100, and volume 150 gives threshold 0.
TEST(QNBConfigCassetteController, ThresholdShownAsAVolume)
{
    EXPECT_NEAR(QNBConfigCassetteController::VolumeFromThreshold(20), 84.25, 0.01);
    EXPECT_EQ(QNBConfigCassetteController::ThresholdFromVolume(84.25), 20);
    EXPECT_EQ(QNBConfigCassetteController::VolumeFromThreshold(200), 0.0);
    EXPECT_EQ(QNBConfigCassetteController::VolumeFromThreshold(-5), 100.0);
    EXPECT_EQ(QNBConfigCassetteController::ThresholdFromVolume(0.0), 127);
    EXPECT_EQ(QNBConfigCassetteController::ThresholdFromVolume(100.0), 0);
    EXPECT_EQ(QNBConfigCassetteController::ThresholdFromVolume(150.0), 0);
}

TEST(QNBConfigCassetteController, TheSliderAndTheDefaultButton)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    configuration.SetCassetteInAmpThreshold(20);
    // The checks on the default button below need the configured threshold to equal the default,
    // so the test stops here if the default is another value.
    ASSERT_EQ(AIIPrefs::DefaultCassetteInAmpThreshold(), 20);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigCassetteController");
    QSlider* volume = sheet.Control<QSlider>("mVolumeSlider");
    QPushButton* byDefault = sheet.Control<QPushButton>("mDefaultButton");
    // The volume of 84.25 is shown without its fraction.
    EXPECT_EQ(sheet.Control<QLabel>("mVolumeText")->text(), "84");
    EXPECT_FALSE(byDefault->isEnabled()) << "the slider is at the default";
    // isHidden is asked instead of isVisible because a widget counts as visible only when its
    // parents are shown too.
    EXPECT_TRUE(sheet.Control<QLabel>("mSpeedWarning")->isHidden());
    EXPECT_FALSE(sheet.Control<QLabel>("mRestartWarning")->isHidden());

    // Positions are taken from maximum(), so the test does not depend on the slider's scale: the
    // middle reads 50 and the top stores threshold 0.
    volume->setValue(volume->maximum() / 2);
    EXPECT_EQ(sheet.Control<QLabel>("mVolumeText")->text(), "50");
    EXPECT_TRUE(byDefault->isEnabled());
    // The button puts the slider back at the default and thereby disables itself, since nothing is
    // left to reset.
    byDefault->click();
    EXPECT_EQ(sheet.Control<QLabel>("mVolumeText")->text(), "84");
    EXPECT_FALSE(byDefault->isEnabled());
    volume->setValue(volume->maximum());
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetCassetteInAmpThreshold(), 0);
    // A new threshold takes effect without a restart, even though the restart warning is on show
    // in this editor.
    EXPECT_EQ(sheet->restartNeeded(), 0);
}

// Opening and leaving the editor without touching it must not alter the threshold. Whole-number
// volumes from 0 to 100 are only 101 values for 128 thresholds, so storing the volume as displayed
// would merge some neighbours.
TEST(QNBConfigCassetteController, EveryThresholdComesBackAsItWent)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(2)));
    for (int threshold = 0; threshold <= 127; ++threshold) {
        // The value is written straight into the edited configuration between visits; selecting
        // the editor again must load it afresh.
        sheet.Edited().SetCassetteInAmpThreshold(threshold);
        sheet.SelectEditor("QNBConfigCassetteController");
        sheet.Leave();
        EXPECT_EQ(sheet.Edited().GetCassetteInAmpThreshold(), threshold);
    }
}

// Within one visit, disconnecting and reconnecting cancel out and the restart count returns to 0.
// Across visits they add up: removal, Leave, then reconnection gives 2, although the recorder is
// back where it started.
TEST(QNBConfigCassetteController, ConnectingAndRemovingTheRecorder)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(2)));
    // The item is kept because it outlives the visits to its editor: it is selected three times,
    // and its caption and mDummy are read after Leave.
    QNBConfigurableItem* cassette = sheet.FindEditor("QNBConfigCassetteController");
    sheet.Select(cassette);
    QCheckBox* connected = sheet.Control<QCheckBox>("mCassetteConnected");
    EXPECT_TRUE(connected->isChecked());
    connected->click();
    EXPECT_EQ(sheet->restartNeeded(), 1);
    // Without a recorder the volume controls have nothing to act on and are disabled at once,
    // before Leave.
    EXPECT_FALSE(sheet.Control<QSlider>("mVolumeSlider")->isEnabled());
    EXPECT_FALSE(sheet.Control<QPushButton>("mDefaultButton")->isEnabled());
    connected->click();
    EXPECT_EQ(sheet->restartNeeded(), 0);
    sheet.Leave();
    EXPECT_EQ(ConfigSheet::Shown(cassette), LocalizedText("CfgCassetteInterface") + ": " + LocalizedText("CfgDevType03"));

    sheet.Select(cassette);
    // The box is looked up again after each Select; the pointer from the earlier visit belongs to
    // an editor that has been left.
    sheet.Control<QCheckBox>("mCassetteConnected")->click();
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().FixedDevice(0).GetDeviceType(), QNBDeviceNone);
    // Removing the recorder keeps the item in the sheet but marks it as a dummy, so it can be
    // selected again and the recorder put back.
    EXPECT_TRUE(cassette->mDummy);
    EXPECT_EQ(ConfigSheet::Shown(cassette), LocalizedText("CfgCassetteInterface") + ": " + LocalizedText("CfgEmpty"));
    EXPECT_EQ(sheet->restartNeeded(), 1);

    sheet.Select(cassette);
    EXPECT_FALSE(sheet.Control<QCheckBox>("mCassetteConnected")->isChecked());
    sheet.Control<QCheckBox>("mCassetteConnected")->click();
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().FixedDevice(0).GetDeviceType(), QNBDeviceCassette);
    // The device created by reconnecting starts without options.
    EXPECT_FALSE(sheet.Edited().FixedDevice(0).GetOptions());
    EXPECT_EQ(ConfigSheet::Shown(cassette), LocalizedText("CfgCassetteInterface") + ": " + LocalizedText("CfgDevType03"));
    EXPECT_EQ(sheet->restartNeeded(), 2);
}

TEST(QNBConfigCassetteController, OffOneMegahertzTheRecorderGoes)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    // Any speed other than 1 MHz rules the recorder out. The box is then unchecked and disabled,
    // and the speed warning takes the place of the restart warning.
    configuration.Set6502MHz(2);
    ConfigSheet sheet(configuration);
    QNBConfigurableItem* cassette = sheet.FindEditor("QNBConfigCassetteController");
    sheet.Select(cassette);
    QCheckBox* connected = sheet.Control<QCheckBox>("mCassetteConnected");
    EXPECT_FALSE(connected->isChecked());
    EXPECT_FALSE(connected->isEnabled());
    EXPECT_FALSE(sheet.Control<QLabel>("mSpeedWarning")->isHidden());
    EXPECT_TRUE(sheet.Control<QLabel>("mRestartWarning")->isHidden());
    // Nothing was clicked, yet leaving the editor removes the cassette device: the unchecked box
    // is what gets stored.
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().FixedDevice(0).GetDeviceType(), QNBDeviceNone);
    EXPECT_TRUE(cassette->mDummy);
    EXPECT_EQ(sheet->restartNeeded(), 0) << "a machine off 1 MHz is rebuilt anyway";
}

// Index 0 to 3 hold the stored values 1 to 4, and the stored value 0 comes last, at index 4. Both
// directions are checked because the pop-ups are filled with one and read with the other.
TEST(QNBConfigGamecontController, AnalogPopUpsListTheMouseAxesFirst)
{
    const int32_t values[] = {1, 2, 3, 4, 0};
    for (int index = 0; index < 5; ++index) {
        EXPECT_EQ(QNBConfigGamecontController::AnalogValueForIndex(index), values[index]);
        EXPECT_EQ(QNBConfigGamecontController::IndexForAnalogValue(values[index]), index);
    }
}

TEST(QNBConfigGamecontController, TheControlsShowAndStoreTheConnector)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    // With the shift key wired to PB2 on this model, the mouse and Control boxes of button 2 would
    // be disabled, and the checks on them below would fail.
    configuration.SetShiftConnectedToPB2(false);
    // The paddles get 2, 3, 4 and 0, which are the pop-up indexes 1, 2, 3 and 4. All differ, so a
    // swapped pop-up shows, and the wrap to 0 covers the last entry.
    for (int paddle = 0; paddle < 4; ++paddle)
        configuration.SetAnalogGameControl(paddle, (paddle + 2) % 5);
    // Each button stores a set of flags joined by OR, with one check box for each flag.
    configuration.SetPBControl(0, QNBConfiguration::kLeftMouseButton | QNBConfiguration::kCommandKey);
    configuration.SetPBControl(1, QNBConfiguration::kOptionKey);
    configuration.SetPBControl(2, QNBConfiguration::kControlKey | QNBConfiguration::kRightMouseButton);
    configuration.SetGameMouseAcceleration(37.5f);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigGamecontController");
    for (int paddle = 0; paddle < 4; ++paddle)
        EXPECT_EQ(sheet.Control<QComboBox>(("mAnalog" + std::to_string(paddle)).c_str())->currentIndex(),
                  QNBConfigGamecontController::IndexForAnalogValue((paddle + 2) % 5));
    EXPECT_TRUE(sheet.Control<QCheckBox>("mPB0CmdKey")->isChecked());
    EXPECT_TRUE(sheet.Control<QCheckBox>("mPB1OptionKey")->isChecked());
    EXPECT_FALSE(sheet.Control<QCheckBox>("mPB1LeftMouse")->isChecked());
    EXPECT_TRUE(sheet.Control<QCheckBox>("mPB2RightMouse")->isChecked());
    EXPECT_TRUE(sheet.Control<QCheckBox>("mPB2CtrlKey")->isEnabled());
    EXPECT_TRUE(sheet.Control<QLabel>("mUsedByKeyboard")->isHidden());

    // Index 0 stores the value 1. Paddle 0 is left alone and must keep its 2.
    ConfigSheet::Choose(sheet.Control<QComboBox>("mAnalog3"), 0);
    // The Option key was the only flag of button 1, so clearing it stores 0. The next click adds
    // the Command flag to button 2 and must keep the two already there.
    sheet.Control<QCheckBox>("mPB1OptionKey")->click();
    sheet.Control<QCheckBox>("mPB2CmdKey")->click();
    sheet.Leave();
    EXPECT_EQ(sheet.Edited().GetAnalogGameControl(3), 1);
    EXPECT_EQ(sheet.Edited().GetAnalogGameControl(0), 2);
    EXPECT_EQ(sheet.Edited().GetPBControl(0), QNBConfiguration::kLeftMouseButton | QNBConfiguration::kCommandKey);
    EXPECT_EQ(sheet.Edited().GetPBControl(1), 0);
    EXPECT_EQ(sheet.Edited().GetPBControl(2), QNBConfiguration::kControlKey | QNBConfiguration::kRightMouseButton |
                                                  QNBConfiguration::kCommandKey);
    EXPECT_EQ(sheet.Edited().GetGameMouseAcceleration(), 37.5f) << "the unmoved slider keeps the value exactly";
    EXPECT_EQ(sheet->restartNeeded(), 0);
}

TEST(QNBConfigGamecontController, WhichPushButtonBoxesTheModelOffers)
{
    TestApplication application;
    struct Case {
        const char* what;
        int type;
        bool shiftToPB2;
        // The Command and Option boxes are enabled or disabled alike for the three buttons, so one
        // flag covers six boxes.
        bool commandAndOption; // of all three buttons
        bool button2Others;    // button 2's mouse and Control boxes
    };
    // Type 1 enables the Command and Option boxes and type 2 disables them. The shift wiring
    // affects only the mouse and Control boxes of button 2, which it disables.
    const Case cases[] = {
        {"II Plus", 1, false, true, true},
        {"II Plus with the shift-key modification", 1, true, true, false},
        {"IIe", 2, false, false, true},
    };
    for (const Case& c : cases) {
        QNBConfiguration configuration(c.type);
        configuration.SetShiftConnectedToPB2(c.shiftToPB2);
        ConfigSheet sheet(configuration);
        sheet.SelectEditor("QNBConfigGamecontController");
        for (int button = 0; button < 3; ++button) {
            const std::string prefix = "mPB" + std::to_string(button);
            EXPECT_EQ(sheet.Control<QCheckBox>((prefix + "CmdKey").c_str())->isEnabled(), c.commandAndOption)
                << c.what << ", button " << button;
            EXPECT_EQ(sheet.Control<QCheckBox>((prefix + "OptionKey").c_str())->isEnabled(), c.commandAndOption)
                << c.what << ", button " << button;
        }
        for (const char* box : {"mPB2LeftMouse", "mPB2RightMouse", "mPB2CtrlKey"}) {
            EXPECT_EQ(sheet.Control<QCheckBox>(box)->isEnabled(), c.button2Others) << c.what << ", " << box;
            // The tool tip is empty exactly when the shift key is wired to button 2; in the other
            // cases it has text. With the wiring, the mUsedByKeyboard label appears instead.
            EXPECT_EQ(sheet.Control<QCheckBox>(box)->toolTip().isEmpty(), c.shiftToPB2) << c.what << ", " << box;
        }
        EXPECT_EQ(sheet.Control<QLabel>("mUsedByKeyboard")->isHidden(), !c.shiftToPB2) << c.what;
    }
}

// Switching the arrow keys off also clears the flip and disables its box. Switching them on again
// only enables the box, so the earlier flip is lost and false is stored.
TEST(QNBConfigGamecontController, TheArrowKeysAndTheirFlip)
{
    TestApplication application;
    QNBConfiguration configuration(1);
    configuration.SetUseArrowKeysForGameControl(true);
    configuration.SetInvertVerticalArrows(true);
    ConfigSheet sheet(configuration);
    sheet.SelectEditor("QNBConfigGamecontController");
    QCheckBox* arrows = sheet.Control<QCheckBox>("mActivateArrows");
    QCheckBox* flip = sheet.Control<QCheckBox>("mFlipVertical");
    EXPECT_TRUE(flip->isChecked());
    EXPECT_TRUE(flip->isEnabled());
    arrows->click();
    EXPECT_FALSE(flip->isChecked());
    EXPECT_FALSE(flip->isEnabled());
    arrows->click();
    EXPECT_TRUE(flip->isEnabled());
    EXPECT_FALSE(flip->isChecked()) << "switched off, it stays off";
    sheet.Leave();
    EXPECT_TRUE(sheet.Edited().GetUseArrowKeysForGameControl());
    EXPECT_FALSE(sheet.Edited().GetInvertVerticalArrows());
}

TEST(QNBConfigGamecontController, APadConnectedTakesThePaddlesFromTheMouse)
{
    TestApplication application;
    ConfigSheet sheet((QNBConfiguration(2)));
    // Set before the editor is selected, so the editor has to find the pad when it opens. Connect
    // and Disconnect further down test the changes that reach an open editor.
    sheet.game.devices = 1;
    sheet.SelectEditor("QNBConfigGamecontController");
    QComboBox* paddle0 = sheet.Control<QComboBox>("mAnalog0");
    QSlider* speed = sheet.Control<QSlider>("mMouseSpeed");
    QPushButton* configure = sheet.Control<QPushButton>("mGameControllerConfButton");
    QLabel* status = sheet.Control<QLabel>("mGameControllerStatus");
    QTabWidget* tabs = sheet.Control<QTabWidget>("mTabs");
    EXPECT_FALSE(paddle0->isEnabled());
    EXPECT_FALSE(speed->isEnabled());
    EXPECT_TRUE(configure->isEnabled());
    EXPECT_EQ(status->text().toStdString(), LocalizedText("GameControllerPresentText"));
    EXPECT_EQ(tabs->currentWidget()->objectName(), "KeyboardTab");
    configure->click();
    // The fake game input counts the requests to configure the pad, so one click must arrive
    // exactly once.
    EXPECT_EQ(sheet.game.configurations, 1);

    // The editor stays open, so the widget pointers fetched above remain valid and must change
    // state in place.
    sheet.game.Disconnect();
    EXPECT_TRUE(paddle0->isEnabled());
    EXPECT_TRUE(speed->isEnabled());
    EXPECT_FALSE(configure->isEnabled());
    // Without a pad the mouse drives the paddles only while the machine window's item is
    // on: the text names it as the menu shows it.
    const QString machineMenu = QString::fromStdString(LocalizedText("MenuMachine"));
    const QString item = QString::fromStdString(LocalizedText("MenuGameIOByMouse"));
    // A text lookup that handed back the key itself would let the next check pass with the bare
    // key in the status, so this is ruled out first.
    EXPECT_NE(item.toStdString(), "MenuGameIOByMouse") << "the item has no text";
    EXPECT_TRUE(status->text().contains(machineMenu + " > " + item)) << status->text().toStdString();

    // Moves to the first tab beforehand, so that the check after Connect tells whether connecting
    // a pad brings KeyboardTab to the front.
    tabs->setCurrentIndex(0);
    sheet.game.Connect();
    EXPECT_FALSE(paddle0->isEnabled());
    EXPECT_EQ(tabs->currentWidget()->objectName(), "KeyboardTab");

    // Gone with its editor, the editor no longer listens.
    sheet.Leave();
    // No expectation follows. The two calls must pass without touching the widgets of the editor
    // that was left.
    sheet.game.Disconnect();
    sheet.game.Connect();
}
