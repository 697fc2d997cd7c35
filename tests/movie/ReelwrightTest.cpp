#include "libs/movie/Reelwright.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "libs/movie/RWMovieWriter.h"
#include "tests/movie/LogCapture.h"
#include "tests/support/MovieProbe.h"
#include "tests/movie/TestMainQueue.h"
#include "tests/movie/TestPattern.h"
#include "tests/movie/TestProvider.h"
#include "tests/support/Fixtures.h"
#include "tests/support/SpecialFiles.h"
#include "tests/support/Unprivileged.h"

using namespace std::chrono_literals;
using movietest::TestProvider;

namespace {

constexpr ReelwrightSize kSmall = {96, 64};

std::filesystem::path MoviePath(const std::string& name = "movie.mov")
{
    return quenby::test::TestTempDir() / name;
}

std::shared_ptr<TestProvider> PatternProvider(ReelwrightSize size = kSmall)
{
    const int width = static_cast<int>(size.width);
    const int height = static_cast<int>(size.height);
    return std::make_shared<TestProvider>(
        size, [width, height](int tick) { return movietest::MakePattern(tick, width, height); });
}

int FrameCount(const std::filesystem::path& movie)
{
    const auto stream = movietest::ProbeStream(movie, "v:0");
    const auto frames = stream.find("nb_read_frames");
    return frames == stream.end() ? -1 : std::stoi(frames->second);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

// ---------------------------------------------------------------------------------------
// Set-up, errors of start and stop, and drawing into the pixel buffer

TEST(Reelwright, RateIsClampedToOneToThirty)
{
    const std::pair<int64_t, int64_t> cases[] = {
        {45, 30}, {60, 30}, {30, 30}, {15, 15}, {1, 1}, {0, 1}, {-5, 1}, {INT64_MIN, 1}, {INT64_MAX, 30},
    };
    for (const auto& [asked, used] : cases)
        EXPECT_EQ(Reelwright(MoviePath(), ReelwrightVideoCodecHEVC, asked).framesPerSecond(), used) << asked;
}

TEST(Reelwright, StartFailuresGiveTheirCodeLogTheirLineAndLeaveNothing)
{
    struct Case {
        const char* what;
        bool delegate;
        const char* codec;
        ReelwrightSize size;
        std::string path;
        int64_t code;
        std::string line; // the logged line, or its beginning when it ends in "; "
    };
    const std::string movie = MoviePath().string();
    const Case cases[] = {
        {"no delegate", false, "hvc1", kSmall, movie, 1, "Reelwright: Cannot start recording without a delegate"},
        {"unknown codec", true, "mp4v", kSmall, movie, 3, "Error: cannot create video writer input"},
        {"odd width for 4:2:0", true, "avc1", {95, 64}, movie, 3, "Error: cannot create video writer input"},
        {"no picture size", true, "hvc1", {0, 0}, movie, 3, "Error: cannot create video writer input"},
        {"size beyond limit", true, "hvc1", {1e9, 64}, movie, 3, "Error: cannot create video writer input"},
        {"size not a number", true, "hvc1", {NAN, 64}, movie, 3, "Error: cannot create video writer input"},
        {"no file name", true, "hvc1", kSmall, "", 3, "Error: cannot create video writer; "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        movietest::LogCapture log;
        auto provider = PatternProvider(c.size);
        Reelwright recorder(c.path, c.codec, 30);
        if (c.delegate)
            recorder.setDelegate(provider);
        const std::optional<ReelwrightError> error = recorder.start();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "Reelwright");
        EXPECT_EQ(error->code(), c.code);
        EXPECT_TRUE(error->description().empty());
        const std::vector<std::string> lines = log.Lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.line.size()), c.line);
        if (c.line.ends_with("; ")) {
            EXPECT_GT(lines[0].size(), c.line.size()) << "the writer's reason follows";
        }
        EXPECT_FALSE(recorder.recording());
        EXPECT_FALSE(std::filesystem::exists(MoviePath()));
        EXPECT_EQ(provider->Ticks(), 0);
    }
}

