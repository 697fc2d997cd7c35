// The screen view's game port: the arrow keys as a joystick, the push buttons' sources,
// paddles by mouse with their aperture and the Machine menu's item that switches them,
// game pads (through Joyvane's fake platform) taking precedence, and a real II Plus
// reading the paddles the view sets, also once it was saved with its state and reopened.
#include "app/screen/AppleIIScreenView.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTest>

#include <filesystem>

#include "app/config/QNBGamePadActionSender.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBActions.h"
#include "app/shell/QNBMainMenu.h"
#include "core/AIIKeyboardFeed.h"
#include "platform/LocalizedQString.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/GamePadTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScreenText.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
using ScreenViewGameControlsCalls = std::vector<std::string>;

namespace {

constexpr int kIIPlus = 1;

// The game feed's calls since the last look ("SetAxis 0 0.500000", "SetButton 1 0").
ScreenViewGameControlsCalls GameCalls(DocumentTestKit& kit)
{
    ScreenViewGameControlsCalls game;
    for (const std::string& call : kit.log->Calls())
        if (call.rfind("SetAxis", 0) == 0 || call.rfind("SetButton", 0) == 0 || call.rfind("Mouse", 0) == 0)
            game.push_back(call);
    kit.log->Clear();
    return game;
}

// The calls about one push button.
ScreenViewGameControlsCalls ButtonCalls(DocumentTestKit& kit, int button)
{
    ScreenViewGameControlsCalls calls;
    for (const std::string& call : GameCalls(kit))
        if (call.rfind("SetButton " + std::to_string(button), 0) == 0)
            calls.push_back(call);
    return calls;
}

std::string Axis(int axis, double value) { return "SetAxis " + std::to_string(axis) + " " + std::to_string(value); }
std::string Button(int button, bool pressed)
{
    return "SetButton " + std::to_string(button) + " " + std::to_string(pressed);
}

// Moves the host pointer to a point in bounds units, as the user's mouse does: the
// pointer goes there and the view is told.
void MovePointer(AppleIIScreenView& view, QPointF point)
{
    const QPointF global = view.transformToDesktop(point);
    QCursor::setPos(global.toPoint());
    const QPointF local = view.mapFromGlobal(global);
    QMouseEvent move(QEvent::MouseMove, local, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &move);
}

// A switched-on fake machine of a type in a window at factor 2, one bounds unit a pixel.
struct GameWindow {
    GameWindow(DocumentTestKit& kit, int type)
    {
        UserDefaults::Standard().setInteger(kStartupActionKey, type);
        document = kit.OpenFakeDocument();
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        document->SetScreenSize(2);
        view = document->appleIIScreenView();
        TestApplication::ProcessEventsUntil([this] { return view->size() == QSize(572, 396); }, 2000);
        EXPECT_EQ(view->size(), QSize(572, 396));
        kit.log->Clear();
    }
    QNBConfiguration& configuration() { return *document->configuration(); }
    FakeComputer& computer() { return DocumentTestKit::Fake(*document); }
    // Puts the host pointer on a point in bounds units.
    void PointAt(QPointF point) { QCursor::setPos(view->transformToDesktop(point).toPoint()); }
    void MoveTo(QPointF point) { MovePointer(*view, point); }

