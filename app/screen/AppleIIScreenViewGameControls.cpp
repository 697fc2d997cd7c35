// The screen view's side of the game port: the paddles driven by the host mouse, the push
// buttons fed by the host's keys and mouse buttons, the arrow keys as a joystick, and the
// game pads' actions. A connected game pad takes the axes from the mouse and the arrows.
#include "app/screen/AppleIIScreenView.h"

#include <QCursor>
#include <QTimer>

#include "app/config/QNBGamePadActionSender.h"
#include "app/configuration/QNBConfiguration.h"
#include "app/document/QNBDocument.h"
#include "app/shell/IGameControlManager.h"
#include "app/shell/QNBAppDelegate.h"
#include "cards/AIIMouseFeed.h"
#include "core/AIIComputer.h"
#include "core/AIIGameInput.h"
#include "core/AIIKeyboardFeed.h"

namespace {

// How a mouse-driven axis follows the pointer (QNBConfiguration::GetAnalogGameControl).
enum AnalogKind { kNotByMouse = 0, kByX = 1, kByXReversed = 2, kByY = 3, kByYReversed = 4 };

// The arrow keys the poll reads, as bits of mHeldArrowKeys.
constexpr unsigned kHeldLeft = 1, kHeldRight = 2, kHeldUp = 4, kHeldDown = 8;

constexpr int kArrowPollMilliseconds = 50;

} // namespace

// ---- push buttons ----

void AppleIIScreenView::updateTriggerState(uint32_t modifierFlags)
{
    auto hold = [this](bool held, uint32_t source) {
        mPBTriggersState = held ? (mPBTriggersState | source) : (mPBTriggersState & ~source);
    };
    hold(modifierFlags & kControlKeyFlag, QNBConfiguration::kControlKey);
    hold(modifierFlags & kOptionKeyFlag, QNBConfiguration::kOptionKey);
    hold(modifierFlags & kCommandKeyFlag, QNBConfiguration::kCommandKey);
}

void AppleIIScreenView::SetPBValues(bool pressed, int32_t sources)
{
    if (!machineTakesInput())
        return;
    AIIComputer* machine = computer();
    AIIGameInputFeed* game = machine->GetGameInputFeed();
    if (!game)
        return;
    const QNBConfiguration& configuration = *mDocument->configuration();
    AIIKeyboardFeed* keyboard = machine->GetKeyboardFeed();
    // While the shift-key modification is on, the shift key alone drives button 2.
    const int buttons = keyboard && keyboard->IsShiftKeyModEnabled() ? 2 : 3;
    for (int button = 0; button < buttons; ++button) {
        const int32_t wired = configuration.GetPBControl(button);
        if (!(sources & wired))
            continue;
        // Released only when no other source of the button is still held.
        if (pressed)
            game->SetButton(button, true);
        else if (!(int32_t(mPBTriggersState) & wired))
            game->SetButton(button, false);
    }
}

void AppleIIScreenView::mouseDown() { mouseButtonChanged(0, true); }

void AppleIIScreenView::mouseUp() { mouseButtonChanged(0, false); }

void AppleIIScreenView::rightMouseDown() { mouseButtonChanged(1, true); }

void AppleIIScreenView::rightMouseUp() { mouseButtonChanged(1, false); }

void AppleIIScreenView::mouseButtonChanged(int button, bool down)
{
    const uint32_t source = button == 0 ? QNBConfiguration::kLeftMouseButton : QNBConfiguration::kRightMouseButton;
    // Followed also while the machine takes no input, so that a button held across a
    // pause is released afterwards.
    mPBTriggersState = down ? (mPBTriggersState | source) : (mPBTriggersState & ~source);
    if (!machineTakesInput())
        return;
    if (IsMouseSwitchedOn()) {
        if (AIIMouseFeed* mouse = computer()->GetMouseFeed())
            mouse->SetButton(button, down);
    } else {
        SetPBValues(down, int32_t(source));
    }
}

// ---- paddles by mouse ----

void AppleIIScreenView::setGameIOByMouseEnable(bool on)
{
    if (on == mGameIOByMouseEnabled)
        return;
    mGameIOByMouseEnabled = on;
    if (!on || !mDocument || !mDocument->configuration())
        return;
    const QPointF p = pointerInBounds();
    placeGameAperture(p);
    if (!mustUseGamePad())
        setAnalogGameValues(p);
}

QSizeF AppleIIScreenView::gameApertureSize() const
{
    const double k = 1.0 - double(mDocument->configuration()->GetGameMouseAcceleration()) / 100.0;
    return QSizeF(mBoundsSize.width() * k, mBoundsSize.height() * k);
}

