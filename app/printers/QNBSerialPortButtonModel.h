#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/printers/QNBSerialImplementer.h"

// What the status button of a slot's serial connection shows and does, apart from its
// widget: the seven lamps, the tool tip and the line menu. Main thread only. Holds one
// reference on its connection.
class QNBSerialPortButtonModel {
public:
    // The menu, in order.
    enum MenuItem { kTitleItem, kForceDSR, kForceCTS, kForceDCD, kSeparator, kUseAsyncSend };
    struct MenuState {
        bool enabled = false;
        bool checked = false;
    };
    // An option the menu changed, to be stored in the slot's device entry.
    using OptionChange = std::pair<std::string, bool>;
    // Seconds between refreshes, and the activity window: a byte lights its lamp for at
    // least one refresh.
    static constexpr double kUpdateInterval = 0.1;

    QNBSerialPortButtonModel(QNBSerialImplementer* connection, int slot);
    ~QNBSerialPortButtonModel();
    QNBSerialPortButtonModel(const QNBSerialPortButtonModel&) = delete;
    QNBSerialPortButtonModel& operator=(const QNBSerialPortButtonModel&) = delete;

    // The slot got a new connection (a reference is taken), or lost it (null).
    void SetConnection(QNBSerialImplementer* connection);
    QNBSerialImplementer* Connection() const { return mConnection; }
    int Slot() const { return mSlot; }

    // Reads the lines (activity within the window) and answers the lamps whose state
    // differs from what was drawn, which then count as drawn.
    std::vector<int> Refresh(double windowSeconds);
    const QNBSerialImplementer::LineStatus& Status() const { return mStatus; }

    std::string Tooltip() const;
    MenuState Validate(MenuItem item) const;
    // Flips the item's setting on the connection; nothing without one.
    std::optional<OptionChange> Toggle(MenuItem item);

private:
    QNBSerialImplementer* mConnection = nullptr; // one reference held
    const int mSlot;
    QNBSerialImplementer::LineStatus mStatus{};
    QNBSerialImplementer::LineStatus mPrevStatus{};
};