    std::shared_ptr<QNBDocument> document;
    AppleIIScreenView* view = nullptr;
};

// A mouse button pressed or let go over the middle of the view.
void MouseButton(AppleIIScreenView& view, Qt::MouseButton button, bool down)
{
    const QPointF local(view.width() / 2.0, view.height() / 2.0);
    QMouseEvent event(down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, local, view.mapToGlobal(local),
                      button, down ? button : Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
}

// The item of the document window's menu bar that carries the action, and its menu.
QAction* MenuItem(QNBDocument& document, const std::string& action, QMenu** menu)
{
    for (QAction* top : document.mainWindow()->menuBar()->actions())
        for (QAction* item : top->menu() ? top->menu()->actions() : QList<QAction*>{})
            if (ActionItemOf(*item).action == action) {
                *menu = top->menu();
                return item;
            }
    return nullptr;
}

// What the menu shows for the item once it opens: enabled, ticked.
std::pair<bool, bool> Shown(QNBDocument& document, QMenu& menu, QAction& item)
{
    ValidateMenu(menu, &document);
    return {item.isEnabled(), item.isCheckable() && item.isChecked()};
}

// The menu opens (its items validated) and the item is clicked.
void Choose(QNBDocument& document, QMenu& menu, QAction& item)
{
    ValidateMenu(menu, &document);
    item.trigger();
}

QNBKeyEvent Modifiers(uint32_t flags)
{
    QNBKeyEvent event;
    event.type = QNBKeyEvent::FlagsChanged;
    event.modifierFlags = flags;
    return event;
}

// The application's game-pad control over a rig's manager.
class RigControl final : public IGameControlManager {
public:
    explicit RigControl(QNBGameControlManager& manager) : mManager(manager) {}
    int numConnectedGameDevices() const override { return int(mManager.numConnectedGameDevices()); }
    void saveUserDefaults() override {}

private:
    QNBGameControlManager& mManager;
};

// A game-control manager with as many pads as the test says.
class PadCount final : public IGameControlManager {
public:
    explicit PadCount(int& count) : mCount(count) {}
    int numConnectedGameDevices() const override { return mCount; }
    void saveUserDefaults() override {}

private:
    int& mCount;
};

QNBGamePadActionSender Sender(int64_t element, double value)
{
    QNBGamePadActionSender sender;
    sender.setElementNo(element);
    sender.setValue(value);
    return sender;
}

} // namespace

TEST(AppleIIScreenViewGameControls, ArrowKeysMoveTheJoystickAsTheTableSays)
{
    DocumentTestKit kit;
    GameWindow window(kit, kIIPlus);
    enum Kind { Down, Up };
    struct Key {
        Kind kind;
        char16_t character;
    };
    const char16_t left = kLeftArrowCharacter, right = kRightArrowCharacter, up = kUpArrowCharacter,
                   down = kDownArrowCharacter;
    const struct {
        const char* what;
        bool inverted;
        std::vector<Key> keys;
        ScreenViewGameControlsCalls expected;
    } cases[] = {
        {"left, then right as well, then left let go", false, {{Down, left}, {Down, right}, {Up, left}},
         {Axis(0, 0.0), Axis(0, 0.5), Axis(0, 1.0)}},
        {"right, then left as well, then right let go", false, {{Down, right}, {Down, left}, {Up, right}},
         {Axis(0, 1.0), Axis(0, 0.5), Axis(0, 0.0)}},
        {"up and down, not inverted", false, {{Down, up}, {Up, up}, {Down, down}, {Up, down}},
         {Axis(1, 0.0), Axis(1, 0.5), Axis(1, 1.0), Axis(1, 0.5)}},
        {"up and down, inverted", true, {{Down, up}, {Up, up}, {Down, down}, {Up, down}},
         {Axis(1, 1.0), Axis(1, 0.5), Axis(1, 0.0), Axis(1, 0.5)}},
        {"up held, down pressed and let go", false, {{Down, up}, {Down, down}, {Up, down}, {Up, up}},
         {Axis(1, 0.0), Axis(1, 0.5), Axis(1, 0.0), Axis(1, 0.5)}},
        {"down held, up let go first", false, {{Down, down}, {Down, up}, {Up, up}, {Up, down}},
         {Axis(1, 1.0), Axis(1, 0.5), Axis(1, 1.0), Axis(1, 0.5)}},
        {"another key", false, {{Down, u'A'}, {Up, u'A'}}, {}},
    };
    for (const auto& c : cases) {
        window.configuration().SetInvertVerticalArrows(c.inverted);
        for (const Key& key : c.keys) {
            if (key.kind == Down)
                window.view->handleArrowKeyDownForGameControl(key.character);
            else
                window.view->handleArrowKeyUpForGameControl(key.character);
        }
        EXPECT_EQ(GameCalls(kit), c.expected) << c.what;
    }
}

TEST(AppleIIScreenViewGameControls, ThePollSetsBothAxesFromTheArrowKeysHeldWhileAMachineExists)
{
    DocumentTestKit kit;
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    EXPECT_TRUE(view.arrowsAsJoystickTimerRunning());

    // Off in the configuration: the poll leaves the axes alone.
    view.onArrowsAsJoystickTimer();
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{});

