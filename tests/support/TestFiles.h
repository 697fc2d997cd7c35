#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// Writes the bytes as a file of that name in the test's temporary folder.
inline std::filesystem::path WriteFile(const std::string& name, const std::vector<uint8_t>& data)
{
    std::filesystem::path path = TestTempDir() / name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()), long(data.size()));
    return path;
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

} // namespace quenby::test
