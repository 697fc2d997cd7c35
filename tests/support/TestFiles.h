#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/xattr.h>

#include "core/KXException.h"
#include "tests/support/Fixtures.h"

namespace quenby::test {

// A file's whole contents (empty when it cannot be read).
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Files in a folder whose names begin with ".": left there by a write that did not finish.
inline int HiddenFilesIn(const std::filesystem::path& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.path().filename().string().front() == '.';
    return count;
}

// Writes the bytes as the file at the path.
inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
}

// A host file down to what any rewrite changes: its bytes, its inode, its modification and
// status-change times (the latter moves with permissions and attributes too) and the
// names of its extended attributes. Equal states: nobody touched the file.
struct HostFileState {
    bool exists = false;
    std::vector<uint8_t> bytes;
    ino_t inode = 0;
    struct timespec modified {};
    struct timespec changed {};
    std::string attributes;

    bool operator==(const HostFileState& other) const
    {
        auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
        return exists == other.exists && bytes == other.bytes && inode == other.inode &&
               same(modified, other.modified) && same(changed, other.changed) && attributes == other.attributes;
    }
};

inline HostFileState StateOf(const std::filesystem::path& path)
{
    HostFileState state;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return state;
    state.exists = true;
    state.bytes = ReadAll(path);
    state.inode = info.st_ino;
    state.modified = info.st_mtim;
    state.changed = info.st_ctim;
    char names[4096];
    ssize_t length = ::listxattr(path.c_str(), names, sizeof names);
    if (length > 0)
        state.attributes.assign(names, size_t(length));
    return state;
}

// For gtest's failure messages.
inline void PrintTo(const HostFileState& state, std::ostream* out)
{
    if (!state.exists) {
        *out << "(no file)";
        return;
    }
    *out << state.bytes.size() << " bytes [";
    for (size_t i = 0; i < state.bytes.size() && i < 16; ++i)
        *out << (i ? " " : "") << std::hex << std::setw(2) << std::setfill('0') << int(state.bytes[i]) << std::dec;
    *out << (state.bytes.size() > 16 ? " ...]" : "]") << ", inode " << state.inode << ", modified "
         << state.modified.tv_sec << "." << std::setw(9) << std::setfill('0') << state.modified.tv_nsec
         << ", changed " << state.changed.tv_sec << "." << std::setw(9) << state.changed.tv_nsec << std::setfill(' ')
         << ", attributes";
    for (size_t at = 0; at < state.attributes.size(); at = state.attributes.find('\0', at) + 1)
        *out << " " << state.attributes.c_str() + at;
}

// Reproducible random bytes: the same count and seed give the same bytes.
inline std::vector<uint8_t> RandomBytes(size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes)
        byte = static_cast<uint8_t>(generator());
    return bytes;
}

// Writes the bytes as a file of that name in the test's temporary folder.
inline std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& data)
{
    std::filesystem::path path = TestTempDir() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    return path;
}

// Runs a shell command; its standard output goes to output. The status as pclose gives it
// (-1 when the command cannot be started).
inline int RunCommand(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    if (output)
        *output = std::move(text);
    return ::pclose(pipe);
}

// Whether a DOS 3.3 diskette image file holds the catalog name (high bits set, as DOS
// writes it): a SAVE has reached the file.
inline bool ImageHoldsName(const std::filesystem::path& image, const std::string& name)
{
    std::ifstream in(image, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    std::string stored;
    for (char c : name)
        stored += char(c | 0x80);
    return bytes.find(stored) != std::string::npos;
}

// The code of the KXException the body throws, 0 when it throws none.
inline int CodeOf(const std::function<void()>& body)
{
    try {
        body();
    } catch (const KXException& error) {
        return error.GetCode();
    }
    return 0;
}

// The Python that independent peers (readers and writers built on Python's own libraries)
// run with; tests that need it skip without it.
inline constexpr const char* kPython = "/usr/bin/python3";

inline bool HavePython() { return std::filesystem::exists(kPython); }

// Runs a Python script of the source tree (its path relative to the tree) with the
// arguments, quoted as a shell needs them. Returns pclose's status; the script's standard
// output goes to `output`.
inline int RunPythonScript(const std::string& script, const std::string& arguments, std::string* output = nullptr)
{
    const std::string command = std::string(kPython) + " '" + (SourceDir() / script).string() + "' " + arguments;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    if (output)
        *output = text;
    return ::pclose(pipe);
}

} // namespace quenby::test
