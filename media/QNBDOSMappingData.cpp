/*
 * Maps the items of a host folder to DOS 3.3 file names, types, formats and starting addresses,
 * kept as a property list inside the folder. Loading reads that list, drops entries whose host
 * item is gone and adds entries for items not yet listed. A DOS name gets a plain host name when
 * that converts back to the same name, otherwise an escaped one starting with "%". The setters
 * change the entries in memory; flush writes them back by replacing the mapping file in one
 * rename.
 */
#include "media/QNBDOSMappingData.h"

#include "core/KXLogFile.h"
#include "platform/FileSystemCalls.h"
#include "platform/PlatformFiles.h"
#include "platform/StandardizedPath.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A mapping file is a few kilobytes; anything far beyond is not ours.
constexpr size_t kMaximumMappingFileSize = 16 * 1024 * 1024;

// Loading and flush share these keys; a changed key would lose that attribute in mapping files
// already written.
constexpr const char* kFilenameKey = "Filename";
constexpr const char* kValidKey = "Valid";
constexpr const char* kVerifiedKey = "Verified";
constexpr const char* kDOSFileTypeKey = "DOSFileType";
constexpr const char* kMacFormatKey = "MacFormat";
constexpr const char* kStartingAddressKey = "StartingAddress";

// HFS type by DOS type and host format; the creator is always 'Qnby'.
struct HFSTypeRow {
    char type;
    uint32_t hfsType;
};
// B with format 2 and T with format 1 have types of their own, chosen in HFSTypeFromDOSFileType
// before this table is searched.
constexpr HFSTypeRow kHFSTypes[] = {
    {'A', FourCharCode("DoSA")}, {'B', FourCharCode("DoSB")}, {'I', FourCharCode("DoSI")},
    {'R', FourCharCode("DoSR")}, {'S', FourCharCode("DoSS")}, {'T', FourCharCode("DoST")},
    {'X', FourCharCode("DoSX")},
};

// lstat does not follow links, so a symbolic link to a file is not a regular file here and is
// never mapped as one.
bool IsRegularFile(const std::string& path)
{
    struct stat info;
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// stat follows links, so a link to a folder counts as a folder.
bool IsFolder(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int CompareWithoutCase(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()); }

// The plain host form: "/" cannot be in a host name, so it becomes "\", flagged by a
// leading "\".
std::string PlainHostName(const std::string& name)
{
    std::string host = name;
    bool replaced = false;
    for (char& c : host) {
        if (c == '/') {
            c = '\\';
            replaced = true;
        }
    }
    // "A/B" becomes "\A\B". The leading "\" tells mac2AppleIIFilename to turn every "\" back into
    // "/".
    return replaced ? "\\" + host : host;
}

// Decides by a round trip that must give the same name, apart from case. "A\B/C" fails, since it
// comes back as "A/B/C". So does a 30-character name with "/", because the flag makes its host
// form 31 long.
bool HasPlainHostForm(const std::string& dosName)
{
    auto back = QNBDOSMappingData::mac2AppleIIFilename(PlainHostName(dosName));
    return back && CompareWithoutCase(*back, dosName) == 0;
}

// Bytes outside printable ASCII, "%" and "/" become "%" and two hex digits: "1/2" turns into
// "%1%2F2".
std::string Escape(const std::string& dosName)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string host = "%";
    for (char c : dosName) {
        // Unsigned, so that bytes from 0x80 up neither compare nor shift as negative numbers.
        auto byte = uint8_t(c);
        if (byte >= 0x20 && byte < 0x7F && c != '%' && c != '/') {
            host.push_back(c);
        } else {
            host.push_back('%');
            host.push_back(kHex[byte >> 4]);
            host.push_back(kHex[byte & 15]);
        }
    }
    return host;
}

