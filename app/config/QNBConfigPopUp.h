#pragma once

#include <functional>
#include <optional>
#include <string>

class QComboBox;

// The editors' pop-ups: entries by index with separators among them, and entries that
// cannot be chosen shown disabled rather than left out, so that indexes stay the same
// whatever is offered.

// Fills the pop-up with `count` entries: a separator where the function gives none,
// else an entry of that title.
void QNBConfigFillPopUp(QComboBox* popUp, int count, const std::function<std::optional<std::string>(int)>& title);
void QNBConfigEnablePopUpEntry(QComboBox* popUp, int index, bool enabled);
