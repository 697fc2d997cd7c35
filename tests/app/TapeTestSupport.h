#pragma once

// What the tape recorder's tests share: a machine that is built but never switched on (its
// emulated time stands at 0 and no sound thread runs, so a test drives the sinks itself),
// and the big-endian fields of the files they read back.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/AIIComputer.h"
#include "core/AIIPrefs.h"
#include "platform/AppFolders.h"
#include "tests/support/TestFiles.h"

namespace quenby::test {

// An Apple II Plus with empty slots on the fallback ROM, switched off.
inline std::unique_ptr<AIIComputer> MakeIdleMachine()
{
    AIIPrefs prefs(1);
    for (int slot = 1; slot < 8; ++slot)
        prefs.SetSlotContents(slot, 0);
    prefs.SetDefaultROMPath(DefaultROMPath().c_str());
    return std::unique_ptr<AIIComputer>(AIIComputer::Create(prefs, 0, {}));
}

inline uint32_t Big32At(const std::vector<uint8_t>& bytes, size_t offset)
{
    return uint32_t(bytes.at(offset)) << 24 | uint32_t(bytes.at(offset + 1)) << 16 |
           uint32_t(bytes.at(offset + 2)) << 8 | bytes.at(offset + 3);
}

inline std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t from, size_t count)
{
    return std::vector<uint8_t>(bytes.begin() + ptrdiff_t(from), bytes.begin() + ptrdiff_t(from + count));
}

// A file name in the test's folder, quoted for a shell.
inline std::string Quoted(const std::filesystem::path& path)
{
    return "'" + path.string() + "'";
}

} // namespace quenby::test
