#include "platform/MissingROMText.h"

#include <filesystem>

#include "core/FindMatchingROMFile.h"
#include "platform/AppFolders.h"
#include "platform/LocalizedStrings.h"
#include "platform/StandardizedPath.h"
#include "platform/TextFormat.h"

namespace {

constexpr int kMissingROMModelCount = 3;

std::string MissingROMModelName(int model) { return LocalizedText(Format("CfgMachine%d", model)); }

// An image of the ROM folder by its name, any other by its path.
std::string MissingROMShownName(const std::filesystem::path& path)
{
    return StandardizedPath(path.parent_path().string()) == StandardizedPath(AppFolders::ROMFolder())
               ? path.filename().string()
               : path.string();
}

} // namespace

std::string MissingROMText(int model, const std::vector<std::string>& candidates)
{
    std::string text = Format(LocalizedFormat("NoROMImageErr"), MissingROMModelName(model),
                              LocalizedText(Format("ROMImageNeeded%d", model)), AppFolders::ROMFolder());
    for (const std::string& candidate : candidates) {
        int recognised = -1;
        for (int other = 0; other < kMissingROMModelCount && recognised < 0; ++other)
            if (!FindMatchingROMFile(other, {candidate}).empty())
                recognised = other;
        if (recognised == model)
            continue;
        const std::filesystem::path path(candidate);
        if (recognised >= 0) {
            text += "\n\n" + Format(LocalizedFormat("ROMImageOtherModel"), MissingROMShownName(path),
                                    MissingROMModelName(recognised));
            continue;
        }
        // Card firmware shares the folder; only an image of a motherboard ROM's size was
        // meant for a machine.
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        if (error)
            continue;
        if (size == ROMImageSize(1) || size == ROMImageSize(2))
            text += "\n\n" + Format(LocalizedFormat("ROMImageUnknownRevision"), MissingROMShownName(path),
                                    LocalizedText(Format("ROMImageOfSize%d", int(size))));
    }
    return text;
}
