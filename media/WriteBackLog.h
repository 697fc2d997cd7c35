#pragma once

#include <string>

class KXException;

// The one system-log line that every write-back of a disk's changes that could not be made
// leaves, whatever the image and whatever stopped it: "Error in <where>, <the error>". The
// write-back that fails on a timer tells no one else; the line is what a user or a
// supporter finds afterwards. hostError, when the host refused the write, is its errno:
// the line's text is then the error's own (the file) followed by the host's reason,
// "<path>: No space left on device", as the ProDOS folder volume's lines give them.
void LogFailedWriteBack(const std::string& where, const KXException& error, int hostError = 0);
