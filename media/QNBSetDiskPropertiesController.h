#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class IMachineDocument;

// What the disk-properties panel sets on image files that no open machine uses: the DOS
// volume number of 16-sector images (the nibblizer writes it into every address field)
// and write protection (the immutable substitute). The panel itself belongs to the
// application; this is its logic, from the mounted disks to the confirmed settings.
class QNBSetDiskPropertiesController {
public:
    enum class CheckState { kOff, kOn, kMixed };

    // The panel's accessory controls for a selection.
    struct AccessoryState {
        bool writeProtectedEnabled = false;
        CheckState writeProtected = CheckState::kOff;
        // The mixed state is offered only while the selection is mixed.
        bool mixedAllowed = false;
        bool volumeEnabled = false;
        std::string volumeText;
        bool warningShown = false;
    };

    // A change the host refused: which file, what was asked, and why (an errno).
    struct Refusal {
        enum class Change { kVolumeNumber, kWriteProtect, kWriteEnable };
        std::string path;
        Change change;
        int volume = -1; // the number asked for, with kVolumeNumber
        int error = 0;
    };

    explicit QNBSetDiskPropertiesController(std::set<std::string> mountedVolumePaths)
        : mMountedVolumePaths(std::move(mountedVolumePaths))
    {
    }

    // The canonical paths of every disk the open machines hold (file URLs and plain paths).
    static std::set<std::string> allMountedVolumePaths(const std::vector<std::shared_ptr<IMachineDocument>>& documents);
    // The file path of a file URL or a plain path; none for other URLs.
    static std::optional<std::string> FilePathOfURL(const std::string& url);

    // Only files that no machine holds can be chosen.
    bool shouldEnableURL(const std::string& url) const;
    AccessoryState enableDisable(const std::vector<std::string>& selectedPaths) const;
    // The warning for volumes 0 and 255, which DOS treats apart.
    static bool showHideWarning(const std::string& fieldText);
    // The volume field after a keystroke: digits only, at most 255. `insertionPoint` is the
    // field editor's insertion point (none when a range is selected).
    static std::string controlTextDidChange(const std::string& text, std::optional<size_t> insertionPoint,
                                            bool& changed);
    // The confirmed panel: the volume (empty field: none) and, unless mixed, the protection.
    // Every file gets every change the host lets through; the others come back, in the
    // order they were tried.
    std::vector<Refusal> Apply(const std::vector<std::string>& paths, const std::string& volumeField,
                               CheckState writeProtected) const;

private:
    std::set<std::string> mMountedVolumePaths;
};
