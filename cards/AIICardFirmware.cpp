/*
 * Finds the firmware image a card runs on. Load tries the folders in the order given, takes the
 * first file whose size suits the kind and otherwise returns what OwnImage supplies, so its caller
 * gets an image either way. Folders builds the usual search list from the environment, the
 * installed data folder and the extra folder, which a mutex guards so that setting it and building
 * a list may overlap.
 */
#include "cards/AIICardFirmware.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>

#include "core/KXLogFile.h"

#ifndef QUENBY_INSTALLED_DATA_DIR
#define QUENBY_INSTALLED_DATA_DIR "/usr/local/share/quenby"
#endif

namespace {

struct KindInfo {
    const char* fileName;
    size_t size;
};

// Indexed directly by Kind, so the entries must stay in the order of the enum.
constexpr std::array<KindInfo, 6> kKinds{{
    {"diskii.rom", 256},
    {"clock.rom", 2048},
    {"80column.rom", 2048},
    {"ssc.rom", 2048},
    {"grappler.rom", 4352},
    {"thunderclock.rom", 2304},
}};

constexpr size_t kThunderclockDumpSize = 2048;

std::mutex gExtraFolderMutex;
std::string gExtraFolder;

// The whole file when it is a regular file of at most limit bytes; empty otherwise.
bool ReadSmallFile(const std::string& path, size_t limit, std::vector<uint8_t>& out)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    // An oversized file is never read. One byte over the limit is enough for Load to see a misfit:
    // with limit 256 it gets 257 zero bytes.
    if (static_cast<size_t>(info.st_size) > limit) {
        out.assign(limit + 1, 0); // refused by size alone
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return !in.bad();
}

} // namespace

const char* AIICardFirmware::FileName(Kind kind)
{
    return kKinds[kind].fileName;
}

size_t AIICardFirmware::ImageSize(Kind kind)
{
    return kKinds[kind].size;
}

AIICardFirmware::Image AIICardFirmware::Load(Kind kind, const std::vector<std::string>& folders)
{
    const size_t size = ImageSize(kind);
    Image image;
    std::string refused;
    for (const std::string& folder : folders) {
        if (folder.empty())
            continue;
        const std::string path = folder + "/" + FileName(kind);
        std::vector<uint8_t> bytes;
        if (!ReadSmallFile(path, size, bytes))
            continue;
        if (bytes.size() == size) {
            image.bytes = std::move(bytes);
            image.found = true;
            return image;
        }
        // Dump byte 0 lands at 0 and again at 256, dump byte 2047 at 2303, the last byte of the
        // image.
        if (kind == kThunderclock && bytes.size() == kThunderclockDumpSize) {
            image.bytes.assign(size, 0);
            std::copy_n(bytes.begin(), 256, image.bytes.begin());
            std::copy(bytes.begin(), bytes.end(), image.bytes.begin() + 256);
            image.found = true;
            return image;
        }
        // The search goes on after a misfit, so a good file in a later folder still wins and
        // nothing is logged.
        if (refused.empty())
            refused = path;
    }
    if (!refused.empty())
        LogErrorMessage("Card firmware %s has the wrong size (%zu bytes expected); Quenby's own firmware runs instead",
                        refused.c_str(), size);
    image.bytes = OwnImage(kind);
    return image;
}

std::vector<std::string> AIICardFirmware::Folders()
{
    std::vector<std::string> folders;
    // A relative XDG_DATA_HOME is ignored and HOME used instead.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/')
        folders.push_back(std::string(data) + "/Quenby/ROM");
    else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
        folders.push_back(std::string(home) + "/.local/share/Quenby/ROM");
    folders.push_back(QUENBY_INSTALLED_DATA_DIR "/ROM");
    std::lock_guard<std::mutex> guard(gExtraFolderMutex);
    if (!gExtraFolder.empty())
        folders.push_back(gExtraFolder);
    return folders;
}

void AIICardFirmware::SetExtraFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> guard(gExtraFolderMutex);
    gExtraFolder = folder;
}
