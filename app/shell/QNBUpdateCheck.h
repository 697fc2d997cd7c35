#pragma once

#include <QByteArray>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QNBURLDownload;

// Asks the version list (a property-list dictionary whose "Quenby" entry names the newest
// version and whose optional "QuenbyPrompt" says what to tell the user) on a worker
// thread, over https only, and hands the answer to the main thread. Nothing downloaded is
// ever run.
class QNBUpdateCheck {
public:
    static constexpr uint64_t kMaxListBytes = 64 * 1024;

    struct Outcome {
        enum Kind { kFailed, kUpToDate, kNewVersion };
        Kind kind = kFailed;
        // The list's "Quenby" entry.
        std::string offeredVersion;
        // The list's "QuenbyPrompt" when present and not empty.
        std::optional<std::string> prompt;
    };

    // What the list's bytes say about the running version: unreadable or without "Quenby",
    // the check failed; the same text, up to date; any other text (older ones too: the
    // versions are not ordered) is offered as new.
    static Outcome Evaluate(const std::optional<QByteArray>& list, const std::string& runningVersion);

    // Starts at once; `done` runs on the main thread, unless this object went first.
    // `caFile` replaces the system's certificate authorities (tests).
    QNBUpdateCheck(const std::string& url, std::string runningVersion, std::function<void(const Outcome&)> done,
                   const std::string& caFile = {});
    // Cancels and waits for the worker.
    ~QNBUpdateCheck();
    QNBUpdateCheck(const QNBUpdateCheck&) = delete;
    QNBUpdateCheck& operator=(const QNBUpdateCheck&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> mShared;
    std::unique_ptr<QNBURLDownload> mDownload;
};
