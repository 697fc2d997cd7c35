// Movie recording of a machine window: the screen view's movie frames, the save panel, the
// recording with the real recorder read back with ffprobe, the recorder's outcomes (start
// failure, dropped frames, a failed stop, a cancellation) with stand-in recorders, pausing
// with the machine, and the blinking indicator.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QLabel>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/config/QNBFilePanelChooser.h"
#include "app/document/IMovieRecorder.h"
#include "app/screen/AppleIIScreenView.h"
#include "app/shell/QNBWorkspace.h"
#include "core/KXThread.h"
#include "platform/LocalizedStrings.h"
#include "platform/TextFormat.h"
#include "tests/app/DocumentTestKit.h"
#include "tests/app/FakeFrame.h"
#include "tests/support/Fixtures.h"
#include "tests/support/MovieProbe.h"

using quenby::test::DocumentTestKit;
using quenby::test::FakeFrame;

namespace fs = std::filesystem;

namespace {

// Both colours are compared for exact equality with the indicator's WindowText colour. A recording
// that has just started shows the resting colour, so the first change is to the blink colour.
const QColor kRestingColor(165, 4, 2);
const QColor kBlinkColor(255, 0, 0);

// The save panel, answering as the test says; remembers what it was asked.
class ChooserStandIn final : public QNBFilePanelChooser {
public:
    ChooserStandIn(int response, fs::path path) : mResponse(response), mPath(std::move(path)) { Install(this); }
    ~ChooserStandIn() override { Install(nullptr); }
    void BeginOpenSheet(QWidget*, const std::string&, const std::vector<std::string>&, Completion) override
    {
        ADD_FAILURE() << "a movie is saved, never opened";
    }
    // The completion runs before this returns, so by the time onMakeMovie is back the recording
    // has already started or been refused. The tests rely on that when they check the outcome on
    // the very next line.
    void BeginSaveSheet(QWidget* window, const std::string&, const std::string& extension,
                        Completion completion) override
    {
        ++sheets;
        sheetWindow = window;
        askedExtension = extension;
        // The path goes out with an OK only; a cancelled panel answers with an empty string, so
        // code that ignored the response would not find a usable file name here.
        completion(mResponse, mResponse == kOK ? mPath.string() : std::string());
    }
    int sheets = 0;
    QWidget* sheetWindow = nullptr;
    std::string askedExtension;

private:
    int mResponse;
    fs::path mPath;
};

// The desktop's file opening; notes how many alerts had been shown before each opening.
class WorkspaceRecorder final : public QNBWorkspace {
public:
    // Holds a reference to the kit's alerts, so it has to be declared after the kit.
    explicit WorkspaceRecorder(RecordingAlertPresenter& alerts) : mAlerts(alerts) { Install(this); }
    ~WorkspaceRecorder() override { Install(nullptr); }
    bool openURL(const QUrl& url) override
    {
        opened.push_back(url.toLocalFile().toStdString());
        // One entry for each opening. If the entry equals the number of alerts at the end of the
        // test, no alert came after the movie was opened: one warning followed by the opening
        // gives {1}.
        alertsBeforeOpening.push_back(mAlerts.Alerts().size());
        return true;
    }
    bool launchHelper(const std::string&) override { return false; }
    bool startDiskIndexer(std::function<void(bool)>) override { return false; }
    std::optional<std::string> chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    std::vector<std::string> opened;
    std::vector<size_t> alertsBeforeOpening;

private:
    RecordingAlertPresenter& mAlerts;
};

// A recorder whose outcomes the test chooses; its stop completes on a thread of its own,
// as the real writer's does.
struct RecorderScript {
    // An empty startError lets the start succeed; an empty stopError means the movie was finished.
    // The remaining members are filled in by the recorder, except droppedFrames, which the test
    // sets beforehand.
    std::optional<ReelwrightError> startError;
    std::optional<ReelwrightError> stopError;
    uint64_t droppedFrames = 0;
    std::vector<bool> pauses;
    // Weak, so that the script does not keep the frame provider alive and change the lifetimes
    // being tested.
    std::weak_ptr<ReelwrightFragmentProvider> delegate;
    int stops = 0;
};

// The document owns the recorder and the test owns the script. Everything worth checking is
// written into the script, so the test can read it after handing the recorder over.
class ScriptedRecorder final : public IMovieRecorder {
public:
    ScriptedRecorder(RecorderScript& script, fs::path url) : mScript(script), mURL(std::move(url)) {}
    void setDelegate(std::weak_ptr<ReelwrightFragmentProvider> delegate) override { mScript.delegate = delegate; }
    std::optional<ReelwrightError> start() override { return mScript.startError; }
    void setPaused(bool paused) override { mScript.pauses.push_back(paused); }
    // The thread is joined at once, so the completion has returned before this does. A completion
    // that waited for the calling thread would therefore deadlock; it has to post its work there
    // and go. The error is copied into the lambda, so the thread does not read the script.
    void stopWithCompletionHandler(ReelwrightCompletion completion) override
    {
        ++mScript.stops;
        std::thread([completion, error = mScript.stopError] { completion(error); }).join();
    }
    uint64_t droppedFramesCount() const override { return mScript.droppedFrames; }
    fs::path movieURL() const override { return mURL; }

private:
    RecorderScript& mScript;
    fs::path mURL;
};

fs::path MoviePath() { return quenby::test::TestTempDir() / "Screen.mov"; }

// The factory ignores the codec, the rate and the executor. It captures the script by reference,
// and every recorder it makes reports into that same script.
void UseScript(QNBDocument& document, RecorderScript& script)
{
    document.setMovieRecorderFactory(
        [&script](const fs::path& url, const std::string&, int64_t, ReelwrightExecutor) {
            return std::make_unique<ScriptedRecorder>(script, url);
        });
}

// A movie recorded by a scripted recorder, as if the user had chosen the file.
void StartScriptedMovie(QNBDocument& document, RecorderScript& script)
{
    UseScript(document, script);
    // Calls the panel's end handler directly, so no chooser needs to be installed. Whether the
    // start worked can be checked as soon as this returns.
    document.makeMovieSavePanelDidEnd(QNBFilePanelChooser::kOK, MoviePath().string());
}

// A machine window whose screen shows a picture of three colour bands.
struct MovieWindow {
    explicit MovieWindow(DocumentTestKit& kit) : MovieWindow(kit.OpenFakeDocument()) {}
    explicit MovieWindow(std::shared_ptr<QNBDocument> machine) : document(std::move(machine))
    {
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions return from the function
        // and cannot be used in a constructor.
        EXPECT_TRUE(DocumentTestKit::WaitUntilSwitchedOn(*document));
        view = document->appleIIScreenView();
        for (int y = 0; y < AIIVideoInfo::kHeight; ++y)
            for (int x = 0; x < AIIVideoInfo::kWidth; ++x) {
                // Rows are kBytesPerRow apart and a pixel takes four bytes in the order red,
                // green, blue, alpha. The first band's 0xE0C020 is thus stored as E0, C0, 20, FF.
                uint8_t* pixel = frame.pixels.data() + y * AIIVideoInfo::kBytesPerRow + x * 4;
                const uint32_t rgb = BandColour(x);
                pixel[0] = uint8_t(rgb >> 16);
                pixel[1] = uint8_t(rgb >> 8);
                pixel[2] = uint8_t(rgb);
                pixel[3] = 0xFF;
            }
        frame.ChangeAll();
        view->appleIIScreenUpdate(&frame);
    }
    // Bands wide enough that the encoder's chroma blocks never straddle two of them.
    static uint32_t BandColour(int x) { return x < 192 ? 0xE0C020 : x < 384 ? 0x2060E0 : 0xF0F0F0; }

