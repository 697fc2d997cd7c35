#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "core/KXException.h"
#include "tests/support/Fixtures.h"

namespace quenby::test {

// A file's whole contents (empty when it cannot be read).
inline std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Writes the bytes as the file at the path.
inline void WriteAll(const std::filesystem::path& path, const std::vector<uint8_t>& data)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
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
