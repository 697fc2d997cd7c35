#pragma once

#include <string>

// The words of a write-back of a disk's changes that the host refused with that errno:
// "The changes to “<file>” could not be saved (<the host's reason>)."; for a file the
// write left damaged (neither its old nor its new contents), "The file “<file>” is
// damaged: …". The alerts, the questions and the system log say it alike.
std::string WriteBackFailureText(const std::string& file, int hostError, bool damaged = false);