    // Goes through the document each time, so it must not be used once a test has reset the
    // document pointer.
    QLabel& Indicator() { return *document->recordingIndicator(); }

    std::shared_ptr<QNBDocument> document;
    // Borrowed from the document, and valid only while that lives.
    AppleIIScreenView* view;
    FakeFrame frame;
};

// Compares channel by channel, because an encoded picture does not come back with its exact
// values. With a tolerance of 24, 0xE0C020 (224, 192, 32) accepts 210, 200, 40 but refuses 190,
// 192, 32, whose red is 34 away.
bool Near(const uint8_t* rgb, uint32_t expected, int tolerance)
{
    const int want[] = {int(expected >> 16) & 0xFF, int(expected >> 8) & 0xFF, int(expected) & 0xFF};
    for (int i = 0; i < 3; ++i)
        if (std::abs(int(rgb[i]) - want[i]) > tolerance)
            return false;
    return true;
}

} // namespace

TEST(AppleIIScreenViewMovie, FrameIsThePictureInsideAFourPixelBlackBorder)
{
    DocumentTestKit kit;
    AppleIIScreenView view;
    EXPECT_EQ(view.nextFrame(), nullptr) << "no picture before the first frame";
    // The size does not depend on a picture having arrived: 560 + 2 x 4 = 568 wide and 384 + 2 x 4
    // = 392 high.
    EXPECT_EQ(view.movieFrameSize().width, 568);
    EXPECT_EQ(view.movieFrameSize().height, 392);

    FakeFrame frame;
    frame.Fill(3);
    frame.ChangeAll();
    view.appleIIScreenUpdate(&frame);
    const std::shared_ptr<const ReelwrightImage> movieFrame = view.nextFrame();
    ASSERT_TRUE(movieFrame);
    ASSERT_EQ(movieFrame->Width(), 568);
    ASSERT_EQ(movieFrame->Height(), 392);
    int wrong = 0;
    for (int y = 0; y < 392; ++y)
        for (int x = 0; x < 568; ++x) {
            // Black unless the pixel lies inside the border, where movie pixel (4, 4) is picture
            // pixel (0, 0) and (563, 387) is (559, 383). The picture's bytes are packed as red,
            // green, blue from the high end down, as the movie frame's rows hold them.
            uint32_t expected = 0xFF000000u;
            if (x >= 4 && x < 564 && y >= 4 && y < 388) {
                const uint8_t* p = frame.pixels.data() + (y - 4) * AIIVideoInfo::kBytesPerRow + (x - 4) * 4;
                expected |= uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            }
            // Setting the top byte on both sides leaves it out of the comparison. The count rises
            // on each mismatch but only the first four are printed; a frame shifted by one pixel
            // could otherwise print a large part of its 222656 pixels.
            if ((movieFrame->Row(y)[x] | 0xFF000000u) != expected && ++wrong < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << movieFrame->Row(y)[x]
                              << " instead of " << expected;
        }
    EXPECT_EQ(wrong, 0);
}

// The provider is a separate shared object that can outlive its view, as when a recorder still
// asks for frames while the window goes. The inner block destroys the view first. After that the
// provider must answer null, and still give the size.
TEST(AppleIIScreenViewMovie, ProviderGivesNoFramesOnceTheViewHasGone)
{
    DocumentTestKit kit;
    std::shared_ptr<ReelwrightFragmentProvider> provider;
    {
        AppleIIScreenView view;
        FakeFrame frame;
        frame.ChangeAll();
        view.appleIIScreenUpdate(&frame);
        provider = view.movieFrameProvider();
        EXPECT_TRUE(provider->nextFrame());
    }
    EXPECT_EQ(provider->nextFrame(), nullptr);
    EXPECT_EQ(provider->movieFrameSize().width, 568);
}

// Three seconds of the screen with the real recorder, as ffprobe reads them back.
struct RecordingCase {
    const char* name;
    // The rate put into the configuration and handed to the recorder factory. It may be higher
    // than framesPerSecond, the most the finished movie may contain: 60 is asked for and 30
    // recorded in the second case.
    uint32_t scanFrequency;
    bool alwaysUseH264;
    const char* codec;
    const char* tag;
    double framesPerSecond;
};

// GoogleTest finds this by its name and uses it to show the parameter in messages; without it the
// struct would be printed as raw bytes.
void PrintTo(const RecordingCase& c, std::ostream* os) { *os << c.name; }

class MovieRecordingTiming : public testing::TestWithParam<RecordingCase> {};

TEST_P(MovieRecordingTiming, ThreeSecondsOfTheScreenMakeAMovieThatIsOpenedOnce)
{
    const RecordingCase& c = GetParam();
    DocumentTestKit kit;
    UserDefaults::Standard().setBool("AlwaysUseH264", c.alwaysUseH264);
    MovieWindow window(kit);
    // The scan frequency and the H.264 default have to be in place before onMakeMovie, because the
    // factory receives the codec and the rate during that call.
    window.document->configuration()->SetVideoScanFreq(c.scanFrequency);
    ChooserStandIn chooser(QNBFilePanelChooser::kOK, MoviePath());
    WorkspaceRecorder workspace(kit.alerts);
    // The real recorder, made with the rate the configuration gives.
    std::vector<int64_t> rates;
    // Wraps the real factory only to note the rate; everything else is passed through unchanged.
    window.document->setMovieRecorderFactory(
        [&rates](const fs::path& url, const std::string& codec, int64_t fps, ReelwrightExecutor mainQueue) {
            rates.push_back(fps);
            return MakeReelwrightRecorder(url, codec, fps, std::move(mainQueue));
        });

    // Taken before the start, while the end is taken after the stop call. The measured time thus
    // covers the whole recording and can serve as an upper limit for ticks and duration.
    const auto recordingStarted = std::chrono::steady_clock::now();
    window.document->onMakeMovie();
    EXPECT_EQ(rates, std::vector<int64_t>{int64_t(c.scanFrequency)});
    EXPECT_EQ(chooser.askedExtension, "mov");
    EXPECT_EQ(chooser.sheetWindow, window.document->mainWindow()) << "a sheet on the machine's window";
    ASSERT_TRUE(window.document->isRecordingMovie());
    EXPECT_TRUE(window.Indicator().isVisible());
    // The condition is never true, so the event loop runs for the full 1500 ms. A plain sleep
    // would block this thread's timers and events, which the machine window needs while it
    // records.
    TestApplication::ProcessEventsUntil([] { return false; }, 1500);
    // The window while it records, for people to look at.
    fs::create_directories(QUENBY_TEST_PICTURES);
    const fs::path picture = fs::path(QUENBY_TEST_PICTURES) /
                             ("movie-recording-" + QGuiApplication::platformName().toStdString() + ".png");
    EXPECT_TRUE(window.document->mainWindow()->grab().save(QString::fromStdString(picture.string())));
    TestApplication::ProcessEventsUntil([] { return false; }, 1500);
    window.document->onStopMovieRecording();
    // About three seconds; a busy host takes longer over the picture in between.
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordingStarted).count();
    ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return !workspace.opened.empty(); }, 15000));
    // The wait above ends at the first opening. These extra 200 ms give a mistaken second one time
    // to arrive before the list is compared with exactly one entry.
    TestApplication::ProcessEventsUntil([] { return false; }, 200);

    EXPECT_EQ(workspace.opened, std::vector<std::string>{MoviePath().string()});
    // A busy host may drop frames: that is no failure, only a warning with their number
    // before the opening.
    const auto alerts = kit.alerts.Alerts();
    ASSERT_LE(alerts.size(), 1u);
    uint64_t dropped = 0;
    if (!alerts.empty()) {
        const std::string text = alerts[0].request.text.value_or("");
        const size_t digits = text.find_first_of("0123456789");
        ASSERT_NE(digits, std::string::npos) << text;
        // Reads the number from its first digit on; stoull stops at the first character that is no
        // digit. Formatting the message again with that number and comparing the whole text then
        // checks the wording too.
        dropped = std::stoull(text.substr(digits));
        EXPECT_EQ(text, Format(LocalizedFormat("MovieDroppedFramesWarning"), dropped));
        EXPECT_EQ(alerts[0].request.style, AlertStyle::Warning);
    }
    EXPECT_EQ(workspace.alertsBeforeOpening, std::vector<size_t>{alerts.size()});
    EXPECT_FALSE(window.document->isRecordingMovie());
    EXPECT_FALSE(window.Indicator().isVisible());

    const auto stream = movietest::ProbeStream(MoviePath(), "v:0");
    EXPECT_EQ(stream.at("codec_name"), c.codec);
    EXPECT_EQ(stream.at("codec_tag_string"), c.tag);
    EXPECT_EQ(stream.at("width"), "568");
    EXPECT_EQ(stream.at("height"), "392");
    // Every tick of the recorder gave a frame of the movie or a dropped one, never more
    // than the rate allows (60 records at 30) over the time it recorded. A starved host,
    // such as a sanitizer build beside other builds, gets through fewer ticks.
    const double ticks = double(std::stoull(stream.at("nb_read_frames")) + dropped);
    EXPECT_GE(ticks, 10);
    // For example, 3.2 s at 30 frames per second allows 30 x 3.2 x 1.1 = 105.6 ticks. A recorder
    // that ran at the configured 60 would make about 192 and fail.
    EXPECT_LE(ticks, c.framesPerSecond * recorded * 1.1) << recorded << " s";
    RecordProperty("ticks", std::to_string(ticks));
    // Only an upper limit, since dropped frames or a starved host can make the movie shorter.
    EXPECT_LE(std::stod(stream.at("duration")), recorded + 0.5);

    const auto decoded = movietest::DecodeRgb(MoviePath(), 568, 392);
    ASSERT_FALSE(decoded.empty());
    const std::vector<uint8_t>& first = decoded.front();
    // Decoded pixels are three bytes each in rows without padding, so (4, 200) starts at byte (200
    // x 568 + 4) x 3 = 340812.
    const auto pixel = [&first](int x, int y) { return first.data() + (size_t(y) * 568 + size_t(x)) * 3; };
    for (int y : {0, 3, 200, 388, 391})
        for (int x : {0, 3, 100, 300, 500, 564, 567}) {
            const bool border = x < 4 || x >= 564 || y < 4 || y >= 388;
            // Picture coordinates start after the border. Columns 100, 300 and 500 fall on picture
            // columns 96, 296 and 496, one in each band; 0, 3, 564 and 567 are border columns.
            const uint32_t expected = border ? 0x000000 : MovieWindow::BandColour(x - 4);
            EXPECT_TRUE(Near(pixel(x, y), expected, 24))
                << "pixel " << x << "," << y << " is " << int(pixel(x, y)[0]) << "," << int(pixel(x, y)[1]) << ","
                << int(pixel(x, y)[2]);
        }
    // The border ends exactly at the picture.
    EXPECT_TRUE(Near(pixel(3, 200), 0x000000, 40));
    // Columns 3 and 4 are neighbours across the edge, where compression blurs most, hence the
    // wider tolerance of 40. A border one pixel too wide or too narrow would still turn one of the
    // two into the other's colour.
    EXPECT_TRUE(Near(pixel(4, 200), MovieWindow::BandColour(0), 40));
}

