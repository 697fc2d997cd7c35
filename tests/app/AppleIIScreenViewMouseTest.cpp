// The emulated mouse: the switching transitions between the processor thread and the main
// thread, the host pointer as the card's absolute position, relative movements, bounds and
// mode, the card placing the mouse, and QNBMouse's own block and its life after the view.
#include "app/screen/QNBMouse.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <QMouseEvent>
#include <QTest>

#include <thread>

#include "app/screen/AppleIIScreenView.h"
#include "cards/AIICardType.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "tests/app/DocumentTestKit.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeComputer;
using ScreenViewMouseCalls = std::vector<std::string>;

namespace {

ScreenViewMouseCalls MouseCalls(DocumentTestKit& kit)
{
    ScreenViewMouseCalls calls;
    for (const std::string& call : kit.log->Calls())
        if (call.rfind("Mouse", 0) == 0)
            calls.push_back(call);
    kit.log->Clear();
    return calls;
}

// A switched-on fake machine with a mouse card, its window at a screen-size factor.
struct MouseWindow {
    MouseWindow(DocumentTestKit& kit, int factor = 2)
    {
        document = kit.OpenFakeDocument();
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        document->SetScreenSize(factor);
        view = document->appleIIScreenView();
        const QSize size(286 * factor, 198 * factor);
        TestApplication::ProcessEventsUntil([&] { return view->size() == size; }, 2000);
        EXPECT_EQ(view->size(), size);
        DocumentTestKit::Fake(*document).hasMouseCard = true;
        mouse = std::make_unique<QNBMouse>(*view);
        kit.log->Clear();
    }
    void SwitchOn()
    {
        mouse->SwitchMouseOn(true);
        TestApplication::ProcessEventsUntil([&] { return view->IsMouseSwitchedOn(); }, 2000);
    }
    // A pointer movement to a point in bounds units.
    void MoveTo(QPointF point)
    {
        const QPointF local = view->mapFromGlobal(view->transformToDesktop(point));
        QMouseEvent move(QEvent::MouseMove, local, view->mapToGlobal(local), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(view, &move);
    }

    std::shared_ptr<QNBDocument> document;
    AppleIIScreenView* view = nullptr;
    std::unique_ptr<QNBMouse> mouse;
};

} // namespace

TEST(AppleIIScreenViewMouseThreads, SwitchingTransitionsAreFinishedOnceOnTheMainThread)
{
    DocumentTestKit kit;
    MouseWindow window(kit);
    AppleIIScreenView& view = *window.view;
    const int centre[4] = {0, 0, 1023, 1023};
    window.mouse->SetMouseBounds(centre);
    QCursor::setPos(view.transformToDesktop(QPointF(6 + 280, 6 + 192)).toPoint());
    QTest::qWait(50);
    kit.log->Clear();

    const struct {
        const char* what;
        std::vector<bool> calls; // on the processor thread, before the main thread runs
        int32_t before;          // status when they are made
        int32_t between;         // status after them
        int32_t after;           // after the main thread's turn
        ScreenViewMouseCalls fed;
    } cases[] = {
        {"on", {true}, 0, 1, 2, {"MousePosition 512 512"}},
        {"on while on", {true}, 2, 2, 2, {}},
        {"off", {false}, 2, 3, 0, {}},
        {"off while off", {false}, 0, 0, 0, {}},
        {"on and off again", {true, false}, 0, 3, 0, {}},
        {"on, off and on again", {true, false, true}, 0, 1, 2, {"MousePosition 512 512"}},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(view.mouseStatus(), c.before) << c.what;
        std::thread processor([&] {
            for (bool on : c.calls)
                window.mouse->SwitchMouseOn(on);
        });
        processor.join();
        EXPECT_EQ(view.mouseStatus(), c.between) << c.what;
        QApplication::processEvents();
        EXPECT_EQ(view.mouseStatus(), c.after) << c.what;
        EXPECT_EQ(MouseCalls(kit), c.fed) << c.what;
    }
}

TEST(AppleIIScreenViewMouse, ThePointerOverTheScreenAreaIsTheCardsPosition)
{
    DocumentTestKit kit;
    MouseWindow window(kit);
    AppleIIScreenView& view = *window.view;
    window.SwitchOn();
    const int bounds[4] = {0, 0, 1023, 1023};
    window.mouse->SetMouseBounds(bounds);
    EXPECT_EQ(view.mouseBounds(), QRectF(0, 0, 1023, 1023));
    kit.log->Clear();
    // Bounds units, y upwards; the screen area is (6, 6, 560, 384).
    const struct {
        QPointF point;
        const char* fed;
    } cases[] = {
        {{286, 198}, "MousePosition 512 512"},
        {{6, 390}, "MousePosition 0 0"},
        {{566, 6}, "MousePosition 1023 1023"},
        // In the border: beyond the bounds, for the card to clamp.
        {{0, 396}, "MousePosition -10 -15"},
    };
    for (const auto& c : cases) {
        window.MoveTo(c.point);
        EXPECT_EQ(MouseCalls(kit), ScreenViewMouseCalls{c.fed}) << c.point.x() << "," << c.point.y();
    }

    // Paused, or with the mouse off, the pointer feeds nothing.
    DocumentTestKit::Fake(*window.document).frozen = true;
    window.MoveTo({286, 198});
    DocumentTestKit::Fake(*window.document).frozen = false;
    window.mouse->SwitchMouseOn(false);
    QApplication::processEvents();
    window.MoveTo({286, 198});
    EXPECT_EQ(MouseCalls(kit), ScreenViewMouseCalls{});
}

TEST(AppleIIScreenViewMouse, RelativeModeMovesByTheHostsMovementInScreenUnits)
{
    DocumentTestKit kit;
    // Factor 4: the view is drawn at twice its bounds size.
    MouseWindow window(kit, 4);
    AppleIIScreenView& view = *window.view;
    window.SwitchOn();
    window.mouse->SetRelativeMouseMode(true);
    EXPECT_EQ(view.mouseBounds(), QRectF(0, 0, 560, 384));
    // Bounds the card sets in relative mode are ignored.
    const int bounds[4] = {0, 0, 1023, 1023};
    window.mouse->SetMouseBounds(bounds);
    EXPECT_EQ(view.mouseBounds(), QRectF(0, 0, 560, 384));

    window.MoveTo({200, 200});
    kit.log->Clear();
    window.MoveTo({205, 195}); // 10 pixels right and 10 down
    EXPECT_EQ(MouseCalls(kit), ScreenViewMouseCalls{"MouseMoveBy 5 5"});

    // Leaving the area 20 units inside the screen area brings the pointer back to the
    // centre, and the move that causes is not the card's. (Only where the window is active
    // and the application has the pointer: Qt's offscreen platform has no active window.)
    if (view.isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive) {
        window.MoveTo({10, 200});
        EXPECT_EQ(MouseCalls(kit), ScreenViewMouseCalls{"MouseMoveBy -195 -5"});
        window.MoveTo({286, 198});
        EXPECT_EQ(MouseCalls(kit), ScreenViewMouseCalls{});
    }
    ASSERT_TRUE(view.trackingRect());
    EXPECT_EQ(*view.trackingRect(), QRectF(26, 26, 520, 344));
}

TEST(AppleIIScreenViewMouse, TheCardPlacesTheHostPointerOnlyWhenItMay)
{
    DocumentTestKit kit;
    MouseWindow window(kit);
    AppleIIScreenView& view = *window.view;
    const int bounds[4] = {0, 0, 1023, 1023};
    window.mouse->SetMouseBounds(bounds);
    // Off: refused.
    EXPECT_FALSE(window.mouse->SetMousePosition(512, 512));
    window.SwitchOn();
    window.MoveTo({100, 100}); // the pointer is inside the view
    const bool active = QGuiApplication::applicationState() == Qt::ApplicationActive;
    EXPECT_EQ(window.mouse->SetMousePosition(512, 512), active);
    if (active) {
        QApplication::processEvents();
        const QPointF placed = view.desktopToBounds(QCursor::pos());
        EXPECT_NEAR(placed.x(), 6 + 280, 1);
        EXPECT_NEAR(placed.y(), 6 + 192, 1);
    }
    // Command held lets the user keep the pointer.
    QNBKeyEvent command;
    command.type = QNBKeyEvent::FlagsChanged;
    command.modifierFlags = kCommandKeyFlag;
    view.flagsChanged(command);
    EXPECT_FALSE(window.mouse->SetMousePosition(512, 512));
    command.modifierFlags = 0;
    view.flagsChanged(command);
    // Empty bounds place nothing rather than divide by zero.
    const int empty[4] = {100, 100, 100, 200};
    window.mouse->SetMouseBounds(empty);
    EXPECT_FALSE(window.mouse->SetMousePosition(100, 150));
}

TEST(QNBMouse, ItsBlockIsVersionOneAndItOutlivesTheView)
{
    DocumentTestKit kit;
    auto view = std::make_unique<AppleIIScreenView>();
    QNBMouse mouse(*view);
    AIIStream out;
    mouse.Serialize(out);
    const std::vector<uint8_t> block = out.GetContents();
    AIIStream one;
    one.WriteInt32(1);
    EXPECT_EQ(block, one.GetContents());
    AIIStream in(block.data(), int(block.size()));
    EXPECT_NO_THROW(mouse.Deserialize(in));
    AIIStream other;
    other.WriteInt32(2);
    const std::vector<uint8_t> otherBlock = other.GetContents();
    AIIStream otherIn(otherBlock.data(), int(otherBlock.size()));
    try {
        mouse.Deserialize(otherIn);
        ADD_FAILURE() << "a block of version 2 was taken";
    } catch (const KXException& error) {
        EXPECT_STREQ(error.GetContext(), "AIIStream");
        EXPECT_EQ(error.GetCode(), 4);
    }

    mouse.SwitchMouseOn(true);
    view.reset();
    QApplication::processEvents();
    const int bounds[4] = {0, 0, 10, 10};
    mouse.SetMouseBounds(bounds);
    mouse.SwitchMouseOn(false);
    EXPECT_FALSE(mouse.SetMousePosition(5, 5));
}

TEST(AppleIIScreenViewMouse, TheDocumentAttachesTheHostMouseToTheMouseCard)
{
    DocumentTestKit kit;
    QNBConfiguration configuration(2);
    configuration.SetSlotContents(4, AIICardMouse);
    DocumentTestKit::WriteConfigurationDocument(AppFolders::DefaultConfigPath(), configuration);
    UserDefaults::Standard().setInteger(kStartupActionKey, 3);
    std::shared_ptr<QNBDocument> document = kit.OpenFakeDocument();
    ASSERT_TRUE(document->computer());
    EXPECT_NE(DocumentTestKit::Fake(*document).mouse, nullptr);
}
