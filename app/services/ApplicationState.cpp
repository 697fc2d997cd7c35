#include "app/services/ApplicationState.h"

namespace {

class PlainApplicationState : public IApplicationState {
public:
    bool inModalPanel() const override { return mInModalPanel; }
    void setInModalPanel(bool inModalPanel) override { mInModalPanel = inModalPanel; }

private:
    bool mInModalPanel = false;
};

IApplicationState* gInstalled = nullptr;

} // namespace

IApplicationState& ApplicationState::Current()
{
    if (gInstalled)
        return *gInstalled;
    static PlainApplicationState state;
    return state;
}

void ApplicationState::Install(IApplicationState* state) { gInstalled = state; }
