#include "tests/support/Unprivileged.h"

#include <cstdlib>
#include <stdexcept>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quenby::test {

bool DropToUnprivileged()
{
    return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedGid) == 0 && ::setuid(kUnprivilegedUid) == 0;
}

int RunAsUnprivileged(const std::function<int()>& body)
{
    pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        if (!DropToUnprivileged())
            ::_exit(250);
        int result = body();
        ::_exit(result & 0xFF);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ChownToUnprivileged(const std::string& path)
{
    if (::chown(path.c_str(), kUnprivilegedUid, kUnprivilegedGid) != 0)
        throw std::runtime_error("cannot chown " + path);
}

} // namespace quenby::test