// Lower-case digits give -1, because Escape writes upper-case ones and Unescape accepts nothing
// else.
int UpperHexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The name an escaped host name stands for, only when the host name is exactly the
// escaped form of a name without a plain host form.
std::optional<std::string> Unescape(const std::string& host)
{
    if (host.size() < 2 || host[0] != '%')
        return std::nullopt;
    std::string name;
    for (size_t i = 1; i < host.size(); ++i) {
        if (host[i] != '%') {
            name.push_back(host[i]);
            continue;
        }
        // Both digits must be there: in "%A%2" the second "%" is at 2 and the size is 4, so the
        // name is refused.
        if (i + 2 >= host.size())
            return std::nullopt;
        int high = UpperHexDigitValue(host[i + 1]);
        int low = UpperHexDigitValue(host[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        name.push_back(char(high * 16 + low));
        i += 2;
    }
    // Escaping again rejects other spellings of a name: "%1%41" decodes to "1A", whose escaped
    // form is "%1A". Without this, two host files could stand for one DOS name.
    if (name.empty() || name.size() > 30 || HasPlainHostForm(name) || Escape(name) != host)
        return std::nullopt;
    return name;
}

// A missing key or a value of another type gives nothing, which keeps "not set" apart from a
// stored false.
std::optional<bool> BoolValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN)
        return std::nullopt;
    uint8_t value = 0;
    plist_get_bool_val(node, &value);
    return value != 0;
}

std::optional<int64_t> IntegerValue(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_UINT)
        return std::nullopt;
    uint64_t value = 0;
    plist_get_uint_val(node, &value);
    // Negative numbers arrive as their two's complement; none of ours is negative.
    if (value > uint64_t(INT32_MAX))
        return std::nullopt;
    return int64_t(value);
}

std::optional<std::vector<char>> ReadSmallFile(const std::string& path)
{
    // A FIFO or a device in the mapping file's place would wait or never end.
    bool longer = false;
    const std::optional<std::vector<uint8_t>> bytes = PlatformFiles::ReadFile(path, kMaximumMappingFileSize, longer);
    if (!bytes || longer)
        return std::nullopt;
    return std::vector<char>(bytes->begin(), bytes->end());
}


}  // namespace

std::unique_ptr<QNBDOSMappingData> QNBDOSMappingData::makeDOSMappingWithPath(const std::string& path,
                                                                             bool includeDirectories)
{
    std::unique_ptr<QNBDOSMappingData> mapping(new QNBDOSMappingData(PathWithHomeExpanded(path)));
    if (!mapping->initWithPath(includeDirectories))
        return nullptr;
    return mapping;
}

// Skips initWithPath, so neither the folder nor its mapping file is read here; setDOSFileType can
// then add the entries.
std::unique_ptr<QNBDOSMappingData> QNBDOSMappingData::makeEmptyDOSMappingWithPath(const std::string& path)
{
    return std::unique_ptr<QNBDOSMappingData>(new QNBDOSMappingData(PathWithHomeExpanded(path)));
}

