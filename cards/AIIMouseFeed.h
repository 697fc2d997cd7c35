#pragma once

// How the host moves the mouse card's mouse: the computer hands the card's feed to the
// host (AIIComputer::GetMouseFeed). Each call takes the machine lock.
class AIIMouseFeed {
public:
    virtual ~AIIMouseFeed() = default;

    // The host pointer's position (absolute mode).
    virtual void SetPosition(int x, int y) = 0;
    // Button 0, or 1 for any other number.
    virtual void SetButton(int button, bool down) = 0;
    // A movement of the captured mouse (relative mode).
    virtual void MoveBy(int dx, int dy) = 0;
};
