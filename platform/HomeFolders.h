#pragma once

#include <string>

// The user's home and its XDG base folders, for every part of the system that keeps or
// moves the user's files. A relative HOME or XDG variable is ignored: a path relative to
// whatever folder the program started in would scatter the user's files there.

// $HOME when it is an absolute path, else the user's password entry (a service started
// without HOME), else "/".
std::string UserHomeFolder();

// $variable when it holds an absolute path, else the fallback under the home folder
// (XDGBaseFolder("XDG_DATA_HOME", ".local/share")).
std::string XDGBaseFolder(const char* variable, const char* fallback);
