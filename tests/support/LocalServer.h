#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace quenby::test {

// The download tests' HTTP server (tests/support/local_server.py, which lists its paths),
// serving `root` on 127.0.0.1 for as long as this object lives. Needs HavePython(); port
// stays 0 when the server could not be started.
class LocalServer {
public:
    explicit LocalServer(const std::filesystem::path& root);
    // Over https with this certificate and key (PEM files).
    LocalServer(const std::filesystem::path& root, const std::filesystem::path& certificate,
                const std::filesystem::path& key);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::string URL(const std::string& path) const
    {
        return (mTLS ? "https" : "http") + std::string("://127.0.0.1:") + std::to_string(port) + path;
    }

    int port = 0;

private:
    void Start(const std::vector<std::string>& arguments);

    pid_t mPid = -1;
    bool mTLS = false;
};

} // namespace quenby::test
