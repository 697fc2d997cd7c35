#pragma once

#include <functional>
#include <string>

namespace quenby::test {

// The user that denial cases run as: CI and development machines run as root, where
// permission bits deny nothing.
constexpr unsigned kUnprivilegedUid = 65534;
constexpr unsigned kUnprivilegedGid = 65534;

// In a forked child: gives up root for the unprivileged user (groups, group, then user).
// False when one of the steps failed.
bool DropToUnprivileged();

// Runs `body` in a forked child that has dropped to the unprivileged user and returns
// the child's exit status (body's result, 0-255), or -1 when the child died otherwise.
// The body must not use gtest assertions: it reports through its result.
int RunAsUnprivileged(const std::function<int()>& body);

// Gives `path` (file or folder) to the unprivileged user.
void ChownToUnprivileged(const std::string& path);

} // namespace quenby::test