    window.configuration().SetUseArrowKeysForGameControl(true);
    QKeyEvent pressLeft(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QKeyEvent pressDown(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(&view, &pressLeft);
    QApplication::sendEvent(&view, &pressDown);
    kit.log->Clear();
    view.onArrowsAsJoystickTimer();
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, 0.0), Axis(1, 1.0)}));

    // Left and right together cancel; nothing held is the centre, set on every poll.
    QKeyEvent pressRight(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&view, &pressRight);
    kit.log->Clear();
    view.onArrowsAsJoystickTimer();
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, 0.5), Axis(1, 1.0)}));
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Down}) {
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(&view, &release);
    }
    kit.log->Clear();
    view.onArrowsAsJoystickTimer();
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, 0.5), Axis(1, 0.5)}));

    window.document->destroyVirtualMachine();
    EXPECT_FALSE(view.arrowsAsJoystickTimerRunning());
}

TEST(AppleIIScreenViewGameControls, AButtonStaysPressedWhileAnyOfItsSourcesIsHeld)
{
    DocumentTestKit kit;
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    // Button 0: left mouse button and Command; button 1: right mouse button and Option.
    // (Every modifier change also tells the buttons of the keys not held.)
    view.flagsChanged(Modifiers(kCommandKeyFlag));
    view.mouseDown();
    view.mouseUp();
    EXPECT_EQ(ButtonCalls(kit, 0), (ScreenViewGameControlsCalls{Button(0, true), Button(0, true)}));
    view.flagsChanged(Modifiers(0));
    EXPECT_EQ(ButtonCalls(kit, 0), ScreenViewGameControlsCalls{Button(0, false)});

    view.rightMouseDown();
    view.flagsChanged(Modifiers(kOptionKeyFlag));
    view.rightMouseUp();
    EXPECT_EQ(ButtonCalls(kit, 1), (ScreenViewGameControlsCalls{Button(1, true), Button(1, true)}));
    view.flagsChanged(Modifiers(0));
    EXPECT_EQ(ButtonCalls(kit, 1), ScreenViewGameControlsCalls{Button(1, false)});

    // A paused machine takes no button, but the held sources are still followed.
    window.computer().frozen = true;
    view.mouseDown();
    EXPECT_EQ(view.pbTriggersState(), uint32_t(QNBConfiguration::kLeftMouseButton));
    window.computer().frozen = false;
    view.mouseUp();
    EXPECT_EQ(view.pbTriggersState(), 0u);
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{Button(0, false)});
}

TEST(AppleIIScreenViewGameControls, TheShiftKeyModificationKeepsButtonTwoFromMouseKeysAndPads)
{
    DocumentTestKit kit;
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    window.configuration().SetPBControl(2, QNBConfiguration::kLeftMouseButton | QNBConfiguration::kControlKey);
    window.computer().Keyboard().shiftKeyMod = true;
    view.mouseDown();
    view.flagsChanged(Modifiers(kControlKeyFlag));
    EXPECT_EQ(ButtonCalls(kit, 2), ScreenViewGameControlsCalls{});
    // Once the modification is off, Control still holds button 2 after the mouse lets go.
    window.computer().Keyboard().shiftKeyMod = false;
    view.mouseUp();
    EXPECT_EQ(ButtonCalls(kit, 2), ScreenViewGameControlsCalls{});
    view.flagsChanged(Modifiers(0));
    EXPECT_EQ(ButtonCalls(kit, 2), ScreenViewGameControlsCalls{Button(2, false)});
}

