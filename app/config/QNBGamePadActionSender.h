#pragma once

#include <cstdint>

// What a game-pad action is about. The game-control manager owns one and rewrites it
// before every action, so a receiver reads it while handling the action and keeps no
// reference to it.
class QNBGamePadActionSender {
public:
    // Paddle 0-3 or push button 0-2; 0 for the pause actions.
    int64_t elementNo() const { return mElementNo; }
    void setElementNo(int64_t value) { mElementNo = value; }
    // The controller's value, 0.0-1.0, as Joyvane reported it.
    double value() const { return mValue; }
    void setValue(double value) { mValue = value; }

private:
    int64_t mElementNo = 0;
    double mValue = 0.0;
};
