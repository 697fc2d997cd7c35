/*
 * Runs downloads against a local HTTP server and checks what becomes of the bytes, from the raw
 * transfer up to a diskette built on it. Each test gets a fresh fixture whose SetUp fills a folder
 * with a plain and a gzipped sector image and then starts the server on it. The lower tests call
 * the download directly and look at its error and data. The upper ones give a storage either a URL
 * to fetch or bytes already in hand, read tracks from it and decode them back into sectors. The
 * storage reports code 1 when no data was obtained and code 2 when the data is no usable image.
 */
#include "media/QNBURLDisketteStorage.h"
#include "media/QNBURLDownload.h"

#include "core/KXException.h"
#include "media/DisketteFactories.h"
#include "media/core/NibbleImageCodec.h"
#include "media/core/QNBTrackDenibbilizer.h"
#include "media/core/TrackNibblizer.h"
#include "platform/FlushScheduler.h"
#include "platform/RecordingHostServices.h"
#include "tests/support/Fixtures.h"
#include "tests/support/LocalServer.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using quenby::test::CodeOf;
using quenby::test::LocalServer;

// Sector n begins with the byte n and counts up from there, so the 16 sectors of a track all
// differ and decoding in the wrong sector order cannot give the same image.
std::vector<uint8_t> SectorImage()
{
    // 35 tracks x 16 sectors x 256 bytes.
    std::vector<uint8_t> image(143360);
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = uint8_t(i / 256 + i);
    return image;
}

class URLDisketteStorageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so no test reaches the null
        // server pointer.
        if (!quenby::test::HavePython())
            GTEST_SKIP() << "no " << quenby::test::kPython;
        root = quenby::test::TestTempDir() / "served";
        fs::create_directories(root);
        quenby::test::WriteAll(root / "disk.dsk", SectorImage());
        // The name stored inside the gzip data ends in .po although the served file is packed.gz;
        // the storage test below relies on this to get ProDOS order.
        auto packed = NibbleImageCodec::Gzip(SectorImage(), "inner.po");
        quenby::test::WriteAll(root / "packed.gz", *packed);
        server = std::make_unique<LocalServer>(root);
        // A fatal failure here stops the test before its body, which would otherwise build URLs
        // with port 0.
        ASSERT_NE(server->port, 0);
    }

    // Blocks until the transfer ends. The short timeouts make a stuck server fail the test instead
    // of hanging it.
    QNBDownloadResult Fetch(const std::string& path, uint64_t limit = 256000)
    {
        QNBURLDownload::Options options;
        options.maxBytes = limit;
        options.connectTimeoutSeconds = 5;
        options.stallTimeoutSeconds = 10;
        return QNBURLDownload::Fetch(server->URL(path), options);
    }

    fs::path root;
    std::unique_ptr<LocalServer> server;
};

// The download's own thread: also run under ThreadSanitizer.
using URLDownloadThreads = URLDisketteStorageTest;

}  // namespace

TEST_F(URLDisketteStorageTest, LimitPassesExactlyAndFailsOneByteOver)
{
    for (const char* kind : {"/bytes/", "/nolength/"}) {
        auto exact = Fetch(std::string(kind) + "1000", 1000);
        // The message after << is evaluated only when the check fails, so the empty error is not
        // dereferenced on success.
        EXPECT_FALSE(exact.error) << kind << exact.error->description;
        EXPECT_EQ(exact.data.size(), 1000u);
        auto over = Fetch(std::string(kind) + "1001", 1000);
        ASSERT_TRUE(over.error) << kind;
        EXPECT_TRUE(over.error->Is(QNBDownloadError::kTooBig)) << over.error->domain << over.error->code;
        // The data gathered before the limit struck may be kept, but the byte that went over must
        // not be in it.
        EXPECT_LE(over.data.size(), 1000u);
    }
    // Content decoding happens before the count: the limit holds for the decoded image.
    auto decoded = Fetch("/gzip/disk.dsk", 143360);
    ASSERT_FALSE(decoded.error) << decoded.error->description;
    EXPECT_EQ(decoded.data, SectorImage());
    auto tooMuch = Fetch("/gzip/disk.dsk", 143359);
    ASSERT_TRUE(tooMuch.error);
    EXPECT_TRUE(tooMuch.error->Is(QNBDownloadError::kTooBig));
}

