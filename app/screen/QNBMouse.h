#pragma once

#include <memory>

#include "cards/IAIIMouse.h"

class AppleIIScreenView;
class ScreenViewLink;

// The host side of a mouse card: every call of the card goes to the machine window's
// screen view, while it exists. The card calls on the processor thread with the machine
// lock held (and SetRelativeMouseMode also on the main thread), so nothing here waits for
// the main thread. The document makes it with the machine and deletes it after the
// machine's threads have stopped.
class QNBMouse final : public IAIIMouse {
public:
    // The block this writes into the card's saved state.
    static constexpr int32_t kStateVersion = 1;

    explicit QNBMouse(AppleIIScreenView& view);

    void SwitchMouseOn(bool on) override;
    void SetMouseBounds(const int bounds[4]) override;
    // False once the view has gone.
    bool SetMousePosition(int x, int y) override;
    void SetRelativeMouseMode(bool relative) override;
    void Serialize(AIIStream& stream) override;
    // Throws KXException ("AIIStream", 4) for a block of another version.
    void Deserialize(AIIStream& stream) override;

private:
    std::shared_ptr<ScreenViewLink> mLink;
};
