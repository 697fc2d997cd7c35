#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Firmware of real cards is other makers' data that is not shipped: the user puts the
// images, under fixed names, into a ROM folder. The folders searched, in order:
// $XDG_DATA_HOME/Quenby/ROM (default ~/.local/share/Quenby/ROM), the installed data
// folder's ROM folder, then the folder set with SetExtraFolder (the headless runner's
// --firmware). Without an image a card runs on Quenby's own firmware (cards/rom/).
class AIICardFirmware {
public:
    enum Kind { kDiskII, kClock, k80Column, kSuperSerial, kGrappler, kThunderclock };

    struct Image {
        std::vector<uint8_t> bytes; // always the card's size
        bool found = false;         // false: Quenby's own firmware
    };

    static const char* FileName(Kind kind);
    // The size the card takes: 256, 2048, 2048, 2048, 4352, 2304.
    static size_t ImageSize(Kind kind);

    // Looks the kind's file up in the folders. A file of the card's size is taken as it is;
    // the Thunderclock also takes a 2048-byte dump (its slot page mirrors the ROM's first
    // page, so the image is the dump's first 256 bytes followed by all 2048). Any other
    // size is refused with one error log line naming the file. Missing or refused: our own
    // firmware.
    static Image Load(Kind kind, const std::vector<std::string>& folders);
    static Image Load(Kind kind) { return Load(kind, Folders()); }

    // Quenby's own firmware for the kind, at the card's size.
    static std::vector<uint8_t> OwnImage(Kind kind);

    static std::vector<std::string> Folders();
    static void SetExtraFolder(const std::string& folder);
};