TEST_F(URLDisketteStorageTest, OnlyHttpAndHttpsAreFollowed)
{
    fs::path local = root / "disk.dsk";
    // The first URL names a file that exists, so its refusal is about the scheme. These are turned
    // down with the download's own error, unlike the redirect targets below, which fail inside
    // libcurl.
    for (std::string url : {"file://" + local.string(), std::string("ftp://127.0.0.1/disk.dsk"),
                            std::string("gopher://127.0.0.1/x"), std::string("not a url")}) {
        QNBURLDownload::Options options;
        auto result = QNBURLDownload::Fetch(url, options);
        ASSERT_TRUE(result.error) << url;
        EXPECT_TRUE(result.error->Is(QNBDownloadError::kCannotHandle)) << url;
        EXPECT_TRUE(result.data.empty());
    }
    for (std::string target : {"file://" + local.string(), std::string("ftp://127.0.0.1/disk.dsk")}) {
        auto result = Fetch("/redirect?to=" + target);
        ASSERT_TRUE(result.error) << target;
        EXPECT_EQ(result.error->domain, "curl") << target;
        EXPECT_TRUE(result.data.empty()) << target;
    }
    // Five redirects are followed; the sixth is refused.
    auto five = Fetch("/hops/4");
    // The number in the path is one less than the redirects made: /hops/4 makes five, /hops/5 six.
    EXPECT_FALSE(five.error);
    EXPECT_EQ(five.data.size(), 10u);
    auto six = Fetch("/hops/5");
    ASSERT_TRUE(six.error);
    EXPECT_EQ(six.error->domain, "curl");
    auto redirected = Fetch("/redirect?to=/files/disk.dsk");
    EXPECT_FALSE(redirected.error);
    EXPECT_EQ(redirected.data.size(), 143360u);
    auto missing = Fetch("/files/none.dsk");
    EXPECT_TRUE(missing.error);
}

