/*
 * Opens the master side of a pseudo-terminal and finds the path of its slave, then lets a test
 * exchange bytes and line settings with whoever has the slave open. The calls go through the one
 * master descriptor, which is valid from construction until closeMaster. Failures of setup,
 * settings and writes are thrown, while a read that runs dry just returns what it has.
 */
#include "tests/serial/PseudoTerminal.h"

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace quenby::test {

PseudoTerminal::PseudoTerminal()
{
    // The slave can be opened only after grantpt and unlockpt. O_NOCTTY keeps the terminal from
    // becoming the test's controlling one.
    mMaster = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (mMaster < 0 || ::grantpt(mMaster) != 0 || ::unlockpt(mMaster) != 0)
        throw std::runtime_error("no pseudo-terminal");
    char name[128];
    if (::ptsname_r(mMaster, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal name");
    mPath = name;
}

PseudoTerminal::~PseudoTerminal()
{
    closeMaster();
}

termios PseudoTerminal::slaveOptions() const
{
    termios options{};
    if (::tcgetattr(mMaster, &options) != 0)
        throw std::runtime_error("tcgetattr on the master failed");
    return options;
}

void PseudoTerminal::setSlaveOptions(const termios& options) const
{
    if (::tcsetattr(mMaster, TCSANOW, &options) != 0)
        throw std::runtime_error("tcsetattr on the master failed");
}

void PseudoTerminal::send(const std::string& bytes) const
{
    if (::write(mMaster, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        throw std::runtime_error("write to the master failed");
}

std::string PseudoTerminal::receive(size_t count, std::chrono::milliseconds wait) const
{
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (got.size() < count) {
        // The time left is worked out anew each round, so bytes that trickle in cannot stretch the
        // wait. The result may be shorter than count, or longer, as a read takes up to 256 bytes.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd fd{mMaster, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(mMaster, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

void PseudoTerminal::closeMaster()
{
    if (mMaster >= 0)
        ::close(mMaster);
    // The -1 makes a second call do nothing, so the destructor may follow a test's own hang-up.
    mMaster = -1;
}

ScopedExtraDevices::ScopedExtraDevices(const std::string& paths)
{
    ::setenv("PORTWELL_EXTRA_DEVICES", paths.c_str(), 1);
}

ScopedExtraDevices::~ScopedExtraDevices()
{
    ::unsetenv("PORTWELL_EXTRA_DEVICES");
}

} // namespace quenby::test
