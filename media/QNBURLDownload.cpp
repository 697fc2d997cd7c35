#include "media/QNBURLDownload.h"

#include <curl/curl.h>

#include <strings.h>

namespace {

void InitializeCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> SchemeOf(const std::string& url)
{
    CURLU* handle = curl_url();
    if (!handle)
        return std::nullopt;
    std::optional<std::string> scheme;
    char* text = nullptr;
    if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(handle, CURLUPART_SCHEME, &text, 0) == CURLUE_OK && text) {
        scheme = text;
        curl_free(text);
    }
    curl_url_cleanup(handle);
    return scheme;
}

struct Transfer {
    const QNBURLDownload::Options* options;
    const std::atomic<bool>* cancel;
    const QNBURLDownload::Callbacks* callbacks;
    CURL* curl;
    std::vector<uint8_t> data;
    bool cancelled = false;
    bool tooBig = false;
    bool responded = false;

    bool CancelRequested() const { return cancel && cancel->load(); }

    void Respond()
    {
        if (responded)
            return;
        responded = true;
        curl_off_t expected = -1;
        if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected) != CURLE_OK)
            expected = -1;
        if (callbacks && callbacks->didReceiveResponse)
            callbacks->didReceiveResponse(expected < 0 ? -1 : int64_t(expected));
    }
};

size_t OnData(char* bytes, size_t size, size_t count, void* user)
{
    auto* transfer = static_cast<Transfer*>(user);
    size_t length = size * count;
    if (transfer->CancelRequested()) {
        transfer->cancelled = true;
        return length == 0 ? 1 : 0;
    }
    transfer->Respond();
    if (transfer->data.size() + length > transfer->options->maxBytes) {
        transfer->tooBig = true;
        return length == 0 ? 1 : 0;
    }
    transfer->data.insert(transfer->data.end(), bytes, bytes + length);
    if (transfer->callbacks && transfer->callbacks->didReceiveData)
        transfer->callbacks->didReceiveData(transfer->data.size());
    return length;
}

// libcurl calls this at least once a second even while nothing arrives, so a cancel is
// noticed on a silent connection too.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->CancelRequested()) {
        transfer->cancelled = true;
        return 1;
    }
    return 0;
}

QNBDownloadError OwnError(int code, const std::string& description)
{
    return {QNBDownloadError::kDomain, code, description};
}

}  // namespace

bool IsDownloadableURL(const std::string& url)
{
    auto scheme = SchemeOf(url);
    return scheme && (strcasecmp(scheme->c_str(), "http") == 0 || strcasecmp(scheme->c_str(), "https") == 0);
}

QNBDownloadResult QNBURLDownload::Fetch(const std::string& url, const Options& options,
                                        const std::atomic<bool>* cancel, const Callbacks* callbacks)
{
    QNBDownloadResult result;
    auto finish = [&]() -> QNBDownloadResult {
        if (callbacks && callbacks->didFinish)
            callbacks->didFinish(result);
        return result;
    };
    InitializeCurlOnce();
    const auto scheme = SchemeOf(url);
    if (!IsDownloadableURL(url) || (options.httpsOnly && strcasecmp(scheme->c_str(), "https") != 0)) {
        result.error = OwnError(QNBDownloadError::kCannotHandle, "Cannot download " + url);
        return finish();
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        result.error = QNBDownloadError{"curl", CURLE_FAILED_INIT, curl_easy_strerror(CURLE_FAILED_INIT)};
        return finish();
    }
    Transfer transfer{&options, cancel, callbacks, curl, {}};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    const char* protocols = options.httpsOnly ? "https" : "http,https";
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, protocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    if (!options.caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, long(kMaximumRedirects));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.stallTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, options.totalTimeoutSeconds);
    // Content decoding as browsers do it; the limit applies to the decoded bytes.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Quenby");
    CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK)
        transfer.Respond();
    curl_easy_cleanup(curl);

    result.data = std::move(transfer.data);
    if (transfer.cancelled || (code != CURLE_OK && transfer.CancelRequested()))
        result.error = OwnError(QNBDownloadError::kCancelledByUser, "The download was cancelled");
    else if (transfer.tooBig)
        result.error = OwnError(QNBDownloadError::kTooBig, "The download is larger than allowed");
    else if (code != CURLE_OK)
        result.error = QNBDownloadError{"curl", int(code), message[0] ? message : curl_easy_strerror(code)};
    return finish();
}

QNBURLDownload::QNBURLDownload(std::string url, Options options, Callbacks callbacks)
    : mURL(std::move(url)), mOptions(options), mCallbacks(std::move(callbacks))
{
    mThread = std::thread([this] { Fetch(mURL, mOptions, &mCancel, &mCallbacks); });
}

QNBURLDownload::~QNBURLDownload()
{
    Cancel();
    Wait();
}

void QNBURLDownload::Wait()
{
    if (mThread.joinable())
        mThread.join();
}