void AppleIIScreenView::placeGameAperture(QPointF p)
{
    const QSizeF size = gameApertureSize();
    QRectF aperture(p - QPointF(size.width() / 2, size.height() / 2), size);
    // Pushed inside the bounds, which start at the origin.
    if (aperture.x() < 0)
        aperture.moveLeft(0);
    else if (aperture.right() > mBoundsSize.width())
        aperture.moveLeft(mBoundsSize.width() - aperture.width());
    if (aperture.y() < 0)
        aperture.moveTop(0);
    else if (aperture.bottom() > mBoundsSize.height())
        aperture.moveTop(mBoundsSize.height() - aperture.height());
    mGameAperture = aperture;
}

void AppleIIScreenView::pointerMovedForGameIO(QPointF p)
{
    if (!mGameIOByMouseEnabled || mustUseGamePad())
        return;
    // The aperture restored with the machine state is empty, and one made before the
    // acceleration or the view's bounds changed has a size they no longer give: the pointer
    // gets a new one, as switching the paddles on gives it, instead of moving nothing (an
    // empty aperture gives no number) or keeping the old speed.
    if (mDocument && mDocument->configuration()) {
        const QSizeF size = gameApertureSize();
        if (mGameAperture.width() != size.width() || mGameAperture.height() != size.height())
            placeGameAperture(p);
    }
    setAnalogGameValues(p);
}

void AppleIIScreenView::setAnalogGameValues(QPointF p)
{
    if (!machineTakesInput())
        return;
    QRectF& a = mGameAperture;
    // The aperture follows the pointer, which then lies inside it.
    if (a.x() > p.x())
        a.moveLeft(p.x());
    else if (p.x() > a.x() + a.width())
        a.moveLeft(p.x() - a.width());
    if (a.y() > p.y())
        a.moveTop(p.y());
    else if (p.y() > a.y() + a.height())
        a.moveTop(p.y() - a.height());
    AIIGameInputFeed* game = computer()->GetGameInputFeed();
    if (!game)
        return;
    const QNBConfiguration& configuration = *mDocument->configuration();
    for (int axis = 0; axis < 4; ++axis) {
        double value;
        switch (configuration.GetAnalogGameControl(axis)) {
        case kByX: value = (p.x() - a.x()) / a.width(); break;
        case kByXReversed: value = (a.x() + a.width() - p.x()) / a.width(); break;
        case kByY: value = (p.y() - a.y()) / a.height(); break;
        case kByYReversed: value = (a.y() + a.height() - p.y()) / a.height(); break;
        default: continue;
        }
        // An empty aperture gives no number, which fails this test: the axis stays.
        const float single = float(value);
        if (single >= 0)
            game->SetAxis(axis, single);
    }
}

// ---- who drives the axes ----

bool AppleIIScreenView::mustUseGamePad() const
{
    const QNBAppDelegate* delegate = QNBAppDelegate::qnbAppDelegate();
    const IGameControlManager* manager = delegate ? delegate->gameControlManager() : nullptr;
    return manager && manager->numConnectedGameDevices() > 0;
}

bool AppleIIScreenView::useArrowKeysForGameControl() const
{
    return mDocument && mDocument->configuration() && mDocument->configuration()->GetUseArrowKeysForGameControl() &&
           !mustUseGamePad();
}

// ---- the arrow keys as the joystick ----

double AppleIIScreenView::upArrowValue() const
{
    const bool inverted = mDocument && mDocument->configuration() && mDocument->configuration()->GetInvertVerticalArrows();
    return inverted ? 1.0 : 0.0;
}

double AppleIIScreenView::downArrowValue() const { return 1.0 - upArrowValue(); }

void AppleIIScreenView::handleArrowKeyDownForGameControl(char16_t character)
{
    AIIComputer* machine = computer();
    AIIGameInputFeed* game = machine ? machine->GetGameInputFeed() : nullptr;
    if (!game)
        return;
    switch (character) {
    case kUpArrowCharacter:
        mUpArrowDown = true;
        game->SetAxis(1, mDownArrowDown ? 0.5 : upArrowValue());
        break;
    case kDownArrowCharacter:
        mDownArrowDown = true;
        game->SetAxis(1, mUpArrowDown ? 0.5 : downArrowValue());
        break;
    case kLeftArrowCharacter:
        mLeftArrowDown = true;
        game->SetAxis(0, mRightArrowDown ? 0.5 : 0.0);
        break;
    case kRightArrowCharacter:
        mRightArrowDown = true;
        game->SetAxis(0, mLeftArrowDown ? 0.5 : 1.0);
        break;
    default: break;
    }
}