TEST_F(URLDownloadThreads, CancelStopsTheTransferWithTheBytesSoFar)
{
    // The callbacks run on the download's thread while this one polls, hence the atomics; the
    // result is a plain struct and needs the mutex.
    std::atomic<int64_t> expected{0};
    std::atomic<uint64_t> received{0};
    std::atomic<int> finishes{0};
    QNBDownloadResult finished;
    std::mutex mutex;
    QNBURLDownload::Callbacks callbacks;
    callbacks.didReceiveResponse = [&](int64_t length) { expected = length; };
    callbacks.didReceiveData = [&](uint64_t count) { received = count; };
    callbacks.didFinish = [&](const QNBDownloadResult& result) {
        std::lock_guard lock(mutex);
        finished = result;
        ++finishes;
    };
    QNBURLDownload::Options options;
    options.maxBytes = 100000000;
    // Declared after everything the callbacks capture by reference, so it is destroyed first, even
    // when an assertion below leaves the test early.
    QNBURLDownload download(server->URL("/slow"), options, callbacks);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // At about 2 KB/s the 500 bytes take a fraction of a second; the deadline only bounds a
    // transfer that never starts.
    while (received.load() < 500 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(received.load(), 500u);
    auto cancelled = std::chrono::steady_clock::now();
    download.Cancel();
    // Cancel only asks for the stop. The finish count and the result are settled once Wait has
    // returned.
    download.Wait();
    // Stopped without waiting for the transfer's end (100 MB at 2 KB/s): libcurl looks at
    // the flag with every block and at least once a second; 10 s leaves room for a loaded
    // machine.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 10s);
    EXPECT_EQ(expected.load(), 100000000);
    std::lock_guard lock(mutex);
    EXPECT_EQ(finishes.load(), 1);
    ASSERT_TRUE(finished.error);
    EXPECT_TRUE(finished.error->Is(QNBDownloadError::kCancelledByUser));
    EXPECT_GE(finished.data.size(), 500u);
    EXPECT_LT(finished.data.size(), 100000000u);
}

TEST_F(URLDisketteStorageTest, DownloadedImagesBecomeTracksByNameAndSize)
{
    auto image = SectorImage();
    struct Case {
        std::string url;
        std::vector<uint8_t> data;
        int order;  // 1 DOS, 4 ProDOS, 0 refused
    };
    // 35 tracks x 6656 nibbles, the size of a .nib image.
    std::vector<uint8_t> nib(232960, 0xFF);
    // Name and size must agree: nibble data called .dsk and sector data called .nib are both
    // refused. The case of the extension does not matter, and a name without one is taken as DOS
    // order.
    const Case cases[] = {
        {"http://h/disks/game.dsk", image, 1},
        {"http://h/disks/game.po", image, 4},
        {"http://h/disks/game.PO", image, 4},
        {"http://h/disks/game", image, 1},
        {"http://h/disks/game.dsk", nib, 0},
        {"http://h/disks/game.nib", image, 0},
        {"http://h/disks/game.img", std::vector<uint8_t>(143361), 0},
    };
    for (const Case& c : cases) {
        QNBURLDisketteStorage storage(c.url, c.data);
        TrackCollectionType tracks;
        int code = CodeOf([&] { storage.ReadTracks(tracks); });
        if (c.order == 0) {
            EXPECT_EQ(code, 2) << c.url;
            continue;
        }
        ASSERT_EQ(code, 0) << c.url;
        // The collection is indexed by half tracks, so the 35 whole tracks stand at 0, 2, ... 68
        // and the rest stay empty.
        ASSERT_EQ(tracks.size(), 100u);
        std::vector<uint8_t> back;
        ASSERT_TRUE(DenibblizeTracks(tracks, back, c.order, false)) << c.url;
        EXPECT_EQ(back, image) << c.url;
    }
    QNBURLDisketteStorage nibble("http://h/x.nib", nib);
    TrackCollectionType tracks;
    nibble.ReadTracks(tracks);
    EXPECT_EQ(tracks[0].size(), 6656u);
    // Track 34 is the last one, at index 68; index 70 would be track 35.
    EXPECT_EQ(tracks[2 * 34].size(), 6656u);
    EXPECT_TRUE(tracks[2 * 35].empty());
}

TEST_F(URLDisketteStorageTest, GzipImagesAreJudgedByTheirInnerName)
{
    auto image = SectorImage();
    auto named = NibbleImageCodec::Gzip(image, "inner.po");
    auto nameless = NibbleImageCodec::Gzip(image, "");
    struct Case {
        std::vector<uint8_t> data;
        int order;
    };
    // The URL says .dsk in both cases. The inner .po overrides it and gives order 4; without an
    // inner name the order is 1.
    for (const Case& c : {Case{*named, 4}, Case{*nameless, 1}}) {
        QNBURLDisketteStorage storage("http://h/a/disk.dsk.gz", c.data);
        TrackCollectionType tracks;
        storage.ReadTracks(tracks);
        std::vector<uint8_t> back;
        ASSERT_TRUE(DenibblizeTracks(tracks, back, c.order, false));
        EXPECT_EQ(back, image);
    }
    // Starts with the gzip signature but holds no valid stream. This is bad data (2), not a failed
    // download (1).
    QNBURLDisketteStorage broken("http://h/a/disk.gz", std::vector<uint8_t>{0x1F, 0x8B, 1, 2, 3});
    TrackCollectionType tracks;
    EXPECT_EQ(CodeOf([&] { broken.ReadTracks(tracks); }), 2);
}

TEST_F(URLDisketteStorageTest, WithoutDataTheStorageDownloadsAndKeepsWritesInMemory)
{
    QNBURLDisketteStorage storage(server->URL("/files/packed.gz"), std::nullopt);
    EXPECT_EQ(storage.GetName(), "packed");
    EXPECT_EQ(storage.GetLocation(), server->URL("/files/packed.gz"));
    EXPECT_FALSE(storage.IsWriteProtected());
    EXPECT_EQ(storage.GetLocationKind(), 5);
    TrackCollectionType tracks;
    storage.ReadTracks(tracks);
    std::vector<uint8_t> back;
    // Order 4 comes from the inner name inner.po, as the URL itself gives no order.
    ASSERT_TRUE(DenibblizeTracks(tracks, back, 4, false));
    EXPECT_EQ(back, SectorImage());
    TrackCollectionType changed = tracks;
    changed[0][100] = 0x96;
    storage.WriteTracks(changed, true);
    TrackCollectionType again;
    storage.ReadTracks(again);
    // Reading after a write gives back the written tracks, not the image as downloaded.
    EXPECT_EQ(again, changed);

    QNBURLDisketteStorage missing(server->URL("/files/none.dsk"), std::nullopt);
    EXPECT_EQ(CodeOf([&] { missing.ReadTracks(tracks); }), 1);
    // One byte over the 256000 that the storage accepts.
    QNBURLDisketteStorage tooBig(server->URL("/bytes/256001"), std::nullopt);
    EXPECT_EQ(CodeOf([&] { tooBig.ReadTracks(tracks); }), 1);
    QNBURLDisketteStorage local("file://" + (root / "disk.dsk").string(), std::nullopt);
    EXPECT_EQ(CodeOf([&] { local.ReadTracks(tracks); }), 1);
    // Zero bytes count as a failed download (1), not as a malformed image (2).
    QNBURLDisketteStorage empty("http://h/x.dsk", std::vector<uint8_t>{});
    EXPECT_EQ(CodeOf([&] { empty.ReadTracks(tracks); }), 1);
}

TEST_F(URLDisketteStorageTest, DisketteOverADownloadIsNeverWriteProtectedAndWritesNoFile)
{
    ManualFlushScheduler scheduler;
    // The installed pointer refers to a local object, so it must be taken out again before the
    // test returns.
    FlushSchedulers::Install(&scheduler);
    CountingMachineLock lock;
    auto document = std::make_shared<RecordingDocument>();
    auto before = std::distance(fs::directory_iterator(root), {});
    {
        auto diskette = CreateDisketteForStorage(
            lock, document, std::make_unique<QNBURLDisketteStorage>(server->URL("/files/disk.dsk"), std::nullopt));
        EXPECT_FALSE(diskette->IsWriteProtected());
        int kind = 0;
        EXPECT_EQ(diskette->GetLocation(kind), server->URL("/files/disk.dsk"));
        EXPECT_EQ(kind, 5);
        EXPECT_FALSE(diskette->GetPath());
        uint64_t position = 10;
        // Declared after the diskette, so at the closing brace the lock is released before the
        // diskette is destroyed.
        MachineLockGuard guard(lock);
        diskette->WriteNibble(0, position, 0x96);
    }
    // Counted only after the diskette is gone, so a file written during its destruction would show
    // up too.
    EXPECT_EQ(std::distance(fs::directory_iterator(root), {}), before);
    FlushSchedulers::Install(nullptr);
}