TEST(Reelwright, FolderAtTheMoviePathGivesCode4AndIsKept)
{
    movietest::LogCapture log;
    const std::filesystem::path folder = MoviePath("Movie.mov");
    std::filesystem::create_directory(folder);
    std::ofstream(folder / "inside.txt") << "keep";
    auto provider = PatternProvider();
    Reelwright recorder(folder, ReelwrightVideoCodecHEVC, 30);
    recorder.setDelegate(provider);

    const std::optional<ReelwrightError> error = recorder.start();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->IsReelwright(ReelwrightErrorOutputFile));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Error: Reelwright won't delete directory"});
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(std::filesystem::exists(folder / "inside.txt"));
}

TEST(Reelwright, ADeviceOrFifoAtTheMoviePathGivesCode4AndIsKept)
{
    // The device is a node of the test's own only for root; elsewhere it is a link, which
    // may go.
    std::vector<quenby::test::SpecialKind> kinds = {quenby::test::SpecialKind::Fifo};
    if (::geteuid() == 0)
        kinds.push_back(quenby::test::SpecialKind::Full);
    for (quenby::test::SpecialKind kind : kinds) {
        movietest::LogCapture log;
        const std::filesystem::path path =
            MoviePath(std::string(kind == quenby::test::SpecialKind::Fifo ? "fifo" : "full") + ".mov");
        ASSERT_TRUE(quenby::test::MakeSpecial(kind, path));
        auto provider = PatternProvider();
        Reelwright recorder(path, ReelwrightVideoCodecHEVC, 30);
        recorder.setDelegate(provider);
        const std::optional<ReelwrightError> error = recorder.start();
        ASSERT_TRUE(error) << quenby::test::SpecialKindName(kind);
        EXPECT_TRUE(error->IsReelwright(ReelwrightErrorOutputFile));
        EXPECT_TRUE(quenby::test::IsStillSpecial(kind, path)) << quenby::test::SpecialKindName(kind);
    }
}

TEST(Reelwright, OldMovieThatCannotBeDeletedGivesCode4)
{
    // The old movie sits in a folder that only root may change; the recorder runs as an
    // unprivileged user, so removing the file fails with the system's reason.
    quenby::test::UnprivilegedPlace place;
    QUENBY_REQUIRE_UNPRIVILEGED_PLACE(place);
    const std::filesystem::path folder = place.Path() / "locked";
    std::filesystem::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    const std::filesystem::path movie = folder / "old.mov";
    std::ofstream(movie) << "old movie";

    const int result = quenby::test::RunAsUnprivileged([&movie] {
        movietest::LogCapture log;
        auto provider = PatternProvider();
        Reelwright recorder(movie, ReelwrightVideoCodecHEVC, 30);
        recorder.setDelegate(provider);
        const std::optional<ReelwrightError> error = recorder.start();
        if (!error || !error->IsReelwright(ReelwrightErrorOutputFile))
            return 1;
        const std::string expected = "Error: failure to delete iten at " + movie.string() + "; Permission denied";
        return log.Lines() == std::vector<std::string>{expected} ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(std::filesystem::exists(movie));
}

TEST(Reelwright, StopWithoutRecordingGivesCode6AtOnceOnTheCallersThread)
{
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecHEVC, 30);
    int calls = 0;
    std::thread::id thread;
    recorder.stopWithCompletionHandler([&](const std::optional<ReelwrightError>& error) {
        ++calls;
        thread = std::this_thread::get_id();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->IsReelwright(ReelwrightErrorNotRecording));
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST(Reelwright, PauseIsIgnoredWhileNotRecording)
{
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecHEVC, 30);
    recorder.setPaused(true);
    EXPECT_FALSE(recorder.paused());
    EXPECT_FALSE(recorder.recording());
}

TEST(Reelwright, CopyImageCropsOrPadsToTheBufferAndKeepsItsRowLength)
{
    struct Case {
        const char* what;
        int width, height;
        size_t pixelsPerRow;
    };
    // The buffer is 5 x 3; its rows are padded to 16 pixels.
    const Case cases[] = {
        {"same size", 5, 3, 5},
        {"wider and taller: cropped", 9, 7, 9},
        {"narrower and shorter: padded with black", 2, 1, 2},
        {"own rows longer than the picture", 4, 3, 11},
        {"one pixel", 1, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint32_t> pixels(c.pixelsPerRow * static_cast<size_t>(c.height));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < static_cast<int>(c.pixelsPerRow); ++x)
                pixels[static_cast<size_t>(y) * c.pixelsPerRow + x] =
                    x < c.width ? 0xFF000000u | static_cast<uint32_t>(y << 8 | x) : 0xDEADBEEFu;
        const ReelwrightImage image(c.width, c.height, c.pixelsPerRow, std::move(pixels));
        RWPixelBuffer buffer(5, 3);
        ASSERT_GE(buffer.PixelsPerRow(), 5u);
        for (int y = 0; y < 3; ++y)
            std::fill(buffer.Row(y), buffer.Row(y) + buffer.PixelsPerRow(), 0x12345678u);

        ASSERT_TRUE(Reelwright::copyImage(image, buffer));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                const uint32_t expected =
                    x < c.width && y < c.height ? 0xFF000000u | static_cast<uint32_t>(y << 8 | x) : 0xFF000000u;
                EXPECT_EQ(buffer.Row(y)[x], expected) << x << "," << y;
            }
            // Beyond the buffer's width its row padding is not the picture's business.
            for (size_t x = 5; x < buffer.PixelsPerRow(); ++x)
                EXPECT_EQ(buffer.Row(y)[x], 0x12345678u);
        }
    }
}

