#pragma once

#include <string>

// A path as the user means it: a leading "~" (the home folder) or "~name" (that user's
// home folder, when there is such a user) expanded, empty and "." components dropped,
// "name/.." pairs removed and a trailing "/" cut. The result is lexical: symbolic links
// are not followed, so a ".." after a link names the link's parent. The empty path stays
// empty.
std::string StandardizedPath(const std::string& path);

// "~" and "~/..." with the user's own home folder put in; any other path as it is.
std::string PathWithHomeExpanded(const std::string& path);