// Fails only when the folder itself cannot be read. A missing, empty or malformed mapping file is
// no error: the folder is then mapped from its items alone.
bool QNBDOSMappingData::initWithPath(bool includeDirectories)
{
    // Read permission lets the names be listed; search permission is needed to examine the items
    // behind them.
    if (!IsFolder(mDirectoryPath) || access(mDirectoryPath.c_str(), R_OK | X_OK) != 0)
        return false;

    if (auto bytes = ReadSmallFile(HostPath(kMappingFileName)); bytes && !bytes->empty()) {
        plist_t root = nullptr;
        plist_from_memory(bytes->data(), uint32_t(bytes->size()), &root);
        if (root && plist_get_node_type(root) == PLIST_ARRAY) {
            uint32_t size = plist_array_get_size(root);
            for (uint32_t i = 0; i < size; ++i) {
                plist_t item = plist_array_get_item(root, i);
                if (plist_get_node_type(item) != PLIST_DICT)
                    continue;
                plist_t name = plist_dict_get_item(item, kFilenameKey);
                if (!name || plist_get_node_type(name) != PLIST_STRING)
                    continue;
                char* text = nullptr;
                // The library hands out a copy of the string, which must be freed here.
                plist_get_string_val(name, &text);
                Entry entry;
                entry.filename = text ? text : "";
                free(text);
                entry.valid = BoolValue(plist_dict_get_item(item, kValidKey));
                entry.verified = BoolValue(plist_dict_get_item(item, kVerifiedKey));
                entry.dosFileType = IntegerValue(plist_dict_get_item(item, kDOSFileTypeKey));
                entry.macFormat = IntegerValue(plist_dict_get_item(item, kMacFormatKey));
                entry.startingAddress = IntegerValue(plist_dict_get_item(item, kStartingAddressKey));
                // An address has 16 bits; a larger one is dropped, while the rest of the entry
                // stays.
                if (entry.startingAddress && *entry.startingAddress > 0xFFFF)
                    entry.startingAddress.reset();
                // flush escapes the names of valid entries only. An invalid entry holds a host
                // name, which may start with "%" by itself and must stay as it is.
                if (entry.valid.value_or(false))
                    if (auto unescaped = Unescape(entry.filename))
                        entry.filename = *unescaped;
                // A host item's name never holds "/" nor is empty; such an entry names nothing.
                if (entry.filename.empty() || (!entry.valid.value_or(false) && entry.filename.find('/') != std::string::npos))
                    continue;
                mMappings.push_back(std::move(entry));
            }
        }
        // The items and values read above belong to the root and go with it.
        if (root)
            plist_free(root);
    }
    Sort();

    // Runs from the end, so that an erase moves only entries already checked. Testing before the
    // decrement lets the unsigned index stop at 0.
    for (size_t i = mMappings.size(); i-- > 0;) {
        std::string item = HostPath(osxFilenameAtIndex(i));
        bool keep = IsRegularFile(item) || (includeDirectories && IsFolder(item));
        if (!keep)
            mMappings.erase(mMappings.begin() + long(i));
    }

    DIR* folder = opendir(mDirectoryPath.c_str());
    if (!folder)
        return false;
    while (dirent* item = readdir(folder)) {
        std::string name = item->d_name;
        if (name.empty() || name[0] == '.' || name == kMappingFileName)
            continue;
        std::string path = HostPath(name);
        bool file = IsRegularFile(path);
        bool directory = !file && IsFolder(path);
        if (!file && !(includeDirectories && directory))
            continue;
        if (auto dosName = DOSNameForHostName(name)) {
            // Host names that differ only in case share one DOS name; the entry already there
            // wins, and the other file gets none.
            if (findFilename(*dosName) != kNotFound)
                continue;
            Entry entry;
            if (file) {
                entry.filename = *dosName;
                entry.valid = true;
                entry.verified = false;
                addDefaultsForFile(path, entry);
            } else {
                // A folder keeps its host name and is never valid, even when that name would do
                // for DOS.
                entry.filename = name;
                entry.valid = false;
            }
            mMappings.push_back(std::move(entry));
        } else if (findFilename(name) == kNotFound) {
            // A name without a DOS form, such as one of more than 30 bytes, is still listed, but
            // as invalid, so that allFilesValid answers false.
            mMappings.push_back({name, false, {}, {}, {}, {}});
        }
    }
    closedir(folder);
    // The entries added above came in folder order; the binary search needs them sorted.
    Sort();
    return true;
}

// Must compare exactly as the binary findFilename does, or that search misses entries. Being
// stable, it leaves equal names in their order.
void QNBDOSMappingData::Sort()
{
    std::stable_sort(mMappings.begin(), mMappings.end(),
                     [](const Entry& a, const Entry& b) { return CompareWithoutCase(a.filename, b.filename) < 0; });
}

// Gives the upper-case DOS name, or nothing when the host name has no plain reading. The length is
// checked with the leading "\" still on, so a flagged name has at most 29 characters left.
std::optional<std::string> QNBDOSMappingData::mac2AppleIIFilename(const std::string& hostName)
{
    if (hostName.empty() || hostName.size() > 30)
        return std::nullopt;
    std::string name = hostName;
    if (name[0] == '\\') {
        name.erase(0, 1);
        std::replace(name.begin(), name.end(), '\\', '/');
    }
    // isalpha follows the locale and may accept bytes above 127, so these are ruled out
    // separately.
    if (name.empty() || !std::isalpha(uint8_t(name[0])) || uint8_t(name[0]) > 127)
        return std::nullopt;
    for (size_t i = 1; i < name.size(); ++i) {
        auto c = uint8_t(name[i]);
        if (c > 127)
            return std::nullopt;
        // Lower-case letters lie above the limit of 95 and are folded before the test; "{" (123)
        // stays above it and is refused.
        if (c >= 'a' && c <= 'z')
            c = uint8_t(c - 'a' + 'A');
        // In a DOS 3.3 command a comma ends the file name.
        if (c == ',' || c < 32 || c > 95)
            return std::nullopt;
    }
    for (char& c : name)
        c = char(std::toupper(uint8_t(c)));
    return name;
}

// Format decides first: B gives 'DoSb' with format 2 and 'DoSB' with any other. A type missing
// from the table gives 'DoSY'.
uint32_t QNBDOSMappingData::HFSTypeFromDOSFileType(char type, int64_t macFormat)
{
    if (type == 'B' && macFormat == 2)
        return FourCharCode("DoSb");
    if (type == 'T' && macFormat == 1)
        return FourCharCode("TEXT");
    for (const HFSTypeRow& row : kHFSTypes)
        if (row.type == type)
            return row.hfsType;
    return FourCharCode("DoSY");
}

