#pragma once

#include <optional>
#include <string>

// The folder the Apple II lists, sends from and receives into: "Quenby/Diskferry" in the
// user's documents folder, or the fallback folder when that cannot be had.
struct WorkingFolder {
    std::string path;    // full path
    std::string display; // as shown to the user and sent in directory listings
    // Set when "Quenby/Diskferry" could not be made in an existing documents folder (the
    // folder wanted): the user is told, with the key "CouldNotSetWorkingDirErr".
    bool couldNotCreate = false;
    std::string wanted;
};

// `documents` is the documents folder (XDG_DOCUMENTS_DIR, nothing when unknown), `home`
// the home folder (to show "~/Documents/..." when that is where it is), `fallback` the
// folder used otherwise ($XDG_DATA_HOME/Quenby/Diskferry), which is made when missing.
WorkingFolder EstablishWorkingDir(const std::optional<std::string>& documents, const std::string& home,
                                  const std::string& fallback);
