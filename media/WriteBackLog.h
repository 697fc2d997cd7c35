#pragma once

#include <string>

class KXException;

// The one system-log line that every write-back of a disk's changes that could not be made
// leaves, whatever the image and whatever stopped it: "Error in <where>, <the error>". The
// write-back that fails on a timer tells no one else; the line is what a user or a
// supporter finds afterwards.
void LogFailedWriteBack(const std::string& where, const KXException& error);
