#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace quenby::test {

// The fixtures folder: $QUENBY_FIXTURES, else ../shared/fixtures beside the source tree
// as resolved when the build was configured.
std::filesystem::path FixturesDir();

// Full path of a fixture (e.g. "roms/apple2plus.rom"), or empty when it is absent.
std::filesystem::path FindFixture(const std::string& relative);

// True under CI=true, where a missing fixture is a failure rather than a skip.
bool MissingFixturesFail();

// Copies a fixture into this test's temporary folder with mode 0644 and returns the copy.
std::filesystem::path CopyFixture(const std::string& relative, const std::string& newName = {});

// This test process's own temporary folder (under the build tree, one per test).
std::filesystem::path TestTempDir();

// Root of the source tree.
std::filesystem::path SourceDir();

} // namespace quenby::test

// Declares `var` as the fixture's path; skips the test (fails under CI) when absent.
#define QUENBY_REQUIRE_FIXTURE(var, relative)                                               \
    const std::filesystem::path var = ::quenby::test::FindFixture(relative);               \
    if (var.empty()) {                                                                      \
        if (::quenby::test::MissingFixturesFail())                                          \
            FAIL() << "missing fixture " << (relative) << " in "                            \
                   << ::quenby::test::FixturesDir();                                        \
        else                                                                                \
            GTEST_SKIP() << "missing fixture " << (relative) << " in "                      \
                         << ::quenby::test::FixturesDir();                                  \
    }
