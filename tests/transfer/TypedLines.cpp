#include "tests/transfer/TypedLines.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace quenby::test {

std::vector<Arrival> ReceiveTyped(int fd, std::chrono::milliseconds quiet, size_t stopAfter)
{
    std::vector<Arrival> arrivals;
    while (arrivals.size() < stopAfter) {
        pollfd polled{fd, POLLIN, 0};
        if (::poll(&polled, 1, int(quiet.count())) <= 0)
            break;
        uint8_t byte = 0;
        if (::read(fd, &byte, 1) != 1)
            break;
        arrivals.push_back({byte, std::chrono::steady_clock::now()});
    }
    return arrivals;
}

std::string TypedText(const std::vector<Arrival>& arrivals)
{
    std::string text;
    for (const Arrival& arrival : arrivals)
        text += char(arrival.byte);
    return text;
}

void ExpectLinesPaced(const std::vector<Arrival>& arrivals)
{
    // The pseudo-terminal hands bytes over through a kernel work queue, so an arrival may
    // lag its write by some milliseconds on a busy machine.
    constexpr auto kLag = std::chrono::milliseconds(25);
    size_t lineStart = 0;
    int line = 1;
    for (size_t i = 0; i + 1 < arrivals.size(); ++i) {
        if (arrivals[i].byte != '\r')
            continue;
        const double bytes = double(i - lineStart + 1);
        const std::chrono::duration<double> needed = std::chrono::duration<double>(bytes * 10.0 / 300 + 0.4) - kLag;
        const std::chrono::duration<double> took = arrivals[i + 1].when - arrivals[lineStart].when;
        EXPECT_GE(took.count(), needed.count()) << "seconds, line " << line << " of " << bytes << " bytes";
        lineStart = i + 1;
        ++line;
    }
}

} // namespace quenby::test
