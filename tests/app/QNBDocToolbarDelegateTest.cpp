// The machine window's toolbar over a fake document: its items and their order, the
// speed slider's stops, and each item's enabling and state.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QSlider>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <functional>
#include <map>

#include "app/document/QNBDocToolbarDelegate.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBAppDelegate.h"
#include "platform/LocalizedStrings.h"
#include "tests/app/DocumentTestKit.h"

using quenby::test::DocumentTestKit;

namespace {

// A document whose commands validate by the rules a test gives and record what they get.
class FakeToolbarDocument : public IDocToolbarTarget {
public:
    using Rule = std::function<bool(QNBActionItem&)>;

    // An action without a rule counts as one the document does not answer, so a test chooses the
    // known commands by the rules it fills in.
    bool respondsToAction(const std::string& action) const override { return rules.count(action) > 0; }
    // Keeps a copy of the sender, so action and tag can still be read after the command has
    // returned.
    void performAction(const QNBActionItem& sender) override { performed.push_back(sender); }
    // The rule may also set the item's state or value, and its result becomes the enabling. An
    // action without a rule makes at() throw, so respondsToAction has to be asked first.
    bool validateAction(QNBActionItem& item) override
    {
        item.enabled = rules.at(item.action)(item);
        return item.enabled;
    }
    std::optional<int> speedMode() const override { return mode; }
    bool isFrozen() const override { return frozen; }

    // Tests change these members after the delegate has been built; validateItems has to be called
    // for the toolbar to show the change.
    std::map<std::string, Rule> rules;
    std::vector<QNBActionItem> performed;
    // Empty stands for no machine, which is different from mode 0.
    std::optional<int> mode;
    bool frozen = false;
};

// The machine's screen in the toolbar's window: it takes the keyboard and keeps the keys
// it receives.
class ToolbarTestScreen final : public QWidget {
public:
    ToolbarTestScreen() { setFocusPolicy(Qt::StrongFocus); }
    std::vector<int> keys;

protected:
    // The base class is not called, so the event stays accepted and does not travel on to the
    // parent widget.
    void keyPressEvent(QKeyEvent* event) override { keys.push_back(event->key()); }
};

// Members are destroyed in reverse order: the delegate goes first, while the toolbar it was made
// for still exists, and the window then deletes the toolbar as its child.
struct DocToolbarDelegateRig {
    QMainWindow window;
    QToolBar* toolbar = new QToolBar(&window);
    FakeToolbarDocument* document = nullptr;
    std::unique_ptr<QNBDocToolbarDelegate> delegate;

    DocToolbarDelegateRig()
    {
        window.addToolBar(toolbar);
        auto fake = std::make_unique<FakeToolbarDocument>();
        // The raw pointer is taken before the move. It lets a test reach the fake after its
        // ownership has gone to the delegate.
        document = fake.get();
        delegate = QNBDocToolbarDelegate::CreateDocToolbarDelegateFor(*toolbar, std::move(fake));
    }
};

// Reports one connected device, which is what the game pad item needs to be enabled.
class DocToolbarDelegateGameDevices : public IGameControlManager {
public:
    int numConnectedGameDevices() const override { return 1; }
    void saveUserDefaults() override {}
};

} // namespace

