#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The DOS 3.3 names, file types and host formats of one host folder's files, kept in the
// folder as the property list "_AppleDOSMappings.plist" (an array of dictionaries).
// Entries stay sorted by "Filename" without regard to case.
//
// Host formats: 0 the DOS file's bytes unchanged; 1 (T only) text with LF line ends and
// bit 7 clear; 2 (B only) the binary without its 4-byte start and length header, the load
// address kept in the entry.
//
// A DOS name whose plain host form does not lead back to it (control characters,
// ` { | } ~, a comma, a leading "\" or non-letter, or a name that grows past 30
// characters once its "/" are escaped) lives on the host as "%" followed by the name with
// every control character, DEL, "%" and "/" written as %XX. The property list keeps such
// an entry's "Filename" in that form too, since property lists cannot hold control
// characters. Plain host names never begin with "%", so both forms map back one to one.
class QNBDOSMappingData {
public:
    struct Entry {
        std::string filename;
        std::optional<bool> valid;
        std::optional<bool> verified;
        std::optional<int64_t> dosFileType;
        std::optional<int64_t> macFormat;
        std::optional<int64_t> startingAddress;
    };

    static constexpr const char* kMappingFileName = "_AppleDOSMappings.plist";
    static constexpr int64_t kNotFound = INT64_MAX;
    static constexpr uint16_t kDefaultStartingAddress = 0x2000;

    // None when the path (leading "~" expanded) is not a readable folder.
    static std::unique_ptr<QNBDOSMappingData> makeDOSMappingWithPath(const std::string& path, bool includeDirectories);
    static std::unique_ptr<QNBDOSMappingData> makeEmptyDOSMappingWithPath(const std::string& path);

    static std::optional<std::string> mac2AppleIIFilename(const std::string& hostName);
    static uint32_t HFSTypeFromDOSFileType(char type, int64_t macFormat);
    static void addDefaultsForFile(const std::string& file, Entry& entry);

    // The host name a DOS name lives under, and the DOS name a host name stands for
    // (mac2AppleIIFilename, or the escaped form's name).
    static std::string HostNameForDOSName(const std::string& dosName);
    static std::optional<std::string> DOSNameForHostName(const std::string& hostName);

    size_t count() const { return mMappings.size(); }
    std::string getFolderName() const;
    const std::string& directoryPath() const { return mDirectoryPath; }

    std::string filenameAtIndex(size_t index) const { return mMappings.at(index).filename; }
    // The host file's name: an existing file whose name differs only in case is taken.
    std::string osxFilenameAtIndex(size_t index) const;
    bool validAtIndex(size_t index) const { return mMappings.at(index).valid.value_or(false); }
    bool verifiedAtIndex(size_t index) const { return mMappings.at(index).verified.value_or(false); }
    // The type letter; '\0' when the entry has none.
    char dosFileTypeAtIndex(size_t index) const { return char(mMappings.at(index).dosFileType.value_or(0)); }
    int64_t macFormatAtIndex(size_t index) const { return mMappings.at(index).macFormat.value_or(0); }
    int64_t startingAddressAtIndex(size_t index) const
    {
        return mMappings.at(index).startingAddress.value_or(kDefaultStartingAddress);
    }

    void setFilename(const std::string& name, size_t index) { mMappings.at(index).filename = name; }
    void setValid(bool valid, size_t index) { mMappings.at(index).valid = valid; }
    void setStartingAddress(int64_t address, size_t index) { mMappings.at(index).startingAddress = address; }
    // Stores the letter and fits the host format to it.
    void setDosFileType(char type, size_t index);
    // Only a format the entry's type allows.
    void setMacFormat(int64_t format, size_t index);
    void setDOSFileType(char type, bool verified, int64_t macFormat, int64_t startingAddress, const std::string& name);

    int64_t findFilename(const std::string& name) const;
    int64_t findFilename(const std::string& name, int64_t from, int64_t to) const;
    bool allFilesValid() const;
    bool containsNonVerified() const;
    void setAllVerified();

    // Writes the property list into the folder, replacing it atomically; false, with errno
    // set to the host's refusal, when the old one stays.
    bool flush();
    // A file of the folder written whole: into a new file beside it, synced, and renamed over
    // the old one, whatever protection that had. 0, or the errno of the host's refusal
    // (the old file stays as it was then).
    static int WriteFolderFile(const std::string& path, const uint8_t* data, size_t length);
    void adjustHFSFileTypes();
    void deleteUnmappedFiles();
    static void moveOneFileToTrash(const std::string& path);

    const std::vector<Entry>& Entries() const { return mMappings; }

private:
    explicit QNBDOSMappingData(std::string path) : mDirectoryPath(std::move(path)) {}
    bool initWithPath(bool includeDirectories);
    void Sort();
    std::string HostPath(const std::string& hostName) const { return mDirectoryPath + "/" + hostName; }
    std::string ExistingHostName(const std::string& name) const;

    std::vector<Entry> mMappings;
    std::string mDirectoryPath;
};

// Reads "$hex" or decimal, blanks around allowed; true (and value set) only when the whole
// text is the number and it lies within lowest and highest.
bool ParseStartingAddress(const std::string& text, int64_t& value, int64_t lowest, int64_t highest);
