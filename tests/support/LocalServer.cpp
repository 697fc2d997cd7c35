#include "tests/support/LocalServer.h"

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/Fixtures.h"
#include "tests/support/TestFiles.h"

namespace quenby::test {

LocalServer::LocalServer(const std::filesystem::path& root) { Start({root.string()}); }

LocalServer::LocalServer(const std::filesystem::path& root, const std::filesystem::path& certificate,
                         const std::filesystem::path& key)
    : mTLS(true)
{
    Start({root.string(), certificate.string(), key.string()});
}

void LocalServer::Start(const std::vector<std::string>& arguments)
{
    const std::string script = (SourceDir() / "tests/support/local_server.py").string();
    // Made before the fork: the child of a threaded process must not allocate.
    std::vector<char*> argv = {const_cast<char*>(kPython), const_cast<char*>(script.c_str())};
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0)
        return;
    mPid = fork();
    if (mPid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execv(kPython, argv.data());
        _exit(127);
    }
    close(out[1]);
    // The server prints its port once it listens; an early end leaves the line empty.
    std::string line;
    char c;
    while (mPid > 0 && read(out[0], &c, 1) == 1 && c != '\n')
        line.push_back(c);
    close(out[0]);
    port = line.empty() ? 0 : std::stoi(line);
}

LocalServer::~LocalServer()
{
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
}

} // namespace quenby::test
