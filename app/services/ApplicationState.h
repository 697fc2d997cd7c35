#pragma once

// The application object's state that windows outside the shell read and set. The shell's
// application object holds the real flag (it disables Quit while a modal panel runs) and
// installs itself here; until it does, a plain flag serves. Main thread only.
class IApplicationState {
public:
    virtual ~IApplicationState() = default;
    virtual bool inModalPanel() const = 0;
    virtual void setInModalPanel(bool inModalPanel) = 0;
};

class ApplicationState {
public:
    static IApplicationState& Current();
    // nullptr goes back to the plain flag.
    static void Install(IApplicationState* state);
};

// Sets inModalPanel for as long as it lives (the panel's modal run), then puts back what it
// found, so an error thrown out of the panel cannot leave Quit disabled.
class ModalPanelScope {
public:
    ModalPanelScope() : mState(ApplicationState::Current()), mWas(mState.inModalPanel()) { mState.setInModalPanel(true); }
    ~ModalPanelScope() { mState.setInModalPanel(mWas); }
    ModalPanelScope(const ModalPanelScope&) = delete;
    ModalPanelScope& operator=(const ModalPanelScope&) = delete;

private:
    IApplicationState& mState;
    bool mWas;
};
