#pragma once

#include <string>

// The one system-log line of a write-back of a disk's changes that could not be made,
// whatever the disk and whatever stopped it: its words (which file, what failed, why),
// as the user is told them (WriteBackText.h). A write-back that fails on a timer tick may
// tell no one else; the line is what a user or a supporter finds afterwards.
void LogFailedWriteBack(const std::string& text);

// The same for a write the host refused with that errno, from a part that has no texts of
// the user's language (a hard-disk image, which the desktop tools read too): "The changes
// to “<file>” could not be saved (<the host's reason>)."
void LogRefusedWriteBack(const std::string& file, int hostError);
