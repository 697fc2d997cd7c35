#pragma once

class QNBGamePadActionSender;

// The receiver of game-pad actions: the active machine window, whose screen view takes
// the paddle and push-button actions and whose document takes the two pause actions.
// Each reads the sender's element number and value while it is called, on the main thread.
class IGamePadActionTarget {
public:
    virtual ~IGamePadActionTarget() = default;
    virtual void newGamePadAnalogValue(const QNBGamePadActionSender& sender) = 0;
    virtual void newGamePadButtonValue(const QNBGamePadActionSender& sender) = 0;
    virtual void onPauseResume(const QNBGamePadActionSender& sender) = 0;
    virtual void onPauseAndConfigure(const QNBGamePadActionSender& sender) = 0;
};

// The one place game-pad actions go: the target of the machine window that is active, or
// none, and then they are dropped. A machine window sets itself when it becomes active and
// resigns when it stops being active or closes. Main thread only.
class GamePadActionTargets {
public:
    static IGamePadActionTarget* Active();
    static void SetActive(IGamePadActionTarget* target);
    // Clears the active target only when it is this one: a window that closes after
    // another has become active leaves that one in place.
    static void Resign(IGamePadActionTarget* target);
};