TEST(Reelwright, CopyImageRefusesPicturesWhosePixelsDoNotCoverThem)
{
    const ReelwrightImage cases[] = {
        ReelwrightImage(4, 4, 4, std::vector<uint32_t>(15)),  // one pixel short
        ReelwrightImage(4, 4, 3, std::vector<uint32_t>(64)),  // rows shorter than the width
        ReelwrightImage(0, 4, 0, {}),
        ReelwrightImage(4, -1, 4, std::vector<uint32_t>(16)),
        ReelwrightImage(2, 2, SIZE_MAX / 2, std::vector<uint32_t>(4)), // stride overflows
    };
    for (const ReelwrightImage& image : cases) {
        RWPixelBuffer buffer(4, 4);
        buffer.Row(0)[0] = 0x12345678u;
        EXPECT_FALSE(Reelwright::copyImage(image, buffer));
        EXPECT_EQ(buffer.Row(0)[0], 0x12345678u) << "nothing drawn";
    }
    // The last row needs only its own pixels.
    EXPECT_TRUE(ReelwrightImage(4, 2, 10, std::vector<uint32_t>(14)).IsWellFormed());
}

// ---------------------------------------------------------------------------------------
// Recordings whose checks do not depend on the rate being kept

TEST(ReelwrightThreads, StartWhileRecordingGivesCode2AndKeepsTheRecording)
{
    movietest::LogCapture log;
    auto provider = PatternProvider();
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecH264, 30);
    recorder.setDelegate(provider);
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(provider->WaitForTicks(3, 10s));

    const std::optional<ReelwrightError> again = recorder.start();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->IsReelwright(ReelwrightErrorAlreadyRecording));
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{"Reelwright: recording cannot be started more than once at the same time"});
    EXPECT_TRUE(recorder.recording());
    const int ticks = provider->Ticks();
    EXPECT_TRUE(provider->WaitForTicks(ticks + 3, 10s)) << "the first recording goes on";

    EXPECT_FALSE(movietest::StopAndWait(recorder));
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(FrameCount(MoviePath()), provider->Supplied() - static_cast<int>(recorder.droppedFramesCount()));
    EXPECT_TRUE(movietest::DecodesCleanly(MoviePath()));
}

