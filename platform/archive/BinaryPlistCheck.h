#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

// libplist's binary reader recurses once per nesting level and copies an object each time
// it is referenced, so a small file can overflow the stack or expand without bound.
// BinaryPlistProblem walks the object table first and says why the bytes must not be
// handed to it, or nothing when they may. It accepts only what a keyed archive is made of:
// booleans, integers of 1 to 8 bytes, reals, data, ASCII and UTF-16 text without NUL,
// UIDs, arrays and dictionaries with text keys; nesting of at most kMaximumPlistDepth;
// and a parsed tree (a unit per object plus its bytes) of at most kPlistExpansion times
// the file's size.
constexpr int kMaximumPlistDepth = 32;
constexpr uint64_t kPlistExpansion = 16;

std::optional<std::string> BinaryPlistProblem(std::span<const uint8_t> bytes);
