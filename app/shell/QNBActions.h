#pragma once

#include <QString>

#include <optional>
#include <string>

// A command of a menu item or toolbar item, by its action name ("OnReset"), as the
// command's target sees it: the sender's tag and represented object (a character-set
// item's language number and custom name), the slider's value, and what validation
// decides about the item's enabling, check mark and title.
struct QNBActionItem {
    std::string action;
    int tag = 0;
    QString representedObject;
    double value = 0.0;

    // Set by validation. An item starts disabled; state and title stay as they are unless
    // the validation sets them.
    bool enabled = false;
    std::optional<bool> state;
    std::optional<QString> title;
};

// Who carries out and validates commands by name: a machine document for its window's
// commands, the application delegate for the application's. Main thread only.
class IActionTarget {
public:
    virtual ~IActionTarget() = default;
    // True when this target carries out the action.
    virtual bool respondsToAction(const std::string& action) const = 0;
    // Carries out an action this target responds to.
    virtual void performAction(const QNBActionItem& sender) = 0;
    // Sets the item's enabling (and state, title) for an action this target responds to;
    // returns the enabling.
    virtual bool validateAction(QNBActionItem& item) = 0;
};
