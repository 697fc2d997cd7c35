#pragma once

#include <string>
#include <vector>

// The ROM images a machine may start from, which the computer searches for the one that
// fits its model: the files beside the application (AppFolders::ApplicationFolder), then
// those in the user's ROM folder. The application and the headless runner both use it.
std::vector<std::string> CreateROMCandidateList();

// The folders CreateROMCandidateList searches, in order, standardised.
std::vector<std::string> ROMCandidateFolders();

// Appends the folder's ROM images in the order the folder lists them: regular files whose
// extension is "rom" in any mix of case. A symbolic link does not count even when it
// leads to a file, so a link cannot make a file elsewhere a candidate. A folder that
// cannot be listed adds nothing.
void AppendROMCandidateList(std::vector<std::string>& list, const std::string& folder);
