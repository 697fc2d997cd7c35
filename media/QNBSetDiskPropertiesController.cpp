/*
 * Backs a panel that shows and changes the DOS volume number and write protection of selected disk
 * image files. The mounted disks' URLs are reduced to canonical paths, and a file whose own
 * canonical path is in mMountedVolumePaths is neither offered nor changed. The selection is read
 * into a control state, the volume field is corrected as the user types, and Apply then writes
 * what differs from the files. Blank volume text and a mixed check box both mean "leave as it is",
 * so a varied selection can pass through without being levelled.
 */
#include "media/QNBSetDiskPropertiesController.h"

#include "media/QNBNibbleDiskette.h"
#include "platform/HostServices.h"
#include "platform/PlatformFiles.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <strings.h>

namespace {

// Links and ".." are resolved, so two spellings of one file compare equal. realpath fails for a
// path that does not exist; that path is then compared as spelled.
std::string CanonicalOrAsGiven(const std::string& path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = char(std::tolower(uint8_t(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A "%" without two hex digits after it stays as it is. Decoded bytes are not scanned again:
// "%2541" gives "%41", not "A".
std::string PercentDecoded(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 && HexDigitValue(text[i + 2]) >= 0) {
            out.push_back(char(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string Trimmed(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") + 1 - first);
}

// The leading digits' value, limited to 0-255 as the field keeps it; -1 without digits.
int FieldValue(const std::string& text)
{
    std::string trimmed = Trimmed(text);
    if (trimmed.empty() || !std::isdigit(uint8_t(trimmed[0])))
        return -1;
    long value = 0;
    for (char c : trimmed) {
        if (!std::isdigit(uint8_t(c)))
            break;
        // The cap keeps a long run of digits from overflowing and is still far above 255, so the
        // final limit comes out the same.
        value = std::min<long>(value * 10 + (c - '0'), 100000);
    }
    return int(std::min<long>(value, 255));
}

}  // namespace

std::optional<std::string> QNBSetDiskPropertiesController::FilePathOfURL(const std::string& url)
{
    // RFC 3986 scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    size_t colon = url.find(':');
    bool hasScheme = colon != std::string::npos && colon > 0 && std::isalpha(uint8_t(url[0])) &&
                     std::all_of(url.begin(), url.begin() + long(colon), [](char c) {
                         return std::isalnum(uint8_t(c)) || c == '+' || c == '-' || c == '.';
                     });
    if (!hasScheme)
        return url.empty() ? std::nullopt : std::optional<std::string>(url);
    if (strncasecmp(url.c_str(), "file:", 5) != 0)
        return std::nullopt;
    std::string rest = url.substr(5);
    if (rest.rfind("//", 0) == 0) {
        size_t slash = rest.find('/', 2);
        std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0)
            return std::nullopt;
        rest = slash == std::string::npos ? "/" : rest.substr(slash);
    }
    return PercentDecoded(rest);
}

std::set<std::string> QNBSetDiskPropertiesController::allMountedVolumePaths(
    const std::vector<std::shared_ptr<IMachineDocument>>& documents)
{
    std::set<std::string> paths;
    for (const auto& document : documents) {
        if (!document)
            continue;
        for (const std::string& url : document->URLsOfMountedDisks())
            if (auto path = FilePathOfURL(url))
                paths.insert(CanonicalOrAsGiven(*path));
    }
    return paths;
}

// Both sides of the comparison must have gone through CanonicalOrAsGiven, or a mounted disk
// reached through a link would pass as free. A URL that gives no local path is refused too.
bool QNBSetDiskPropertiesController::shouldEnableURL(const std::string& url) const
{
    auto path = FilePathOfURL(url);
    return path && !mMountedVolumePaths.contains(CanonicalOrAsGiven(*path));
}

QNBSetDiskPropertiesController::AccessoryState QNBSetDiskPropertiesController::enableDisable(
    const std::vector<std::string>& selectedPaths) const
{
    AccessoryState state;
    state.writeProtectedEnabled = !selectedPaths.empty();
    if (!selectedPaths.empty()) {
        size_t writable = std::count_if(selectedPaths.begin(), selectedPaths.end(),
                                        [](const std::string& path) { return PlatformFiles::IsWritable(path); });
        if (writable == selectedPaths.size()) {
            state.writeProtected = CheckState::kOff;
        } else if (writable == 0) {
            state.writeProtected = CheckState::kOn;
        } else {
            state.writeProtected = CheckState::kMixed;
            state.mixedAllowed = true;
        }
        std::set<int32_t> volumes;
        for (const std::string& path : selectedPaths)
            volumes.insert(ReadDOSVolumeNumber(path));
        // A single file that reads as -1, no volume number, disables the field for the whole
        // selection. Files with differing numbers leave it enabled without setting a text.
        if (!volumes.contains(-1)) {
            state.volumeEnabled = true;
            if (volumes.size() == 1)
                state.volumeText = std::to_string(*volumes.begin());
        }
    }
    state.warningShown = showHideWarning(state.volumeText);
    return state;
}

// The value is judged after limiting, so "300" warns as 255 does; text without leading digits
// gives -1 and no warning.
bool QNBSetDiskPropertiesController::showHideWarning(const std::string& fieldText)
{
    if (Trimmed(fieldText).empty())
        return false;
    int value = FieldValue(fieldText);
    return value == 0 || value == 255;
}

// Returns the text the field should hold, with changed set when it differs from what was typed.
// With the insertion point at 2, "1234" loses its "2" and becomes "134"; "300" becomes "255" and
// "007" becomes "7".
std::string QNBSetDiskPropertiesController::controlTextDidChange(const std::string& text,
                                                                 std::optional<size_t> insertionPoint, bool& changed)
{
    std::string result = text;
    // A fourth character is never kept: the one just typed goes again.
    if (result.size() >= 4 && insertionPoint && *insertionPoint > 0 && *insertionPoint <= result.size())
        result.erase(*insertionPoint - 1, 1);
    result.erase(std::remove_if(result.begin(), result.end(), [](char c) { return !std::isdigit(uint8_t(c)); }),
                 result.end());
    if (!result.empty())
        result = std::to_string(FieldValue(result));
    changed = result != text;
    return result;
}

// The two changes are tried independently, so one path can add two refusals, and a refusal does
// not stop the paths after it.
std::vector<QNBSetDiskPropertiesController::Refusal> QNBSetDiskPropertiesController::Apply(
    const std::vector<std::string>& paths, const std::string& volumeField, CheckState writeProtected) const
{
    using Change = Refusal::Change;
    // Both calls leave errno as the system call that refused set it; a refusal without one
    // (none is expected) still counts, as an I/O error.
    const auto reason = [] { return errno ? errno : EIO; };
    std::vector<Refusal> refusals;
    int wanted = Trimmed(volumeField).empty() ? -1 : FieldValue(volumeField);
    for (const std::string& path : paths) {
        // A disk that a machine holds is never changed under it.
        if (!shouldEnableURL(path))
            continue;
        if (wanted >= 0 && wanted <= 255) {
            int32_t current = ReadDOSVolumeNumber(path);
            // Cleared after the read, so that an error left by it is not reported as the write's
            // reason.
            errno = 0;
            if (current != -1 && current != wanted && !WriteDOSVolumeNumber(path, uint32_t(wanted)))
                refusals.push_back({path, Change::kVolumeNumber, wanted, reason()});
        }
        if (writeProtected != CheckState::kMixed) {
            bool protect = writeProtected == CheckState::kOn;
            errno = 0;
            // The flag is touched only when the file's present state differs from the wanted one.
            if (!PlatformFiles::IsWritable(path) != protect && !PlatformFiles::SetImmutable(path, protect))
                refusals.push_back({path, protect ? Change::kWriteProtect : Change::kWriteEnable, -1, reason()});
        }
    }
    return refusals;
}