TEST(DocToolbar, TheDefaultSetInItsOrderAndTheAllowedItems)
{
    DocumentTestKit kit;
    DocToolbarDelegateRig rig;
    // A sequence and not a set: the separator occurs three times, and each occurrence counts
    // towards the 16 entries.
    const std::vector<std::string> defaults = {
        "DocTBColor",   "DocTBPhosphor", "NSToolbarSeparatorItem", "DocTBCapsLock", "NSToolbarSeparatorItem",
        "DocTBConfig",  "DocTBGamepad",  "NSToolbarSeparatorItem", "DocTBFavDiskFolder", "DocTBFreeze",
        "DocTBPerfMon", "DocTBSpeed",    "DocTBSpeakerVol",        "NSToolbarFlexibleSpaceItem", "DocTBReset",
        "DocTBRestart",
    };
    EXPECT_EQ(QNBDocToolbarDelegate::toolbarDefaultItemIdentifiers(), defaults);
    EXPECT_EQ(rig.delegate->shownItemIdentifiers(), defaults);
    EXPECT_EQ(rig.toolbar->objectName(), "QNBDocToolbar");
    // Paddles by mouse may be put on the toolbar, beside the game pads; the default set
    // leaves it out.
    const std::vector<std::string> allowed = {
        "DocTBColor",      "DocTBPhosphor", "DocTBScanlines",         "DocTBFavDiskFolder", "DocTBCapsLock",
        "DocTBConfig",     "DocTBGamepad",  "DocTBGameIOByMouse",     "DocTBFreeze",        "DocTBReset",
        "DocTBRestart",    "DocTBPerfMon",  "DocTBSpeed",             "DocTBSpeakerVol",    "NSToolbarSeparatorItem",
        "NSToolbarSpaceItem", "NSToolbarFlexibleSpaceItem",
    };
    EXPECT_EQ(QNBDocToolbarDelegate::toolbarAllowedItemIdentifiers(), allowed);
    for (const std::string& identifier : allowed)
        EXPECT_NE(rig.delegate->itemForItemIdentifier(identifier), nullptr) << identifier;
    // An identifier outside the allowed ones gives null and not an empty item.
    EXPECT_EQ(rig.delegate->itemForItemIdentifier("DocTBMovie"), nullptr);

    // The toolbar itself: separators where the set has them, every other item a control.
    const QList<QAction*> placed = rig.toolbar->actions();
    // The toolbar holds one action per identifier, so index i means the same entry in both lists.
    // The sizes are asserted because the loop below indexes one list by the length of the other.
    ASSERT_EQ(placed.size(), qsizetype(defaults.size()));
    for (size_t i = 0; i < defaults.size(); ++i)
        EXPECT_EQ(placed[qsizetype(i)]->isSeparator(), defaults[i] == "NSToolbarSeparatorItem") << i;

    // Labels, tool tips and the palette label's fallback to the label.
    QNBToolbarItem* color = rig.delegate->item("DocTBColor");
    EXPECT_EQ(color->label.toStdString(), LocalizedText("DocTBColorLabel"));
    EXPECT_EQ(color->toolTip.toStdString(), LocalizedText("DocTBColorTip"));
    // The speaker volume item below is the opposite case, with a palette text of its own.
    EXPECT_EQ(color->paletteLabel, color->label) << "no translation of its own";
    EXPECT_EQ(rig.delegate->item("DocTBSpeakerVol")->paletteLabel.toStdString(), LocalizedText("DocTBSpeakerVolPaletteLabel"));
}

// Checks the mapping from slider value to command as a plain function first, then that moving a
// real slider sends these commands.
TEST(DocToolbar, TheSpeedSliderStops)
{
    // Values go to the nearest stop, halves upwards: 0.49 is stop 0, 0.5 is stop 1, 1.49 is still
    // 1 and 1.5 is 2. Stop 0 is high, 1 maximum and 2 regular speed. 2.5 lies past the last stop
    // and falls back to high speed.
    const struct {
        double value;
        const char* action;
    } stops[] = {
        {0.0, "OnHighSpeed"},    {0.49, "OnHighSpeed"},    {0.5, "OnMaximumSpeed"}, {1.0, "OnMaximumSpeed"},
        {1.49, "OnMaximumSpeed"}, {1.5, "OnRegularSpeed"}, {2.0, "OnRegularSpeed"}, {2.5, "OnHighSpeed"},
    };
    for (const auto& stop : stops)
        EXPECT_STREQ(QNBDocToolbarDelegate::SpeedActionForSliderValue(stop.value), stop.action) << stop.value;

    DocumentTestKit kit;
    DocToolbarDelegateRig rig;
    for (const char* action : {"OnHighSpeed", "OnMaximumSpeed", "OnRegularSpeed"})
        rig.document->rules[action] = [](QNBActionItem&) { return true; };
    rig.document->mode = 0;
    // Validation places the slider by the document's mode. It must do so without sending a
    // command, or more than two would be recorded below.
    rig.delegate->validateItems();
    QSlider* slider = rig.delegate->item("DocTBSpeed")->slider;
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->property(kTagProperty).toInt(), 100);
    // A slider reports a value when it changes, so these two moves give two commands as long as
    // validation did not already leave it at 1.
    slider->setValue(1);
    slider->setValue(0);
    ASSERT_EQ(rig.document->performed.size(), 2u);
    EXPECT_EQ(rig.document->performed[0].action, "OnMaximumSpeed");
    EXPECT_EQ(rig.document->performed[1].action, "OnHighSpeed");
}