TEST(AppleIIScreenViewGameControls, TheMouseButtonGoesToTheMouseCardWhileItsMouseIsOn)
{
    DocumentTestKit kit;
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    window.computer().hasMouseCard = true;
    view.SwitchMouseOn(true);
    QApplication::processEvents();
    kit.log->Clear();
    view.mouseDown();
    view.mouseUp();
    view.rightMouseDown();
    view.rightMouseUp();
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{"MouseButton 0 1", "MouseButton 0 0", "MouseButton 1 1", "MouseButton 1 0"}));

    // Without the card's feed the click changes nothing.
    window.computer().hasMouseCard = false;
    view.mouseDown();
    view.mouseUp();
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{});
}

TEST(AppleIIScreenViewGameControls, TheApertureIsCentredOnThePointerAndPushedInsideTheView)
{
    DocumentTestKit kit;
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    const struct {
        float acceleration;
        QPointF pointer;
        QRectF aperture;
        ScreenViewGameControlsCalls axes;
    } cases[] = {
        {50, {286, 198}, {143, 99, 286, 198}, {Axis(0, 0.5), Axis(1, 0.5)}},
        // Near the top-left corner (y grows upwards): pushed against the left and top edges.
        {50, {10, 386}, {0, 198, 286, 198}, {Axis(0, double(float(10.0 / 286))), Axis(1, double(float(10.0 / 198)))}},
        {0, {143, 99}, {0, 0, 572, 396}, {Axis(0, 0.25), Axis(1, 0.75)}},
        // No aperture at all: no number, so no axis moves.
        {100, {286, 198}, {286, 198, 0, 0}, {}},
    };
    for (const auto& c : cases) {
        window.configuration().SetGameMouseAcceleration(c.acceleration);
        window.PointAt(c.pointer);
        view.setGameIOByMouseEnable(true);
        EXPECT_EQ(view.gameAperture(), c.aperture) << c.acceleration;
        EXPECT_EQ(GameCalls(kit), c.axes) << c.acceleration;
        view.setGameIOByMouseEnable(false);
    }

    // Moving past the aperture's edge drags it along: the paddle stays at its end.
    window.configuration().SetGameMouseAcceleration(50);
    window.PointAt({286, 198});
    view.setGameIOByMouseEnable(true);
    kit.log->Clear();
    view.setAnalogGameValues({500, 198});
    EXPECT_EQ(view.gameAperture(), QRectF(214, 99, 286, 198));
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, 1.0), Axis(1, 0.5)}));
    view.setAnalogGameValues({400, 198});
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, double(float(186.0 / 286))), Axis(1, 0.5)}));
}

