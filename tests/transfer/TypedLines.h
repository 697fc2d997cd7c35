#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quenby::test {

// A byte the installer typed into the Apple II, and when it arrived.
struct Arrival {
    uint8_t byte;
    std::chrono::steady_clock::time_point when;
};

// What reaches the Apple II's end of the line (a pseudo-terminal's master) until nothing
// more comes for `quiet`, or until `stopAfter` bytes are there.
std::vector<Arrival> ReceiveTyped(int fd, std::chrono::milliseconds quiet, size_t stopAfter = SIZE_MAX);

std::string TypedText(const std::vector<Arrival>& arrivals);

// Checks that each line, ended by its return, had its time on the wire at 300 baud and ten
// bits a byte (return included) and 0.4 s more before the next line's first byte arrived.
void ExpectLinesPaced(const std::vector<Arrival>& arrivals);

} // namespace quenby::test