// Ignores the path: a file with no entry yet starts as B, with neither format nor address set.
void QNBDOSMappingData::addDefaultsForFile(const std::string&, Entry& entry) { entry.dosFileType = 'B'; }

// DOSNameForHostName undoes this, apart from case, for names of 1 to 30 characters. "A,B" has no
// plain form because of its comma and becomes "%A,B".
std::string QNBDOSMappingData::HostNameForDOSName(const std::string& dosName)
{
    return HasPlainHostForm(dosName) ? PlainHostName(dosName) : Escape(dosName);
}

std::optional<std::string> QNBDOSMappingData::DOSNameForHostName(const std::string& hostName)
{
    // The order is harmless: a plain name must start with a letter or "\", an escaped one with
    // "%".
    if (auto name = mac2AppleIIFilename(hostName))
        return name;
    return Unescape(hostName);
}

std::string QNBDOSMappingData::getFolderName() const
{
    std::string path = mDirectoryPath;
    // Without this, a path ending in "/" would give an empty name; the root folder alone still
    // does.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Throws std::out_of_range for a bad index. Unless a file has exactly the expected name, each call
// scans the folder, which counts in loops over all entries.
std::string QNBDOSMappingData::osxFilenameAtIndex(size_t index) const
{
    const Entry& entry = mMappings.at(index);
    std::string name = entry.valid.value_or(false) ? HostNameForDOSName(entry.filename) : PlainHostName(entry.filename);
    return ExistingHostName(name);
}

std::string QNBDOSMappingData::ExistingHostName(const std::string& name) const
{
    // Entries hold upper-case DOS names while host files keep the names they were given:
    // the folder is searched without regard to case, as a case-insensitive file system
    // would, so that readme.txt stays the host file of README.TXT.
    struct stat info;
    if (lstat(HostPath(name).c_str(), &info) == 0)
        return name;
    DIR* folder = opendir(mDirectoryPath.c_str());
    if (!folder)
        return name;
    // With no match the name comes back unchanged, so callers must still check that the file
    // exists.
    std::string found = name;
    while (dirent* item = readdir(folder)) {
        if (item->d_name[0] != '.' && CompareWithoutCase(item->d_name, name) == 0) {
            found = item->d_name;
            break;
        }
    }
    closedir(folder);
    return found;
}

void QNBDOSMappingData::setDosFileType(char type, size_t index)
{
    Entry& entry = mMappings.at(index);
    entry.dosFileType = type;
    int64_t format = entry.macFormat.value_or(0);
    // Format 1 goes with T and 2 with B; a format that does not suit the new type falls back to 0.
    // Changing T with format 1 to B gives 0, while B set again keeps its 2.
    if ((type == 'B' && format == 1) || (type == 'T' && format == 2) || (type != 'B' && type != 'T'))
        entry.macFormat = 0;
}

void QNBDOSMappingData::setMacFormat(int64_t format, size_t index)
{
    Entry& entry = mMappings.at(index);
    // A missing type reads as 0 and admits format 0 alone. A format that does not suit the type is
    // ignored without notice, so the type must be set first.
    char type = char(entry.dosFileType.value_or(0));
    bool allowed = format == 0 || (type == 'B' && format == 2) || (type == 'T' && format == 1);
    if (allowed)
        entry.macFormat = format;
}

// Updates the entry of that name or adds one. Type and format are stored as given, without the
// pairing check of setMacFormat.
void QNBDOSMappingData::setDOSFileType(char type, bool verified, int64_t macFormat, int64_t startingAddress,
                                       const std::string& name)
{
    int64_t index = findFilename(name);
    if (index == kNotFound) {
        mMappings.push_back({name, {}, {}, {}, {}, {}});
        Sort();
        // Sorting may have moved the new entry from the end, so it is looked up again; indexes a
        // caller kept from before may be stale as well.
        index = findFilename(name);
    }
    Entry& entry = mMappings.at(size_t(index));
    // Every catalog name has a host form (plain or escaped), so it stays a valid entry.
    if (!name.empty() && name.size() <= 30) {
        entry.valid = true;
        entry.verified = verified;
        entry.dosFileType = type;
        entry.macFormat = macFormat;
        // Cut to 16 bits: 0x12000 is stored as 0x2000.
        entry.startingAddress = startingAddress & 0xFFFF;
    } else {
        // An empty or overlong name only loses its validity; the other values of the entry stay as
        // they were.
        entry.valid = false;
    }
}

// Goes through the entries one by one and so works in any order, as initWithPath needs while it
// appends.
int64_t QNBDOSMappingData::findFilename(const std::string& name) const
{
    for (size_t i = 0; i < mMappings.size(); ++i)
        if (CompareWithoutCase(mMappings[i].filename, name) == 0)
            return int64_t(i);
    return kNotFound;
}

// Binary search from "from" to "to", both included; the entries must be sorted. The bounds are
// clamped first, so an empty list makes "to" -1 and gives kNotFound.
int64_t QNBDOSMappingData::findFilename(const std::string& name, int64_t from, int64_t to) const
{
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, int64_t(mMappings.size()) - 1);
    while (from <= to) {
        int64_t middle = from + (to - from) / 2;
        int order = CompareWithoutCase(mMappings[size_t(middle)].filename, name);
        if (order == 0) {
            // The first of equal names, as the linear search finds it.
            while (middle > from && CompareWithoutCase(mMappings[size_t(middle - 1)].filename, name) == 0)
                --middle;
            return middle;
        }
        if (order < 0)
            from = middle + 1;
        else
            to = middle - 1;
    }
    return kNotFound;
}