TEST(ReelwrightThreads, ExistingMovieIsReplacedAndTheRecorderCanStartAgain)
{
    const std::filesystem::path movie = MoviePath();
    std::ofstream(movie) << "not a movie";
    auto provider = PatternProvider();
    Reelwright recorder(movie, ReelwrightVideoCodecHEVC, 30);
    recorder.setDelegate(provider);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const int before = provider->Supplied();
        ASSERT_FALSE(recorder.start());
        ASSERT_TRUE(provider->WaitForTicks(provider->Ticks() + 4, 10s));
        EXPECT_FALSE(movietest::StopAndWait(recorder));
        EXPECT_EQ(FrameCount(movie), provider->Supplied() - before - static_cast<int>(recorder.droppedFramesCount()));
        EXPECT_TRUE(movietest::DecodesCleanly(movie));
    }
}

TEST(ReelwrightThreads, ProviderWithoutPicturesAddsNoFrames)
{
    auto provider = std::make_shared<TestProvider>(kSmall, [](int) { return nullptr; });
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecHEVC, 30);
    recorder.setDelegate(provider);
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(provider->WaitForTicks(6, 10s));
    const std::optional<ReelwrightError> error = movietest::StopAndWait(recorder);
    EXPECT_FALSE(error) << error->Describe();
    EXPECT_EQ(recorder.droppedFramesCount(), 0u);
    EXPECT_EQ(recorder.maxConsecutiveDroppedFramesCount(), 0u);
    EXPECT_TRUE(std::filesystem::exists(MoviePath()));
    EXPECT_TRUE(movietest::FrameTimes(MoviePath()).empty());
    EXPECT_TRUE(movietest::DecodesCleanly(MoviePath()));
}

TEST(ReelwrightThreads, FrameSizeChangeIsCroppedOrPaddedToTheMoviesSize)
{
    // Solid pictures: red at the movie's size, then a larger one whose top-left 96 x 64 is
    // green (the rest blue, which must never show), then a smaller white one (padded black).
    auto solid = [](int width, int height, uint32_t inside, int insideWidth, int insideHeight, uint32_t outside) {
        auto image = std::make_shared<ReelwrightImage>(width, height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image->Row(y)[x] = x < insideWidth && y < insideHeight ? inside : outside;
        return image;
    };
    const auto red = solid(96, 64, 0xFFFF0000u, 96, 64, 0);
    const auto large = solid(160, 120, 0xFF00FF00u, 96, 64, 0xFF0000FFu);
    const auto small = solid(40, 30, 0xFFFFFFFFu, 40, 30, 0);
    std::shared_ptr<TestProvider> provider;
    provider = std::make_shared<TestProvider>(kSmall, [&](int tick) -> std::shared_ptr<const ReelwrightImage> {
        if (tick == 5)
            provider->SetSize({160, 120});
        if (tick == 10)
            provider->SetSize({40, 30});
        return tick < 5 ? red : tick < 10 ? large : small;
    });
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecH264, 30);
    recorder.setDelegate(provider);
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(provider->WaitForTicks(15, 10s));
    EXPECT_FALSE(movietest::StopAndWait(recorder));

    const auto stream = movietest::ProbeStream(MoviePath(), "v:0");
    EXPECT_EQ(stream.at("width"), "96");
    EXPECT_EQ(stream.at("height"), "64");
    const auto frames = movietest::DecodeRgb(MoviePath(), 96, 64);
    ASSERT_EQ(static_cast<int>(frames.size()), provider->Supplied() - static_cast<int>(recorder.droppedFramesCount()));
    auto pixel = [](const std::vector<uint8_t>& frame, int x, int y) {
        const uint8_t* p = &frame[(static_cast<size_t>(y) * 96 + x) * 3];
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
        for (int i = 0; i < 3; ++i)
            if (std::abs(got[i] - want[i]) > 24)
                return false;
        return true;
    };
    int phase = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        int now;
        if (near(pixel(frames[i], 48, 32), {255, 0, 0}))
            now = 0;
        else if (near(pixel(frames[i], 48, 32), {0, 255, 0}))
            now = 1;
        else
            now = 2;
        EXPECT_GE(now, phase) << "pictures in the order supplied";
        phase = now;
        if (now == 1) {
            EXPECT_TRUE(near(pixel(frames[i], 92, 60), {0, 255, 0})) << "cropped, no blue";
        } else if (now == 2) {
            EXPECT_TRUE(near(pixel(frames[i], 10, 10), {255, 255, 255}));
            EXPECT_TRUE(near(pixel(frames[i], 80, 50), {0, 0, 0})) << "padded black";
            EXPECT_TRUE(near(pixel(frames[i], 48, 32), {0, 0, 0}));
        }
    }
    EXPECT_EQ(phase, 2);
}