INSTANTIATE_TEST_SUITE_P(
    ScanFrequencies, MovieRecordingTiming,
    testing::Values(RecordingCase{"HEVCAt15", 15, false, "hevc", "hvc1", 15},
                    RecordingCase{"H264At60RecordsAt30", 60, true, "h264", "avc1", 30}),
    [](const testing::TestParamInfo<RecordingCase>& info) { return std::string(info.param.name); });

TEST(MovieRecording, CancelledPanelRecordsNothing)
{
    DocumentTestKit kit;
    MovieWindow window(kit);
    ChooserStandIn chooser(QNBFilePanelChooser::kCancel, MoviePath());
    RecorderScript script;
    // Installed although nothing should be recorded: a recorder made by mistake would be given its
    // delegate, and the script would show it.
    UseScript(*window.document, script);
    window.document->onMakeMovie();
    EXPECT_EQ(chooser.sheets, 1);
    EXPECT_FALSE(window.document->isRecordingMovie());
    EXPECT_FALSE(script.delegate.lock()) << "no recorder was made";
    EXPECT_FALSE(window.Indicator().isVisible());
    EXPECT_TRUE(kit.alerts.Alerts().empty());
}

TEST(MovieRecording, FolderAtTheMoviePathShowsItsMessageAndRecordsNothing)
{
    DocumentTestKit kit;
    MovieWindow window(kit);
    // A folder already stands where the movie would go. No factory is set, so the document uses
    // its own recorder, and the later check makes sure the folder survives the failure.
    fs::create_directories(MoviePath());
    WorkspaceRecorder workspace(kit.alerts);
    window.document->makeMovieSavePanelDidEnd(QNBFilePanelChooser::kOK, MoviePath().string());

    const auto alerts = kit.alerts.Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_FALSE(alerts[0].request.title);
    EXPECT_EQ(alerts[0].request.text, LocalizedText("MovieRecording04"));
    EXPECT_EQ(alerts[0].request.style, AlertStyle::Critical);
    EXPECT_FALSE(window.document->isRecordingMovie());
    EXPECT_FALSE(window.Indicator().isVisible());
    EXPECT_TRUE(fs::is_directory(MoviePath()));
    // Stopping after a failed start has to do nothing. The events run for a moment so that an
    // opening still queued would be noticed.
    window.document->onStopMovieRecording();
    TestApplication::ProcessEventsUntil([] { return false; }, 100);
    EXPECT_TRUE(workspace.opened.empty());
}

