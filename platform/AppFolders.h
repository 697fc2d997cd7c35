#pragma once

#include <string>

// Where Quenby keeps its files. The user's own files follow the XDG base directories:
// $XDG_CONFIG_HOME/Quenby (default ~/.config/Quenby) holds the user defaults and the
// default configuration, $XDG_DATA_HOME/Quenby (default ~/.local/share/Quenby) the ROM
// images, custom character sets and scripts. A relative XDG variable is ignored (the
// default is used): a path relative to whatever folder Quenby started in would scatter
// the user's files.
//
// Resources (string table, sounds, character-set pictures, "International.plist",
// "Default.rom") come from one folder: $QUENBY_RESOURCES when set; else "share/quenby"
// beside the executable or up to three folders above it, which finds both a build tree's
// staged resources (<build>/share/quenby) and an installation under any prefix
// (<prefix>/bin and <prefix>/share/quenby); else the data folder configured at build time.
class AppFolders {
public:
    // UserHomeFolder().
    static std::string HomeFolder();
    static std::string ConfigFolder();
    static std::string DataFolder();
    static std::string ROMFolder();
    static std::string CharacterSetsFolder();
    static std::string ScriptsFolder();
    // "DefaultConfig.qnb" in the configuration folder.
    static std::string DefaultConfigPath();
    // The user defaults' property list in the configuration folder.
    static std::string UserDefaultsPath();

    // Makes the ROM folder with the folders above it when missing. A failure is not
    // reported: machines then simply find no ROM images there.
    static void SetupROMFolder();

    static std::string ResourceFolder();
    // The path of a named resource ("Default.rom"); it need not exist.
    static std::string ResourcePath(const std::string& name);
    // The resource folder as the rule finds it for an executable at that path.
    static std::string ResourceFolderFor(const std::string& executablePath);

    // The folder that stands for "beside the application": ROM images and a fallback
    // default configuration put there serve every user. In a build tree (a CMakeCache.txt
    // in the executable's folder or up to three folders above it) it is the executable's
    // own folder; an installed program keeps no user files beside itself in bin/, so
    // there it is the resource folder.
    static std::string ApplicationFolder();
    static std::string ApplicationFolderFor(const std::string& executablePath);
};

// The folder searched for ROM images when a machine names none.
std::string UserROMFolder();
// Quenby's own fallback ROM among the resources.
std::string DefaultROMPath();