TEST(ReelwrightThreads, ReleasingARunningRecorderStopsItAndFinishesTheMovie)
{
    auto provider = PatternProvider();
    auto recorder = std::make_unique<Reelwright>(MoviePath(), ReelwrightVideoCodecHEVC, 30);
    recorder->setDelegate(provider);
    ASSERT_FALSE(recorder->start());
    ASSERT_TRUE(provider->WaitForTicks(5, 10s));
    recorder.reset();

    const int ticks = provider->Ticks();
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(provider->Ticks(), ticks) << "no frame is asked for after the release";
    EXPECT_TRUE(provider->Errors().empty());
    const int frames = FrameCount(MoviePath());
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, provider->Supplied());
    EXPECT_TRUE(movietest::DecodesCleanly(MoviePath()));
}

TEST(ReelwrightThreads, ProviderMayStopTheRecordingFromItsOwnCallback)
{
    movietest::TestMainQueue mainQueue;
    Reelwright* recorder = nullptr;
    std::mutex mutex;
    std::vector<std::optional<ReelwrightError>> stops;
    auto provider = std::make_shared<TestProvider>(kSmall, [&](int tick) {
        if (tick == 4)
            recorder->stopWithCompletionHandler([&](const std::optional<ReelwrightError>& error) {
                std::lock_guard<std::mutex> lock(mutex);
                stops.push_back(error);
            });
        return movietest::MakePattern(tick, 96, 64);
    });
    Reelwright movie(MoviePath(), ReelwrightVideoCodecHEVC, 30, mainQueue.Executor());
    recorder = &movie;
    movie.setDelegate(provider);
    ASSERT_FALSE(movie.start());
    ASSERT_TRUE(mainQueue.RunUntil(
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            return !stops.empty();
        },
        10s));
    EXPECT_FALSE(stops[0]) << stops[0]->Describe();
    EXPECT_FALSE(movie.recording());
    EXPECT_EQ(FrameCount(MoviePath()), provider->Supplied() - static_cast<int>(movie.droppedFramesCount()));
    EXPECT_TRUE(movietest::DecodesCleanly(MoviePath()));
}

