#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Why a download ended without its data. The domain "QNBDownloadSheetController" holds our
// own codes; failures of the transfer itself keep libcurl's code in the domain "curl".
struct QNBDownloadError {
    static constexpr const char* kDomain = "QNBDownloadSheetController";
    enum Code { kCancelledByUser = 1, kCannotHandle = 2, kTooBig = 3 };

    std::string domain;
    int code = 0;
    std::string description;

    bool Is(int ownCode) const { return domain == kDomain && code == ownCode; }
};

struct QNBDownloadResult {
    std::optional<QNBDownloadError> error;
    // What arrived, also when the download failed or was cancelled.
    std::vector<uint8_t> data;
};

// Downloads one URL into memory over http or https only: the first request and every
// redirect (at most 5) must use them, so a server cannot send us to file: or ftp:. The
// limit is enforced while the bytes stream in (after any content decoding), so no server
// can make us hold more than the limit; connecting and a stalled transfer time out.
class QNBURLDownload {
public:
    struct Options {
        uint64_t maxBytes = 256000;
        long connectTimeoutSeconds = 30;
        // A transfer that moves less than one byte per second for this long is given up.
        long stallTimeoutSeconds = 60;
        long totalTimeoutSeconds = 600;
        // Refuses http, for the first request and every redirect.
        bool httpsOnly = false;
        // The certificate authorities to trust instead of the system's (a PEM file).
        std::string caFile;
    };

    // Called on the download's own thread; the user interface hops to its main thread.
    struct Callbacks {
        // The expected length, -1 when the server does not say.
        std::function<void(int64_t expected)> didReceiveResponse;
        std::function<void(uint64_t received)> didReceiveData;
        // Exactly once, last.
        std::function<void(const QNBDownloadResult& result)> didFinish;
    };

    static constexpr int kMaximumRedirects = 5;

    // Runs on the calling thread; `cancel` may be set from another thread.
    static QNBDownloadResult Fetch(const std::string& url, const Options& options,
                                   const std::atomic<bool>* cancel = nullptr, const Callbacks* callbacks = nullptr);

    // A download on a thread of its own, started at once.
    QNBURLDownload(std::string url, Options options, Callbacks callbacks);
    // Cancels and joins.
    ~QNBURLDownload();
    QNBURLDownload(const QNBURLDownload&) = delete;
    QNBURLDownload& operator=(const QNBURLDownload&) = delete;

    // The transfer stops at its next chance and finishes with error 1 and the bytes so far.
    void Cancel() { mCancel = true; }
    // Waits for the end (after didFinish has returned).
    void Wait();

private:
    std::string mURL;
    Options mOptions;
    Callbacks mCallbacks;
    std::atomic<bool> mCancel{false};
    std::thread mThread;
};

// True for http and https URLs, the only ones we download.
bool IsDownloadableURL(const std::string& url);