TEST(AppleIIScreenViewGameControls, TheMachineMenusItemLetsThePointerMoveThePaddles)
{
    DocumentTestKit kit;
    int pads = 0;
    QNBAppDelegate::qnbAppDelegate()->setGameControlManager(std::make_unique<PadCount>(pads));
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    QNBDocument& document = *window.document;
    QMenu* menu = nullptr;
    QAction* item = MenuItem(document, "onGameIOByMouse", &menu);
    ASSERT_TRUE(item) << "no menu item switches paddles by mouse";
    EXPECT_EQ(menu->title(), LocalizedQText("MenuMachine"));
    EXPECT_EQ(item->text(), LocalizedQText("MenuGameIOByMouse"));
    EXPECT_EQ(Shown(document, *menu, *item), std::make_pair(true, false));

    // Off: the pointer leaves the paddles alone; the mouse buttons are push-button sources
    // of their own, wired in the configuration (button 0 left, button 1 right).
    window.MoveTo({100, 100});
    MouseButton(view, Qt::LeftButton, true);
    MouseButton(view, Qt::LeftButton, false);
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Button(0, true), Button(0, false)}));

    // On, with the pointer in the middle: every axis the mouse drives starts at its centre.
    // Axis 0 follows x, axis 1 y upside down (the defaults); axes 2 and 3 the other two ways.
    window.configuration().SetAnalogGameControl(2, 2);
    window.configuration().SetAnalogGameControl(3, 3);
    window.MoveTo({286, 198});
    kit.log->Clear();
    Choose(document, *menu, *item);
    EXPECT_EQ(Shown(document, *menu, *item), std::make_pair(true, true));
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, 0.5), Axis(1, 0.5), Axis(2, 0.5), Axis(3, 0.5)}));

    // The aperture is half the view (acceleration 50): (143, 99) to (429, 297), y upwards.
    window.MoveTo({200, 250});
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, double(float(57.0 / 286))),
                                                           Axis(1, double(float(47.0 / 198))),
                                                           Axis(2, double(float(229.0 / 286))),
                                                           Axis(3, double(float(151.0 / 198)))}));
    MouseButton(view, Qt::RightButton, true);
    MouseButton(view, Qt::RightButton, false);
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Button(1, true), Button(1, false)}));

    // The sheet sets acceleration 0 while the paddles are on: the next move takes an
    // aperture of the whole view.
    window.configuration().SetGameMouseAcceleration(0);
    window.MoveTo({143, 297});
    EXPECT_EQ(view.gameAperture(), QRectF(0, 0, 572, 396));
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, 0.25), Axis(1, 0.25), Axis(2, 0.75), Axis(3, 0.75)}));

    // A game pad takes the axes: the item is disabled and shows no tick.
    pads = 1;
    EXPECT_EQ(Shown(document, *menu, *item), std::make_pair(false, false));
    window.MoveTo({400, 100});
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{});
    pads = 0;

    // Off again: nothing follows the pointer.
    EXPECT_EQ(Shown(document, *menu, *item), std::make_pair(true, true)) << "the pad gone";
    Choose(document, *menu, *item);
    EXPECT_EQ(Shown(document, *menu, *item), std::make_pair(true, false));
    EXPECT_FALSE(view.gameIOByMouseEnabled());
    window.MoveTo({300, 300});
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{});

    // Without a machine there is nothing to drive.
    document.destroyVirtualMachine();
    EXPECT_EQ(Shown(document, *menu, *item), std::make_pair(false, false));
}