TEST(DocToolbar, EachItemIsValidatedLikeItsMenuCommand)
{
    DocumentTestKit kit;
    DocToolbarDelegateRig rig;
    FakeToolbarDocument& document = *rig.document;
    // The rules hold this flag by reference, so setting it to false later takes the machine away
    // from all of them at once.
    bool machine = true;
    // Makes a rule that is enabled while there is a machine. With a state it also sets the tick;
    // nullopt leaves the tick alone, as for the reset and restart commands.
    auto withMachine = [&machine](std::optional<bool> state) {
        return [&machine, state](QNBActionItem& item) {
            if (machine && state)
                item.state = *state;
            return machine;
        };
    };
    document.rules["OnColorMonitor"] = withMachine(true);
    document.rules["OnShowScanlines"] = withMachine(false);
    document.rules["OnCanEnterLowercase"] = withMachine(true);
    document.rules["onGameIOByMouse"] = withMachine(true);
    document.rules["OnFreeze"] = withMachine(false);
    document.rules["OnReset"] = withMachine(std::nullopt);
    document.rules["OnRestart"] = withMachine(std::nullopt);
    document.rules["OnEditConfiguration"] = [](QNBActionItem&) { return false; }; // in a break
    document.rules["OnChangeMonochromeColor"] = withMachine(std::nullopt);
    // The value is a fraction while the slider counts in hundredths: 0.25 becomes 25 below.
    document.rules["OnSpeakerVolume"] = [&machine](QNBActionItem& item) {
        item.value = 0.25;
        return machine;
    };
    // Of the three speed commands just this one has a rule, and the slider is still expected to be
    // enabled.
    document.rules["OnMaximumSpeed"] = withMachine(true);
    document.mode = 1;
    // Puts the scan line and mouse items on the toolbar too, which the default set leaves out. The
    // ticks are checked right afterwards without a call to validateItems, so changing the set has
    // to validate the new items itself.
    rig.delegate->setShownItemIdentifiers(QNBDocToolbarDelegate::toolbarAllowedItemIdentifiers());

    auto enabled = [&rig](const char* identifier) { return rig.delegate->item(identifier)->action->isEnabled(); };
    auto checked = [&rig](const char* identifier) { return rig.delegate->item(identifier)->action->isChecked(); };
    EXPECT_TRUE(enabled("DocTBColor"));
    EXPECT_TRUE(checked("DocTBColor"));
    // The freeze item shows the machine's state, which its menu item gives as a title.
    EXPECT_TRUE(enabled("DocTBFreeze"));
    EXPECT_FALSE(checked("DocTBFreeze"));
    // The rule for OnFreeze still gives the state false, so the tick expected next can come from
    // isFrozen alone.
    document.frozen = true;
    rig.delegate->validateItems();
    EXPECT_TRUE(checked("DocTBFreeze"));
    EXPECT_TRUE(enabled("DocTBScanlines"));
    EXPECT_FALSE(checked("DocTBScanlines"));
    EXPECT_TRUE(checked("DocTBCapsLock"));
    EXPECT_TRUE(enabled("DocTBGameIOByMouse"));
    EXPECT_TRUE(checked("DocTBGameIOByMouse"));
    EXPECT_TRUE(enabled("DocTBReset"));
    EXPECT_TRUE(enabled("DocTBRestart"));
    EXPECT_FALSE(enabled("DocTBConfig"));
    // This item and the performance item have no rule in the fake, so their enabling does not come
    // from validating a document command.
    EXPECT_TRUE(enabled("DocTBFavDiskFolder"));
    EXPECT_FALSE(enabled("DocTBGamepad")) << "no game pad";
    EXPECT_TRUE(enabled("DocTBPerfMon"));
    QSlider* speed = rig.delegate->item("DocTBSpeed")->slider;
    EXPECT_TRUE(speed->isEnabled());
    // Mode 1 is maximum speed, the middle stop; the tool tip follows the same mode.
    EXPECT_EQ(speed->value(), 1);
    EXPECT_EQ(speed->toolTip().toStdString(), LocalizedText("DocTBSpeedTipMaximum"));
    QSlider* volume = rig.delegate->item("DocTBSpeakerVol")->slider;
    EXPECT_EQ(volume->value(), 25);
    EXPECT_TRUE(volume->isEnabled());

    // Without a machine: everything that needs one goes off, the performance item stays
    // on, the speed slider rests at regular speed.
    machine = false;
    // With the mode empty the slider must go to 2, its stop for regular speed.
    document.mode.reset();
    // Installed in the same step that removes the machine, to show that the game pad item depends
    // on the device and not on a machine.
    QNBAppDelegate::qnbAppDelegate()->setGameControlManager(std::make_unique<DocToolbarDelegateGameDevices>());
    rig.delegate->validateItems();
    for (const char* identifier : {"DocTBColor", "DocTBPhosphor", "DocTBScanlines", "DocTBCapsLock", "DocTBFreeze",
                                   "DocTBReset", "DocTBRestart", "DocTBConfig", "DocTBGameIOByMouse"})
        EXPECT_FALSE(enabled(identifier)) << identifier;
    // document.frozen is still true here, so the tick has to be dropped because the item is
    // disabled.
    EXPECT_FALSE(checked("DocTBFreeze")) << "a disabled freeze item shows no frozen machine";
    EXPECT_TRUE(enabled("DocTBPerfMon"));
    EXPECT_TRUE(enabled("DocTBGamepad")) << "a game pad, no window in a break";
    EXPECT_FALSE(speed->isEnabled());
    EXPECT_EQ(speed->value(), 2);
    EXPECT_FALSE(volume->isEnabled());
}