// A frame that cannot be processed cancels the recording. Whichever stop comes first gets
// code 5, the later one code 6; the delegate hears code 5 on the main executor; the frames
// recorded before still make a playable movie, unless the movie could not be written at all.
TEST(ReelwrightThreads, FailedFrameCancelsTheRecording)
{
    enum class Order { MainQueueFirst, CallerStopsFirst, LibraryMainQueue };
    struct Case {
        const char* what;
        bool missingFolder; // the writer cannot even open the file: the first frame fails
        Order order;
    };
    const Case cases[] = {
        {"malformed picture, main queue stops first", false, Order::MainQueueFirst},
        {"malformed picture, caller stops first", false, Order::CallerStopsFirst},
        {"movie folder missing, main queue stops first", true, Order::MainQueueFirst},
        {"malformed picture, no main queue given", false, Order::LibraryMainQueue},
    };
    constexpr int kGoodFrames = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        movietest::LogCapture log;
        movietest::TestMainQueue mainQueue;
        const std::filesystem::path movie =
            c.missingFolder ? quenby::test::TestTempDir() / "no such folder" / "movie.mov" : MoviePath();
        std::filesystem::remove(movie);
        auto provider =
            std::make_shared<TestProvider>(kSmall, [](int tick) -> std::shared_ptr<const ReelwrightImage> {
                if (tick < kGoodFrames)
                    return movietest::MakePattern(tick, 96, 64);
                return std::make_shared<ReelwrightImage>(96, 64, 96, std::vector<uint32_t>(10));
            });
        Reelwright recorder(movie, ReelwrightVideoCodecHEVC, 30,
                            c.order == Order::LibraryMainQueue ? ReelwrightExecutor() : mainQueue.Executor());
        recorder.setDelegate(provider);
        ASSERT_FALSE(recorder.start());
        const std::string canceled = "Error: movie recording canceled due to error";

        std::vector<std::optional<ReelwrightError>> stops;
        auto stop = [&] {
            recorder.stopWithCompletionHandler([&](const std::optional<ReelwrightError>& error) {
                stops.push_back(error);
            });
        };
        if (c.order == Order::MainQueueFirst) {
            ASSERT_TRUE(mainQueue.RunUntil([&] { return !provider->Errors().empty(); }, 10s));
            EXPECT_EQ(provider->ErrorThreads().at(0), std::this_thread::get_id()) << "on the main executor";
            stop();
            ASSERT_EQ(stops.size(), 1u) << "at once";
            EXPECT_TRUE(stops[0]->IsReelwright(ReelwrightErrorNotRecording));
        } else if (c.order == Order::CallerStopsFirst) {
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (!Contains(log.Lines(), canceled) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            stop();
            ASSERT_EQ(stops.size(), 1u) << "at once";
            EXPECT_TRUE(stops[0]->IsReelwright(ReelwrightErrorCanceled));
            EXPECT_TRUE(provider->Errors().empty()) << "the main queue has not run yet";
            ASSERT_TRUE(mainQueue.RunUntil([&] { return !provider->Errors().empty(); }, 10s));
        } else {
            ASSERT_TRUE(provider->WaitForError(10s));
            EXPECT_NE(provider->ErrorThreads().at(0), std::this_thread::get_id());
            stop();
            ASSERT_EQ(stops.size(), 1u);
            EXPECT_TRUE(stops[0]->IsReelwright(ReelwrightErrorNotRecording));
        }
        ASSERT_EQ(provider->Errors().size(), 1u);
        EXPECT_TRUE(provider->Errors()[0].IsReelwright(ReelwrightErrorCanceled));
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(std::count(lines.begin(), lines.end(), canceled), 1);
        EXPECT_FALSE(recorder.recording());
        EXPECT_EQ(mainQueue.Pending(), 0u);

        if (c.missingFolder) {
            EXPECT_EQ(provider->Ticks(), 1) << "the first frame failed";
            EXPECT_FALSE(std::filesystem::exists(movie));
        } else {
            EXPECT_EQ(provider->Ticks(), kGoodFrames + 1) << "no frame after the failed one";
            EXPECT_EQ(FrameCount(movie), kGoodFrames - static_cast<int>(recorder.droppedFramesCount()));
            EXPECT_TRUE(movietest::DecodesCleanly(movie));
        }
    }
}

namespace {

// The system at its limit of threads, for the library's n-th thread from now on (1 is the
// next one), as pthread_create refuses it; none refused after the test.
class RefusingThreadMaker {
public:
    explicit RefusingThreadMaker(int nth)
    {
        ReelwrightSetThreadMaker([this, nth](std::function<void()> body) {
            if (++mRequests == nth)
                throw std::system_error(EAGAIN, std::system_category());
            return std::thread(std::move(body));
        });
    }
    ~RefusingThreadMaker() { ReelwrightSetThreadMaker({}); }

private:
    std::atomic<int> mRequests{0};
};

} // namespace