void AppleIIScreenView::handleArrowKeyUpForGameControl(char16_t character)
{
    AIIComputer* machine = computer();
    AIIGameInputFeed* game = machine ? machine->GetGameInputFeed() : nullptr;
    if (!game)
        return;
    switch (character) {
    case kUpArrowCharacter:
        mUpArrowDown = false;
        game->SetAxis(1, mDownArrowDown ? downArrowValue() : 0.5);
        break;
    case kDownArrowCharacter:
        mDownArrowDown = false;
        game->SetAxis(1, mUpArrowDown ? upArrowValue() : 0.5);
        break;
    case kLeftArrowCharacter:
        mLeftArrowDown = false;
        game->SetAxis(0, mRightArrowDown ? 1.0 : 0.5);
        break;
    case kRightArrowCharacter:
        mRightArrowDown = false;
        game->SetAxis(0, mLeftArrowDown ? 0.0 : 0.5);
        break;
    default: break;
    }
}

void AppleIIScreenView::onArrowsAsJoystickTimer()
{
    if (!useArrowKeysForGameControl())
        return;
    AIIComputer* machine = computer();
    AIIGameInputFeed* game = machine ? machine->GetGameInputFeed() : nullptr;
    if (!game)
        return;
    const unsigned held = mHeldArrowKeys;
    mLeftArrowDown = (held & kHeldLeft) && !(held & kHeldRight);
    mRightArrowDown = (held & kHeldRight) && !(held & kHeldLeft);
    mDownArrowDown = (held & kHeldDown) && !(held & kHeldUp);
    mUpArrowDown = (held & kHeldUp) && !(held & kHeldDown);
    game->SetAxis(0, mLeftArrowDown ? 0.0 : mRightArrowDown ? 1.0 : 0.5);
    game->SetAxis(1, mUpArrowDown ? upArrowValue() : mDownArrowDown ? downArrowValue() : 0.5);
}

bool AppleIIScreenView::arrowsAsJoystickTimerRunning() const
{
    return mArrowsAsJoystickTimer && mArrowsAsJoystickTimer->isActive();
}

void AppleIIScreenView::noteArrowKey(int qtKey, bool pressed)
{
    unsigned bit = 0;
    switch (qtKey) {
    case Qt::Key_Left: bit = kHeldLeft; break;
    case Qt::Key_Right: bit = kHeldRight; break;
    case Qt::Key_Up: bit = kHeldUp; break;
    case Qt::Key_Down: bit = kHeldDown; break;
    default: return;
    }
    mHeldArrowKeys = pressed ? (mHeldArrowKeys | bit) : (mHeldArrowKeys & ~bit);
}

void AppleIIScreenView::onMachineCreated()
{
    if (!mArrowsAsJoystickTimer) {
        mArrowsAsJoystickTimer = new QTimer(this);
        connect(mArrowsAsJoystickTimer, &QTimer::timeout, this, [this] { onArrowsAsJoystickTimer(); });
    }
    mArrowsAsJoystickTimer->start(kArrowPollMilliseconds);
}

void AppleIIScreenView::onMachineAboutToBeDestroyed()
{
    if (mArrowsAsJoystickTimer)
        mArrowsAsJoystickTimer->stop();
}

// ---- game pads ----

void AppleIIScreenView::newGamePadButtonValue(const QNBGamePadActionSender& sender)
{
    AIIComputer* machine = computer();
    if (!machine || !mustUseGamePad())
        return;
    AIIGameInputFeed* game = machine->GetGameInputFeed();
    if (!game)
        return;
    const int64_t button = sender.elementNo();
    const bool pressed = sender.value() != 0.0;
    if (button == 0 || button == 1) {
        game->SetButton(int(button), pressed);
    } else if (button == 2) {
        // The shift-key modification owns button 2 while it is on.
        AIIKeyboardFeed* keyboard = machine->GetKeyboardFeed();
        if (!keyboard || !keyboard->IsShiftKeyModEnabled())
            game->SetButton(2, pressed);
    }
}

void AppleIIScreenView::newGamePadAnalogValue(const QNBGamePadActionSender& sender)
{
    AIIComputer* machine = computer();
    if (!machine || !mustUseGamePad())
        return;
    AIIGameInputFeed* game = machine->GetGameInputFeed();
    const int64_t axis = sender.elementNo();
    if (game && axis >= 0 && axis <= 3)
        game->SetAxis(int(axis), sender.value());
}

// The pause buttons are the document's: they act also while the machine is frozen (that
// is how it resumes), unlike the paddles and push buttons.
void AppleIIScreenView::onPauseResume(const QNBGamePadActionSender& sender)
{
    if (mDocument)
        mDocument->onPauseResume(sender.value());
}

void AppleIIScreenView::onPauseAndConfigure(const QNBGamePadActionSender& sender)
{
    if (mDocument)
        mDocument->onPauseAndConfigure(sender.value());
}
