#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Firmware of real cards is other makers' data that is not shipped: the user puts the
// images, under fixed names, into a ROM folder. The folders searched, in order:
// $XDG_DATA_HOME/Quenby/ROM (default ~/.local/share/Quenby/ROM), the installed data
// folder's ROM folder, then the folder set with SetExtraFolder (the headless runner's
// --firmware).
class AIICardFirmware {
public:
    enum Kind { kDiskII, kClock, k80Column, kSuperSerial, kGrappler, kThunderclock };

    struct Image {
        std::vector<uint8_t> bytes; // always the card's size
        bool found = false;         // false: all zeros (the card's fallback is its own)
    };

    static const char* FileName(Kind kind);
    // The size the card takes: 256, 2048, 2048, 2048, 4352, 2304.
    static size_t ImageSize(Kind kind);

    // Looks the kind's file up in the folders. A file of the card's size is taken as it is;
    // the Thunderclock also takes a 2048-byte dump (its slot page mirrors the ROM's first
    // page, so the image is the dump's first 256 bytes followed by all 2048). Any other
    // size is refused. Missing or refused: zeros and one error log line naming the file,
    // unless quietWhenMissing (the Disk II has firmware of its own).
    static Image Load(Kind kind, const std::vector<std::string>& folders,
                      bool quietWhenMissing = false);
    static Image Load(Kind kind, bool quietWhenMissing = false)
    {
        return Load(kind, Folders(), quietWhenMissing);
    }

    static std::vector<std::string> Folders();
    static void SetExtraFolder(const std::string& folder);
};