// The system refuses the recording its thread: the start's message, nothing recorded, and
// the machine runs on.
TEST(MovieRecording, ARecordingThreadTheSystemRefusesShowsItsMessageAndRecordsNothing)
{
    DocumentTestKit kit;
    MovieWindow window(kit);
    window.document->setMovieRecorderFactory(MakeReelwrightRecorder);
    // Switched on only after the machine is running, so that the refusal meets the recorder's
    // thread and not one of the machine's. It is taken back right after the call, before anything
    // else needs a thread.
    KXRefuseThreadForTests(1);
    window.document->makeMovieSavePanelDidEnd(QNBFilePanelChooser::kOK, MoviePath().string());
    KXRefuseThreadForTests(0);
    const auto alerts = kit.alerts.Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.text, LocalizedText("MovieRecording03"));
    EXPECT_FALSE(window.document->isRecordingMovie());
    EXPECT_FALSE(window.Indicator().isVisible());
    EXPECT_FALSE(fs::exists(MoviePath()));
    EXPECT_FALSE(window.document->IsMachineFrozen());
}

// How a stop ends: the alerts in their order, and whether the movie is opened.
TEST(MovieRecording, StopWarnsOfDroppedFramesBeforeOpeningAndFailuresOpenNothing)
{
    // The writer's failure also has 7 dropped frames: the failure message must then be the one
    // alert, with no warning beside it. The style in the first case is not checked, as that case
    // has no alert.
    const struct {
        const char* name;
        uint64_t dropped;
        std::optional<ReelwrightError> stopError;
        std::optional<std::string> alertText; // the one alert, if any
        AlertStyle style;
        bool opened;
    } cases[] = {
        {"no dropped frames", 0, std::nullopt, std::nullopt, AlertStyle::Warning, true},
        {"dropped frames", 7, std::nullopt, Format(LocalizedFormat("MovieDroppedFramesWarning"), uint64_t(7)),
         AlertStyle::Warning, true},
        {"writer failed", 7, ReelwrightError("FFmpeg", -28, "writing Screen.mov: No space left on device"),
         "writing Screen.mov: No space left on device", AlertStyle::Critical, false},
        {"cancelled while stopping", 0, ReelwrightError::Make(ReelwrightErrorCanceled),
         LocalizedText("MovieRecording05"), AlertStyle::Critical, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentTestKit kit;
        MovieWindow window(kit);
        RecorderScript script;
        script.droppedFrames = c.dropped;
        script.stopError = c.stopError;
        WorkspaceRecorder workspace(kit.alerts);
        StartScriptedMovie(*window.document, script);
        ASSERT_TRUE(window.document->isRecordingMovie());
        EXPECT_EQ(script.delegate.lock(), window.view->movieFrameProvider());

        window.document->onStopMovieRecording();
        // The scripted completion has already run on its own thread by now. The document still
        // counts as recording because the result reaches it only through this thread's event loop,
        // which has not run since.
        EXPECT_TRUE(window.document->isRecordingMovie()) << "until the finished movie comes back";
        TestApplication::ProcessEventsUntil([&] { return !window.document->isRecordingMovie(); }, 2000);
        EXPECT_FALSE(window.document->isRecordingMovie());
        EXPECT_FALSE(window.Indicator().isVisible());

        const auto alerts = kit.alerts.Alerts();
        ASSERT_EQ(alerts.size(), c.alertText ? 1u : 0u);
        if (c.alertText) {
            EXPECT_FALSE(alerts[0].request.title);
            EXPECT_EQ(alerts[0].request.text, *c.alertText);
            EXPECT_EQ(alerts[0].request.style, c.style);
        }
        if (c.opened) {
            EXPECT_EQ(workspace.opened, std::vector<std::string>{MoviePath().string()});
            EXPECT_EQ(workspace.alertsBeforeOpening, std::vector<size_t>{alerts.size()}) << "the warning comes first";
        } else {
            EXPECT_TRUE(workspace.opened.empty());
        }
        window.document->onStopMovieRecording();
        EXPECT_EQ(script.stops, 1) << "nothing to stop after the clean-up";
    }
}

TEST(MovieRecording, CancellationByTheRecorderShowsItsTitledMessageOverItsMachineAndOpensNothing)
{
    DocumentTestKit kit;
    MovieWindow window(kit);
    RecorderScript script;
    WorkspaceRecorder workspace(kit.alerts);
    StartScriptedMovie(*window.document, script);
    ASSERT_TRUE(window.document->isRecordingMovie());

    // Reported on the test's thread, so the alert can be read at once. Unlike the messages for a
    // failed start or stop, which have no title, this one carries the movie error title.
    script.delegate.lock()->errorWhileRecording(ReelwrightError::Make(ReelwrightErrorCanceled));
    const auto alerts = kit.alerts.Alerts();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].request.title, LocalizedText("MovieErrorTitle"));
    EXPECT_EQ(alerts[0].request.text, LocalizedText("MovieRecording05"));
    // About this machine's movie: over its window, which names the machine.
    EXPECT_EQ(alerts[0].request.window, window.document->mainWindow());
    EXPECT_FALSE(window.document->isRecordingMovie());
    EXPECT_FALSE(window.Indicator().isVisible());
    TestApplication::ProcessEventsUntil([] { return false; }, 100);
    EXPECT_TRUE(workspace.opened.empty());
}