TEST(ReelwrightThreads, ARecordingThreadTheSystemRefusesGivesCode3AndLeavesNothing)
{
    movietest::LogCapture log;
    auto provider = PatternProvider();
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecHEVC, 30);
    recorder.setDelegate(provider);
    {
        RefusingThreadMaker refusing(1);
        const std::optional<ReelwrightError> error = recorder.start();
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->IsReelwright(ReelwrightErrorWriterSetup));
    }
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Error: cannot start the recording thread; " + std::system_category().message(EAGAIN));
    EXPECT_FALSE(recorder.recording());
    EXPECT_FALSE(std::filesystem::exists(MoviePath()));
    EXPECT_EQ(provider->Ticks(), 0);

    // Given its threads, the same recorder records.
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(provider->WaitForTicks(3, 10s));
    EXPECT_FALSE(movietest::StopAndWait(recorder));
    EXPECT_GT(FrameCount(MoviePath()), 0);
}

// The writer's thread is made once the recording runs: its refusal cancels the recording as
// a failed frame does, and no movie is left.
TEST(ReelwrightThreads, AWriterThreadTheSystemRefusesCancelsTheRecording)
{
    movietest::LogCapture log;
    movietest::TestMainQueue mainQueue;
    auto provider = PatternProvider();
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecHEVC, 30, mainQueue.Executor());
    recorder.setDelegate(provider);
    RefusingThreadMaker refusing(2);
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(mainQueue.RunUntil([&] { return !provider->Errors().empty(); }, 10s));
    EXPECT_TRUE(provider->Errors()[0].IsReelwright(ReelwrightErrorCanceled));
    std::optional<std::optional<ReelwrightError>> stopped;
    recorder.stopWithCompletionHandler([&](const std::optional<ReelwrightError>& error) { stopped = error; });
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(*stopped && (*stopped)->IsReelwright(ReelwrightErrorNotRecording));
    EXPECT_FALSE(recorder.recording());
    EXPECT_EQ(provider->Ticks(), 1) << "the first frame found no writer";
    EXPECT_TRUE(Contains(log.Lines(), "Error: movie recording canceled due to error"));
    EXPECT_FALSE(std::filesystem::exists(MoviePath()));
}

// ---------------------------------------------------------------------------------------
// Recordings that depend on the recorder keeping its rate: run alone, after the rest.

class ReelwrightRecordingTiming : public testing::TestWithParam<std::pair<const char*, const char*>> {};

// A 2-second recording of the machine screen's movie size at 30 frames a second: 60 ticks,
// however long a loaded machine takes for them (each tick sleeps a period from the last
// wake-up, so the rate slips with every late wake-up). Every frame supplied is either in the
// movie or counted as dropped, and none is stamped earlier than its tick allows.
TEST_P(ReelwrightRecordingTiming, TwoSecondsOfThePatternDecodeAsRecorded)
{
    const auto [codecType, codecName] = GetParam();
    constexpr int kWidth = 568;
    constexpr int kHeight = 392;
    // One picture redrawn in place: the recorder is done with it before it asks again.
    const std::shared_ptr<ReelwrightImage> picture = movietest::MakePattern(0, kWidth, kHeight);
    auto provider = std::make_shared<TestProvider>(ReelwrightSize{kWidth, kHeight}, [picture](int tick) {
        movietest::DrawPatternNumber(*picture, tick);
        return picture;
    });
    Reelwright recorder(MoviePath(), codecType, 30);
    recorder.setDelegate(provider);
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(provider->WaitForTicks(60, 60s));
    const std::optional<ReelwrightError> error = movietest::StopAndWait(recorder);
    ASSERT_FALSE(error) << error->Describe();

    const auto stream = movietest::ProbeStream(MoviePath(), "v:0");
    EXPECT_EQ(stream.at("codec_name"), codecName);
    EXPECT_EQ(stream.at("codec_tag_string"), codecType);
    EXPECT_EQ(stream.at("width"), "568");
    EXPECT_EQ(stream.at("height"), "392");
    const int supplied = provider->Supplied();
    const int frames = std::stoi(stream.at("nb_read_frames"));
    EXPECT_GE(supplied, 60);
    EXPECT_EQ(frames + static_cast<int>(recorder.droppedFramesCount()), supplied);

    const std::vector<double> times = movietest::FrameTimes(MoviePath());
    ASSERT_EQ(static_cast<int>(times.size()), frames);
    EXPECT_NEAR(times.front(), 0.0, 0.1) << "the first picture is asked for at once";
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GT(times[i], times[i - 1]) << "frame " << i;
        // The i-th frame in the movie came at the i-th tick or later, each tick at least a
        // period after the one before: never ahead of the rate (a millisecond for rounding).
        EXPECT_GE(times[i], double(i) / 30 - 0.001) << "frame " << i;
    }
    std::string errors;
    EXPECT_TRUE(movietest::DecodesCleanly(MoviePath(), &errors)) << errors;

    const auto decoded = movietest::DecodeRgb(MoviePath(), kWidth, kHeight);
    ASSERT_EQ(static_cast<int>(decoded.size()), frames);
    double squaredError = 0;
    int previous = -1;
    for (const auto& frame : decoded) {
        const int number = movietest::ReadPatternNumber(frame, kWidth);
        EXPECT_GT(number, previous) << "frames in the order supplied, none repeated";
        EXPECT_LT(number, supplied);
        previous = number;
        squaredError += movietest::SquaredError(frame, *movietest::MakePattern(number, kWidth, kHeight));
    }
    const double meanSquaredError = squaredError / (static_cast<double>(frames) * kWidth * kHeight * 3);
    const double psnr = 10 * std::log10(255.0 * 255.0 / meanSquaredError);
    EXPECT_GT(psnr, 35.0);
    RecordProperty("psnr", std::to_string(psnr));
}