TEST(AppleIIScreenViewGameControls, ConnectedGamePadsTakeTheAxesFromTheMouseAndTheArrowKeys)
{
    // The application's manager over Joyvane's fake device layer, delivering on the rig's
    // own loop; it outlives the application delegate that uses it.
    GamePadRig rig;
    DocumentTestKit kit;
    QNBAppDelegate::qnbAppDelegate()->setGameControlManager(std::make_unique<RigControl>(*rig.manager));
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    const IGameControlManager& manager = *QNBAppDelegate::qnbAppDelegate()->gameControlManager();
    window.configuration().SetUseArrowKeysForGameControl(true);
    GamePadActionTargets::SetActive(&view);

    // No pad: the pad's actions are ignored, the arrows play.
    EXPECT_EQ(manager.numConnectedGameDevices(), 0);
    EXPECT_FALSE(view.mustUseGamePad());
    view.newGamePadAnalogValue(Sender(0, 1.0));
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{});
    EXPECT_TRUE(view.useArrowKeysForGameControl());

    int connected = 0, disconnected = 0;
    const uint64_t connectedToken = NotificationCenter::Default().AddObserver(
        "QNBGameDeviceConnected", nullptr, [&](const Notification&) { ++connected; });
    const uint64_t disconnectedToken = NotificationCenter::Default().AddObserver(
        "QNBGameDeviceDisConnected", nullptr, [&](const Notification&) { ++disconnected; });
    auto pad = rig.Connect();
    TestApplication::ProcessEventsUntil([&] { return manager.numConnectedGameDevices() == 1; });
    EXPECT_EQ(connected, 1);
    EXPECT_TRUE(view.mustUseGamePad());
    EXPECT_FALSE(view.useArrowKeysForGameControl());

    // The pad's stick and buttons reach the machine through the active window.
    kit.log->Clear();
    rig.Send(pad, GamePadRig::kX, 127);
    rig.Send(pad, GamePadRig::kButton1, 1);
    rig.Send(pad, GamePadRig::kButton1, 0);
    EXPECT_EQ(GameCalls(kit), (ScreenViewGameControlsCalls{Axis(0, 1.0), Button(0, true), Button(0, false)}));

    // Elements beyond the game port's, and the mouse and the arrows, change nothing.
    view.newGamePadButtonValue(Sender(3, 1.0));
    view.newGamePadAnalogValue(Sender(4, 1.0));
    view.onArrowsAsJoystickTimer();
    view.setGameIOByMouseEnable(true);
    view.mouseMoved({10, 10}, {});
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{});
    // Button 2 belongs to the shift-key modification while it is on.
    window.computer().Keyboard().shiftKeyMod = true;
    view.newGamePadButtonValue(Sender(2, 1.0));
    window.computer().Keyboard().shiftKeyMod = false;
    view.newGamePadButtonValue(Sender(2, 1.0));
    EXPECT_EQ(GameCalls(kit), ScreenViewGameControlsCalls{Button(2, true)});

    rig.Disconnect(pad);
    TestApplication::ProcessEventsUntil([&] { return manager.numConnectedGameDevices() == 0; });
    EXPECT_EQ(disconnected, 1);
    EXPECT_FALSE(view.mustUseGamePad());
    NotificationCenter::Default().RemoveObserver(connectedToken);
    NotificationCenter::Default().RemoveObserver(disconnectedToken);
    GamePadActionTargets::Resign(&view);
}

TEST(AppleIIScreenViewGameControlsSlow, ApplesoftReadsThePaddleTheMouseSets)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    // The arrow keys off, so that their poll leaves the axes to the mouse.
    DocumentTestKit::InstallUserIIPlus(rom, [](QNBConfiguration& plus) { plus.SetUseArrowKeysForGameControl(false); });
    DocumentTestKit kit;
    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    AIIComputer& computer = *document->computer();
    auto screen = [&](const std::string& text) {
        return TestApplication::ProcessEventsUntil(
            [&] { return quenby::test::ScreenHas(computer.GetScreenTextLines(), text); }, 15000);
    };
    ASSERT_TRUE(screen("]")) << quenby::test::Joined(computer.GetScreenTextLines());
    EXPECT_EQ(QNBAppDelegate::qnbAppDelegate()->gameControlManager()->numConnectedGameDevices(), 0);

    AppleIIScreenView& view = *document->appleIIScreenView();
    const QRectF bounds(QPointF(0, 0), view.boundsSize());
    QCursor::setPos(view.transformToDesktop(bounds.center()).toPoint());
    // The pointer's move reaches the view first; then it stands still.
    QTest::qWait(100);
    view.setGameIOByMouseEnable(true);
    const struct {
        double x;
        const char* answer;
    } cases[] = {{bounds.left(), " 0 "}, {bounds.right(), " 255 "}};
    for (const auto& c : cases) {
        // Far past the aperture's edge: axis 0 at its end.
        view.setAnalogGameValues({c.x, bounds.center().y()});
        std::u16string line = u"HOME:?\" \";PDL(0);\" \"\n";
        document->massInputWithTranslate(line.data(), long(line.size()), false);
        EXPECT_TRUE(screen(c.answer)) << c.answer << "\n" << quenby::test::Joined(computer.GetScreenTextLines());
    }
}