TEST(MovieRecording, MovieStoppedByClosingTheWindowIsStillOpened)
{
    DocumentTestKit kit;
    // A document only the test holds, as the document controller lets go of a closed one.
    std::shared_ptr<QNBDocument> document = QNBDocument::Create();
    document->setComputerFactory([&kit](const QNBConfiguration& configuration, int, const auto&) {
        return std::make_unique<quenby::test::FakeComputer>(kit.log, configuration.GetComputerType());
    });
    document->makeWindowControllers();
    document->showWindows();
    // Moves the pointer in, so that window.document is the only strong reference the test has. Any
    // other copy would keep the document from going after the reset below.
    MovieWindow window(std::move(document));
    RecorderScript script;
    WorkspaceRecorder workspace(kit.alerts);
    StartScriptedMovie(*window.document, script);
    std::weak_ptr<QNBDocument> weak = window.document;
    window.document->close();
    window.document.reset();
    // After the reset only the unfinished stop can hold the document. The wait ends when the movie
    // has been opened and the document is destroyed; window.view and Indicator must not be touched
    // from here on.
    TestApplication::ProcessEventsUntil([&] { return !workspace.opened.empty() && weak.expired(); }, 2000);
    EXPECT_EQ(script.stops, 1);
    EXPECT_EQ(workspace.opened, std::vector<std::string>{MoviePath().string()});
}