// True for an empty list; an entry whose mark is not set counts as not valid.
bool QNBDOSMappingData::allFilesValid() const
{
    return std::all_of(mMappings.begin(), mMappings.end(), [](const Entry& e) { return e.valid.value_or(false); });
}

// An entry whose mark is not set counts as not verified.
bool QNBDOSMappingData::containsNonVerified() const
{
    return std::any_of(mMappings.begin(), mMappings.end(), [](const Entry& e) { return !e.verified.value_or(false); });
}

// Changes memory only; the next flush carries the marks to the mapping file.
void QNBDOSMappingData::setAllVerified()
{
    for (Entry& entry : mMappings)
        entry.verified = true;
}

bool QNBDOSMappingData::flush()
{
    plist_t root = plist_new_array();
    for (const Entry& entry : mMappings) {
        plist_t dict = plist_new_dict();
        bool valid = entry.valid.value_or(false);
        // Loading undoes the escape for valid entries. It also keeps control characters, which XML
        // cannot hold, out of the file.
        std::string name = valid && !HasPlainHostForm(entry.filename) ? Escape(entry.filename) : entry.filename;
        plist_dict_set_item(dict, kFilenameKey, plist_new_string(name.c_str()));
        // Values not set are left out instead of written as defaults, so that loading finds them
        // not set again.
        if (entry.valid)
            plist_dict_set_item(dict, kValidKey, plist_new_bool(*entry.valid));
        if (entry.verified)
            plist_dict_set_item(dict, kVerifiedKey, plist_new_bool(*entry.verified));
        if (entry.dosFileType)
            plist_dict_set_item(dict, kDOSFileTypeKey, plist_new_uint(uint64_t(*entry.dosFileType)));
        if (entry.macFormat)
            plist_dict_set_item(dict, kMacFormatKey, plist_new_uint(uint64_t(*entry.macFormat)));
        if (entry.startingAddress)
            plist_dict_set_item(dict, kStartingAddressKey, plist_new_uint(uint64_t(*entry.startingAddress)));
        // The array takes over the dictionary; freeing the root later frees it too.
        plist_array_append_item(root, dict);
    }
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root, &xml, &length);
    plist_free(root);
    if (!xml)
        return false;
    const int error = WriteFolderFile(HostPath(kMappingFileName), reinterpret_cast<const uint8_t*>(xml), length);
    plist_to_xml_free(xml);
    // Set after the buffer is freed, since that could change errno; after a failed write it tells
    // the reason.
    errno = error;
    return error == 0;
}