// Paddles by mouse, switched on from the Machine menu of a real II Plus, as Applesoft sees
// them: the pointer at the view's top-left corner reads 0 on both paddles, at its
// bottom-right corner 255; a held mouse button is push button 0. Saved with the machine's state and reopened,
// the item is still on and the pointer still moves the paddles; saved off, it comes back off.
TEST(AppleIIScreenViewGameControlsSlow, PaddlesByMouseFollowThePointerAndComeBackWithTheSavedMachine)
{
    QUENBY_REQUIRE_FIXTURE(rom, "roms/apple2plus.rom");
    // The arrow keys off, so that their poll leaves the axes to the mouse.
    DocumentTestKit::InstallUserIIPlus(rom, [](QNBConfiguration& plus) { plus.SetUseArrowKeysForGameControl(false); });
    DocumentTestKit kit;
    ASSERT_EQ(QNBAppDelegate::qnbAppDelegate()->gameControlManager()->numConnectedGameDevices(), 0);

    // Each answer is numbered, so that an earlier one still on the screen is never taken
    // for it.
    int printed = 0;
    const auto prints = [&printed](QNBDocument& document, const std::string& values, const std::string& answer) {
        const std::string number = "N" + std::to_string(++printed);
        const std::string line = "HOME:?\"" + number + "\";" + values + "\n";
        std::u16string typed(line.begin(), line.end());
        document.massInputWithTranslate(typed.data(), long(typed.size()), false);
        AIIComputer& computer = *document.computer();
        const bool shown = TestApplication::ProcessEventsUntil(
            [&] { return quenby::test::ScreenHas(computer.GetScreenTextLines(), number + answer); }, 15000);
        EXPECT_TRUE(shown) << values << " does not print " << answer << "\n"
                           << quenby::test::Joined(computer.GetScreenTextLines());
    };
    const std::string paddles = "\" \";PDL(0);\" \";PDL(1);\" \"";
    // The pointer to the view's top-left corner, then to its bottom-right corner (bounds
    // units, y upwards): the aperture lies inside the view, so the paddles reach their ends.
    const auto cornerToCorner = [&](QNBDocument& document) {
        AppleIIScreenView& view = *document.appleIIScreenView();
        MovePointer(view, {0, 396});
        prints(document, paddles, " 0 0 ");
        MovePointer(view, {572, 0});
        prints(document, paddles, " 255 255 ");
    };
    const auto saveAndReopen = [&](std::shared_ptr<QNBDocument>& document, const std::filesystem::path& path) {
        document->setMustSaveState(true);
        EXPECT_TRUE(document->saveToPath(path.string()));
        document->close();
        document = QNBDocument::Create();
        EXPECT_TRUE(document->readFromPath(path.string()));
        kit.Show(document);
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document)) << "alerts: " << kit.alerts.Alerts().size();
        EXPECT_TRUE(document->docHasSavedMachineState());
    };

    std::shared_ptr<QNBDocument> document = kit.OpenDocument();
    ASSERT_TRUE(document->computer());
    ASSERT_TRUE(DocumentTestKit::WaitForScreen(*document->computer(), DocumentTestKit::ShowsPrompt));
    QMenu* menu = nullptr;
    QAction* item = MenuItem(*document, "onGameIOByMouse", &menu);
    ASSERT_TRUE(item) << "no menu item switches paddles by mouse";
    MovePointer(*document->appleIIScreenView(), {286, 198});
    Choose(*document, *menu, *item);
    EXPECT_EQ(Shown(*document, *menu, *item), std::make_pair(true, true));
    cornerToCorner(*document);
    MouseButton(*document->appleIIScreenView(), Qt::LeftButton, true);
    prints(*document, "\" \";PEEK(49249)>127;\" \"", " 1 ");
    MouseButton(*document->appleIIScreenView(), Qt::LeftButton, false);
    prints(*document, "\" \";PEEK(49249)>127;\" \"", " 0 ");

    const std::filesystem::path path = quenby::test::TestTempDir() / "paddles.qnb";
    saveAndReopen(document, path);
    ASSERT_TRUE(document->computer());
    item = MenuItem(*document, "onGameIOByMouse", &menu);
    ASSERT_TRUE(item);
    EXPECT_EQ(Shown(*document, *menu, *item), std::make_pair(true, true)) << "reopened";
    cornerToCorner(*document);

    Choose(*document, *menu, *item);
    saveAndReopen(document, path);
    ASSERT_TRUE(document->computer());
    item = MenuItem(*document, "onGameIOByMouse", &menu);
    ASSERT_TRUE(item);
    EXPECT_EQ(Shown(*document, *menu, *item), std::make_pair(true, false)) << "saved off, reopened";
    EXPECT_FALSE(document->appleIIScreenView()->gameIOByMouseEnabled());
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