TEST(MovieRecording, StartFailureOfAnyCodeShowsItsMessage)
{
    const struct {
        ReelwrightError error;
        std::string text;
    } cases[] = {
        {ReelwrightError::Make(ReelwrightErrorNoDelegate), LocalizedText("MovieRecording01")},
        {ReelwrightError::Make(ReelwrightErrorWriterSetup), LocalizedText("MovieRecording03")},
        {ReelwrightError("Reelwright", 9), "Reelwright 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        DocumentTestKit kit;
        MovieWindow window(kit);
        RecorderScript script;
        script.startError = c.error;
        StartScriptedMovie(*window.document, script);
        const auto alerts = kit.alerts.Alerts();
        ASSERT_EQ(alerts.size(), 1u);
        EXPECT_EQ(alerts[0].request.text, c.text);
        EXPECT_FALSE(window.document->isRecordingMovie());
        EXPECT_FALSE(window.Indicator().isVisible());
    }
}

TEST(MovieRecording, SleepPausesTheMovieAndMarksTheIndicatorOnce)
{
    DocumentTestKit kit;
    MovieWindow window(kit);
    RecorderScript script;
    StartScriptedMovie(*window.document, script);
    const QString text = window.Indicator().text();

    window.document->workspaceWillSleep();
    EXPECT_EQ(script.pauses, std::vector<bool>{true});
    // The mark goes in front of the unchanged text. Comparing with the text taken before the sleep
    // shows that it is added once, and after waking that it is removed completely.
    EXPECT_EQ(window.Indicator().text(), QString(QChar(0x2297)) + text);
    EXPECT_TRUE(window.Indicator().isVisible());
    // Paused, it does not blink.
    const QColor paused = window.Indicator().palette().color(QPalette::WindowText);
    // 800 ms is longer than the two thirds of a second between colour changes, so a timer still
    // running would have changed the colour.
    TestApplication::ProcessEventsUntil([] { return false; }, 800);
    EXPECT_EQ(window.Indicator().palette().color(QPalette::WindowText), paused);

    window.document->workspaceDidWake();
    EXPECT_EQ(script.pauses, (std::vector<bool>{true, false}));
    EXPECT_EQ(window.Indicator().text(), text);
    EXPECT_NE(window.Indicator().palette().color(QPalette::WindowText), paused) << "blinks again at once";
}

TEST(MovieRecordingTiming, IndicatorAlternatesBetweenItsRedsEveryTwoThirdsOfASecond)
{
    DocumentTestKit kit;
    MovieWindow window(kit);
    RecorderScript script;
    StartScriptedMovie(*window.document, script);
    const auto colour = [&window] { return window.Indicator().palette().color(QPalette::WindowText); };
    EXPECT_EQ(colour(), kRestingColor);
    for (const QColor& next : {kBlinkColor, kRestingColor, kBlinkColor}) {
        // Each interval starts when the previous colour was seen, so errors do not add up. Between
        // 0.42 and 0.92 s is accepted, and a colour that never comes ends the test after 2 s.
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(TestApplication::ProcessEventsUntil([&] { return colour() == next; }, 2000));
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_NEAR(seconds, 0.67, 0.25);
    }
    window.document->onStopMovieRecording();
    TestApplication::ProcessEventsUntil([&] { return !window.document->isRecordingMovie(); }, 2000);
    EXPECT_FALSE(window.Indicator().isVisible());
}