TEST(DocToolbar, ThePhosphorItemAsksForACustomColourAndTheChoiceIsRemembered)
{
    DocumentTestKit kit;
    {
        // The inner scope destroys the first rig before the second is made, so the second can know
        // the chosen items just from what was stored.
        DocToolbarDelegateRig rig;
        rig.document->rules["OnChangeMonochromeColor"] = [](QNBActionItem&) { return true; };
        rig.delegate->validateItems();
        QNBToolbarItem* phosphor = rig.delegate->item("DocTBPhosphor");
        // Triggers the action directly. The recorded sender must carry the tag along with the
        // command's name.
        phosphor->action->trigger();
        ASSERT_EQ(rig.document->performed.size(), 1u);
        EXPECT_EQ(rig.document->performed[0].action, "OnChangeMonochromeColor");
        EXPECT_EQ(rig.document->performed[0].tag, 1000);
        // The choice differs from the default set in both length and order, so falling back to the
        // defaults could not pass.
        rig.delegate->setShownItemIdentifiers({"DocTBReset", "NSToolbarSpaceItem", "DocTBColor"});
    }
    DocToolbarDelegateRig again;
    EXPECT_EQ(again.delegate->shownItemIdentifiers(),
              (std::vector<std::string>{"DocTBReset", "NSToolbarSpaceItem", "DocTBColor"}));
}

TEST(DocToolbar, AfterAnyItemIsUsedTheKeysGoOnToTheMachine)
{
    DocumentTestKit kit;
    // The favourite folder is not set: its question is answered "not now".
    kit.alerts.chooseFirstButton = false;
    DocToolbarDelegateRig rig;
    // All commands behind the items are enabled, since a disabled control would not react to the
    // click.
    for (const char* action : {"OnColorMonitor", "OnChangeMonochromeColor", "OnShowScanlines", "OnCanEnterLowercase",
                               "OnEditConfiguration", "OnFreeze", "OnReset", "OnRestart", "OnShowPerformance",
                               "OnSpeakerVolume", "OnRegularSpeed", "OnHighSpeed", "OnMaximumSpeed"})
        rig.document->rules[action] = [](QNBActionItem&) { return true; };
    rig.document->mode = 0;
    // setCentralWidget hands the widget to the window, which deletes it.
    auto* screen = new ToolbarTestScreen;
    rig.window.setCentralWidget(screen);
    rig.delegate->setShownItemIdentifiers(QNBDocToolbarDelegate::toolbarAllowedItemIdentifiers());
    // Wide enough for the whole allowed set; a toolbar moves what does not fit out of sight, where
    // a click would miss it.
    rig.window.resize(1800, 300);
    rig.window.show();
    rig.window.activateWindow();
    // Keys reach a focus widget just in an active window, so the test cannot go on without it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&rig.window));
    screen->setFocus();

    // Each item as a user takes it, a click on its control (a slider where it has one),
    // then the keys a slider or a button would keep for itself.
    const std::vector<int> typed = {Qt::Key_Right, Qt::Key_Home, Qt::Key_End, Qt::Key_Space, Qt::Key_A};
    for (const std::string& identifier : rig.delegate->shownItemIdentifiers()) {
        QNBToolbarItem* item = rig.delegate->item(identifier);
        // Where an item has a slider, that is the widget to click, since it is the one that would
        // hold on to the arrow keys.
        QWidget* control = item->slider ? static_cast<QWidget*>(item->slider) : item->view.data();
        if (!control)
            continue; // a separator
        QTest::mouseClick(control, Qt::LeftButton, {}, control->rect().center());
        // Cleared after the click, so that the comparison covers just the keys typed from here on.
        screen->keys.clear();
        // The keys go to the window and not to a chosen widget, so Qt delivers them to whatever
        // has the focus. A slider that kept it would swallow Right, Home and End, and a button
        // would take Space.
        for (int key : typed)
            QTest::keyClick(rig.window.windowHandle(), Qt::Key(key));
        // Compares the whole sequence, so a lost, repeated or reordered key fails as well.
        EXPECT_EQ(screen->keys, typed) << identifier;
        EXPECT_EQ(QApplication::focusWidget(), screen) << identifier;
    }
}