namespace {

// A game-control manager that counts the times the game-controller window was asked for.
class CountingControl final : public IGameControlManager {
public:
    int numConnectedGameDevices() const override { return 1; }
    void saveUserDefaults() override {}
    void configureGameControllers(QWidget*) override { ++configured; }
    int configured = 0;
};

} // namespace

TEST(AppleIIScreenViewGameControls, ThePauseButtonTogglesTheFreezeOnEachPressAlsoWhileFrozen)
{
    DocumentTestKit kit;
    GameWindow window(kit, kIIPlus);
    AppleIIScreenView& view = *window.view;
    view.onPauseResume(Sender(0, 1.0));
    EXPECT_TRUE(window.computer().IsFrozen());
    EXPECT_TRUE(view.isPauseIndicatorShown());
    // The release does nothing; the next press resumes.
    view.onPauseResume(Sender(0, 0.0));
    EXPECT_TRUE(window.computer().IsFrozen());
    view.onPauseResume(Sender(0, 0.5));
    EXPECT_FALSE(window.computer().IsFrozen());
    EXPECT_FALSE(view.isPauseIndicatorShown());
}

TEST(AppleIIScreenViewGameControls, ThePauseButtonOfAPadReachesTheActiveWindowsMachine)
{
    GamePadRig rig;
    DocumentTestKit kit;
    QNBAppDelegate::qnbAppDelegate()->setGameControlManager(std::make_unique<RigControl>(*rig.manager));
    GameWindow window(kit, kIIPlus);
    GamePadActionTargets::SetActive(window.view);
    auto pad = rig.Connect();
    TestApplication::ProcessEventsUntil([&] { return rig.manager->numConnectedGameDevices() == 1; });
    // A new pad's fourth button is pause and resume.
    rig.Send(pad, GamePadRig::kButton1 + 3, 1);
    rig.Send(pad, GamePadRig::kButton1 + 3, 0);
    EXPECT_TRUE(window.computer().IsFrozen());
    rig.Send(pad, GamePadRig::kButton1 + 3, 1);
    EXPECT_FALSE(window.computer().IsFrozen());
    GamePadActionTargets::Resign(window.view);
}

TEST(AppleIIScreenViewGameControls, PauseAndConfigureOpensTheControllerWindowOnAPress)
{
    DocumentTestKit kit;
    auto control = std::make_unique<CountingControl>();
    CountingControl& counting = *control;
    QNBAppDelegate::qnbAppDelegate()->setGameControlManager(std::move(control));
    GameWindow window(kit, kIIPlus);
    window.view->onPauseAndConfigure(Sender(0, 1.0));
    EXPECT_EQ(counting.configured, 1);
    window.view->onPauseAndConfigure(Sender(0, 0.0));
    EXPECT_EQ(counting.configured, 1);
}