// Returns 0 or an errno. The data goes to a temporary file that is then renamed over the target,
// so a failed write leaves the old file as it was.
int QNBDOSMappingData::WriteFolderFile(const std::string& path, const uint8_t* data, size_t length)
{
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    // In the target's own folder, since a rename cannot cross file systems. The leading dot makes
    // the folder scans here skip a temporary file that was left behind.
    std::string temporary = folder + "/.quenby-dos-XXXXXX";
    IFileSystemCalls& calls = FileSystemCalls::Current();
    int fd = calls.CreateUnique(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    // Cleared so that a failure which sets no errno is reported as EIO, not as 0, which would mean
    // success.
    errno = 0;
    bool ok = fchmod(fd, 0644) == 0 && PlatformFiles::WriteWhole(fd, data, length);
    int error = ok ? 0 : errno ? errno : EIO;
    // Closing can report a write error that came late. An earlier error is kept, as it is the
    // first cause.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && calls.Rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    // The error is already saved, so unlink may change errno.
    if (!ok)
        unlink(temporary.c_str());
    return error;
}

void QNBDOSMappingData::adjustHFSFileTypes()
{
    for (size_t i = 0; i < mMappings.size(); ++i) {
        if (!validAtIndex(i))
            continue;
        std::string path = HostPath(osxFilenameAtIndex(i));
        if (!IsRegularFile(path))
            continue;
        uint32_t wanted = HFSTypeFromDOSFileType(dosFileTypeAtIndex(i), macFormatAtIndex(i));
        uint32_t type = 0, creator = 0;
        // The type alone decides: codes that cannot be read or a wrong type are rewritten, a
        // different creator by itself is not.
        if (!PlatformFiles::GetHFSCodes(path, type, creator) || type != wanted)
            PlatformFiles::SetHFSCodes(path, wanted, FourCharCode("Qnby"));
    }
}

// Moves visible regular files that no entry names to the Trash, and those whose names have no DOS
// form. Hidden items, the mapping file, links and folders stay.
void QNBDOSMappingData::deleteUnmappedFiles()
{
    DIR* folder = opendir(mDirectoryPath.c_str());
    if (!folder)
        return;
    // Collected first and moved after closedir, because what readdir returns is unspecified for
    // items removed during the scan.
    std::vector<std::string> unmapped;
    while (dirent* item = readdir(folder)) {
        std::string name = item->d_name;
        if (name.empty() || name[0] == '.' || name == kMappingFileName || !IsRegularFile(HostPath(name)))
            continue;
        auto dosName = DOSNameForHostName(name);
        if (!dosName || findFilename(*dosName) == kNotFound)
            unmapped.push_back(HostPath(name));
    }
    closedir(folder);
    for (const std::string& path : unmapped)
        moveOneFileToTrash(path);
}

void QNBDOSMappingData::moveOneFileToTrash(const std::string& path)
{
    // Remembered because the flag is cleared for the move and must come back if the move fails.
    const bool immutable = PlatformFiles::IsImmutable(path);
    PlatformFiles::SetImmutable(path, false);
    if (PlatformFiles::MoveToTrash(path))
        return;
    // The ejection goes on; the file stays in the folder as it was, and the next mount
    // offers it again.
    const int error = errno;
    if (immutable)
        PlatformFiles::SetImmutable(path, true);
    LogMessage("QNBDOSMappingData couldn't move \"%s\" to the Trash: %s", path.c_str(), std::strerror(error));
}

// Reads a decimal number, or a hexadecimal one after "$", with blanks around it ignored: " $0800 "
// gives 2048. The value is changed only on success.
bool ParseStartingAddress(const std::string& text, int64_t& value, int64_t lowest, int64_t highest)
{
    size_t at = text.find_first_not_of(" \t");
    if (at == std::string::npos)
        return false;
    // A "$" at the very end is not taken as a prefix and fails below as a decimal digit.
    bool hex = text[at] == '$' && at + 1 < text.size();
    if (hex)
        ++at;
    size_t end = text.find_last_not_of(" \t") + 1;
    std::string number = text.substr(at, end - at);
    // Reached with "$" followed by blanks only, where nothing is left between the two ends.
    if (number.empty())
        return false;
    size_t i = 0;
    bool negative = false;
    // Only decimal numbers take a sign; "$-1" fails at the "-".
    if (!hex && (number[0] == '+' || number[0] == '-')) {
        negative = number[0] == '-';
        i = 1;
    }
    if (i >= number.size())
        return false;
    int64_t result = 0;
    for (; i < number.size(); ++i) {
        int digit;
        char c = number[i];
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return false;
        // The result is at most 2^40 before this step, so 16 times that plus a digit fits easily
        // in 64 bits.
        result = result * (hex ? 16 : 10) + digit;
        // Far beyond any address: stop before the number can overflow.
        if (result > (int64_t(1) << 40))
            return false;
    }
    if (negative)
        result = -result;
    // Both limits are allowed values, and they apply after the sign: "-1" passes only when the
    // lowest is below 0.
    if (result < lowest || result > highest)
        return false;
    value = result;
    return true;
}