INSTANTIATE_TEST_SUITE_P(Codecs, ReelwrightRecordingTiming,
                         testing::Values(std::make_pair("hvc1", "hevc"), std::make_pair("avc1", "h264")),
                         [](const auto& info) { return std::string(info.param.second); });

// A one-second pause leaves no gap: the first frame after it is stamped about one tick
// after the last frame before it (tolerance 0.25 s for a 33 ms tick).
TEST(ReelwrightTiming, PauseLeavesNoGapInTheTimeLine)
{
    auto provider = PatternProvider();
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecHEVC, 30);
    recorder.setDelegate(provider);
    ASSERT_FALSE(recorder.start());
    ASSERT_TRUE(provider->WaitForTicks(10, 10s));
    recorder.setPaused(true);
    EXPECT_TRUE(recorder.paused());
    const int ticksAtPause = provider->Ticks();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(provider->Ticks(), ticksAtPause + 1) << "no pictures asked for while paused";
    recorder.setPaused(false);
    EXPECT_FALSE(recorder.paused());
    ASSERT_TRUE(provider->WaitForTicks(provider->Ticks() + 10, 10s));
    EXPECT_FALSE(movietest::StopAndWait(recorder));
    EXPECT_FALSE(recorder.paused());

    const std::vector<double> times = movietest::FrameTimes(MoviePath());
    ASSERT_GE(times.size(), 15u);
    double widest = 0;
    for (size_t i = 1; i < times.size(); ++i)
        widest = std::max(widest, times[i] - times[i - 1]);
    EXPECT_LT(widest, 0.25);
    EXPECT_LT(times.back(), 1.0) << "the paused second is not in the movie";
}

// A rate of 0 records one frame a second (tolerance 0.15 s on the tick).
TEST(ReelwrightTiming, RateZeroTicksOnceASecond)
{
    auto provider = PatternProvider();
    Reelwright recorder(MoviePath(), ReelwrightVideoCodecH264, 0);
    recorder.setDelegate(provider);
    EXPECT_EQ(recorder.framesPerSecond(), 1);
    ASSERT_FALSE(recorder.start());
    std::this_thread::sleep_for(1500ms);
    EXPECT_FALSE(movietest::StopAndWait(recorder));

    const auto ticks = provider->TickTimes();
    ASSERT_EQ(ticks.size(), 2u);
    EXPECT_NEAR(std::chrono::duration<double>(ticks[1] - ticks[0]).count(), 1.0, 0.15);
    const std::vector<double> times = movietest::FrameTimes(MoviePath());
    ASSERT_EQ(times.size(), 2u);
    EXPECT_NEAR(times[1] - times[0], 1.0, 0.15);
}
