#include "media/QNBURLDisketteStorage.h"

#include "core/KXException.h"
#include "media/MediaPaths.h"
#include "media/QNBURLDownload.h"
#include "media/core/NibbleImageCodec.h"
#include "media/core/TrackNibblizer.h"

#include <curl/curl.h>

#include <strings.h>

namespace {

constexpr size_t kSectorImageSize = 143360;
constexpr size_t kNibbleImageSize = 232960;

// The URL's path, percent-decoded; the text itself when it is no URL.
std::string PathOf(const std::string& url)
{
    std::string path = url;
    if (CURLU* handle = curl_url()) {
        char* text = nullptr;
        if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_PATH, &text, CURLU_URLDECODE) == CURLUE_OK && text) {
            path = text;
            curl_free(text);
        }
        curl_url_cleanup(handle);
    }
    return path;
}

std::string ExtensionOf(const std::string& name)
{
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(dot + 1);
}

bool Is(const std::string& extension, const char* wanted) { return strcasecmp(extension.c_str(), wanted) == 0; }

}  // namespace

QNBURLDisketteStorage::QNBURLDisketteStorage(std::string url, std::optional<std::vector<uint8_t>> data)
    : mURL(std::move(url)), mData(std::move(data))
{
}

int QNBURLDisketteStorage::FormatForImage(const std::string& name, size_t size)
{
    std::string extension = ExtensionOf(name);
    if (Is(extension, "dsk") || Is(extension, "do"))
        return size == kSectorImageSize ? NibbleImageCodec::kDOSOrder : 0;
    if (Is(extension, "po"))
        return size == kSectorImageSize ? NibbleImageCodec::kProDOSOrder : 0;
    if (Is(extension, "nib"))
        return size == kNibbleImageSize ? NibbleImageCodec::kNibble : 0;
    if (size == kSectorImageSize)
        return NibbleImageCodec::kDOSOrder;
    if (size == kNibbleImageSize)
        return NibbleImageCodec::kNibble;
    return 0;
}

void QNBURLDisketteStorage::ReadTracks(TrackCollectionType& tracks)
{
    if (mLoaded) {
        tracks = mTracks;
        return;
    }
    std::vector<uint8_t> data;
    if (mData) {
        data = *mData;
    } else {
        QNBURLDownload::Options options;
        options.maxBytes = kDownloadLimit;
        auto result = QNBURLDownload::Fetch(mURL, options);
        if (!result.error)
            data = std::move(result.data);
    }
    if (data.empty())
        throw KXException("QNBURLDisketteStorage", 1, GetLocation().c_str());

    std::string name = LastPathComponent(PathOf(mURL));
    if (NibbleImageCodec::IsGzipName(name)) {
        std::string headerName;
        auto inflated = NibbleImageCodec::Gunzip(data.data(), data.size(), headerName);
        if (!inflated)
            throw KXException("QNBURLDisketteStorage", 2);
        data = std::move(*inflated);
        // A header without a name leaves the size alone to tell the format.
        name = headerName;
    }
    int format = FormatForImage(name, data.size());
    if (format == NibbleImageCodec::kNibble)
        NibImageToTracks(data.data(), data.size(), tracks);
    else if (format != 0)
        NibblizeSectorImage(data.data(), 35, tracks, format);
    else
        throw KXException("QNBURLDisketteStorage", 2);
    mTracks = tracks;
    mLoaded = true;
}

void QNBURLDisketteStorage::WriteTracks(const TrackCollectionType& tracks, bool)
{
    mTracks = tracks;
    mLoaded = true;
}

std::string QNBURLDisketteStorage::GetName() { return WithoutExtension(LastPathComponent(PathOf(mURL))); }

std::string QNBURLDisketteStorage::GetLocation()
{
    std::string location = mURL;
    if (CURLU* handle = curl_url()) {
        char* text = nullptr;
        if (curl_url_set(handle, CURLUPART_URL, mURL.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
            curl_url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            location = text;
            curl_free(text);
        }
        curl_url_cleanup(handle);
    }
    return location;
}
