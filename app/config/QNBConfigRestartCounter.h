#pragma once

#include <string>

// The configuration sheet's count of pending edits that only a rebuilt machine can carry
// out, and what the sheet shows for it: the restart warning and the OK button's title.
// Editors report such edits in one of two ways: counted once and never taken back, or by
// the choice rule (ChoiceRuleStep).
class QNBConfigRestartCounter {
public:
    void increment() { ++mCount; }
    // Never below 0.
    void decrement()
    {
        if (mCount > 0)
            --mCount;
    }
    // +1 or -1 as the step says.
    void apply(int step)
    {
        if (step > 0)
            increment();
        else if (step < 0)
            decrement();
    }
    int count() const { return mCount; }
    bool restartNeeded() const { return mCount > 0; }

    // Empty, or "RestartWarning"'s text while an edit is pending.
    std::string warningText() const;
    // "RestartButtonText" while an edit is pending, else "OKButtonText".
    std::string okButtonTitle() const;

    // The choice rule: the editor remembers the choice it showed last (at first the
    // configuration's value). Moving away from the configured value counts one edit,
    // coming back to it takes one back, and a move between two other values or onto the
    // same choice changes nothing. For a check box: away counts, back takes back.
    template <typename T>
    static int ChoiceRuleStep(const T& lastShown, const T& chosen, const T& configured)
    {
        if (chosen == lastShown)
            return 0;
        if (lastShown == configured)
            return +1;
        if (chosen == configured)
            return -1;
        return 0;
    }

private:
    int mCount = 0;
};
