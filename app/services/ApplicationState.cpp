#include "app/services/ApplicationState.h"

namespace {

class PlainApplicationState : public IApplicationState {
public:
    bool inModalPanel() const override { return mInModalPanel; }
    void setInModalPanel(bool inModalPanel) override { mInModalPanel = inModalPanel; }

private:
    bool mInModalPanel = false;
};

IApplicationState* gInstalledState = nullptr;

} // namespace

IApplicationState& ApplicationState::Current()
{
    if (gInstalledState)
        return *gInstalledState;
    static PlainApplicationState state;
    return state;
}

void ApplicationState::Install(IApplicationState* state) { gInstalledState = state; }
