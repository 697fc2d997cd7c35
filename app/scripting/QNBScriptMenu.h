#pragma once

#include <string>
#include <vector>

class QMenu;
class QMenuBar;

// The Scripts menu of a machine window: the programs in the user's scripts folder
// ($XDG_DATA_HOME/Quenby/Scripts), read anew whenever the menu opens; choosing one starts
// it on its own, in that folder, and it scripts Quenby over the session bus
// (quenby-script). The menu goes before the bar's last menu (Help).
QMenu* InstallScriptMenu(QMenuBar& bar);

// The executable files of a folder, by name; none when the folder is missing.
std::vector<std::string> ScriptsInFolder(const std::string& folder);
