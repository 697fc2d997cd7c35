#include "libs/movie/RWQAudioVideoMixer.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/movie/LogCapture.h"
#include "tests/support/MovieProbe.h"
#include "tests/support/Fixtures.h"

using namespace std::chrono_literals;

namespace {

std::filesystem::path TempFile(const std::string& name)
{
    return quenby::test::TestTempDir() / name;
}

// Makes a source file with the ffmpeg command from lavfi's test sources.
std::filesystem::path MakeSource(const std::string& name, const std::string& arguments)
{
    const std::filesystem::path path = TempFile(name);
    const movietest::CommandResult made =
        movietest::Run("ffmpeg -nostdin -v error -y " + arguments + " " + movietest::Quoted(path));
    EXPECT_EQ(made.status, 0) << made.errors;
    return path;
}

const std::string kPicture2s = "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -c:v libx264 -pix_fmt yuv420p";
const std::string kSound3s = "-f lavfi -i sine=frequency=440:duration=3 -c:a aac";

// The completion's calls, waited for across threads.
struct Completions {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<ReelwrightError>> errors;
    std::vector<std::thread::id> threads;

    RWQAudioVideoMixer::Completion Handler()
    {
        return [this](const std::optional<ReelwrightError>& error) {
            std::lock_guard<std::mutex> lock(mutex);
            errors.push_back(error);
            threads.push_back(std::this_thread::get_id());
            changed.notify_all();
        };
    }

    bool WaitForOne(std::chrono::seconds timeout)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [this] { return !errors.empty(); });
    }
};

double Seconds(const std::map<std::string, std::string>& stream)
{
    const auto duration = stream.find("duration");
    return duration == stream.end() ? -1 : std::stod(duration->second);
}

} // namespace

TEST(RWQAudioVideoMixer, JoinsTheFirstPictureAndSoundTracksAtTheirOwnLengths)
{
    struct Case {
        const char* what;
        std::string picture; // ffmpeg arguments of the picture source
        const char* pictureName;
        std::string sound;
        const char* soundName;
        double pictureSeconds;
        double soundSeconds;
        const char* soundCodec;
    };
    const Case cases[] = {
        {"sound longer than the picture", kPicture2s, "picture.mp4", kSound3s, "sound.m4a", 2.0, 3.0, "aac"},
        // The picture source has a sound track and the sound source a picture track first:
        // each contributes only the track it is taken for.
        {"sources with both kinds of track",
         "-f lavfi -i testsrc=size=128x96:rate=30:duration=1.5 -f lavfi -i sine=frequency=880:duration=1.5 "
         "-c:v mpeg4 -c:a pcm_s16le",
         "picture.mov",
         "-f lavfi -i testsrc=size=64x48:rate=10:duration=1 -f lavfi -i sine=frequency=220:duration=1 "
         "-c:v libx264 -pix_fmt yuv444p -c:a pcm_s16le",
         "sound.mov", 1.5, 1.0, "pcm_s16le"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path picture = MakeSource(c.pictureName, c.picture);
        const std::filesystem::path sound = MakeSource(c.soundName, c.sound);
        const std::filesystem::path output = TempFile("joined.mov");
        std::filesystem::remove(output);

        movietest::LogCapture log;
        Completions completions;
        RWQAudioVideoMixer mixer;
        mixer.combineAudio(sound, picture, output, completions.Handler());
        ASSERT_TRUE(completions.WaitForOne(120s));
        std::this_thread::sleep_for(50ms);
        ASSERT_EQ(completions.errors.size(), 1u);
        ASSERT_FALSE(completions.errors[0]) << completions.errors[0]->Describe();
        EXPECT_TRUE(log.Lines().empty());

        EXPECT_EQ(movietest::CountStreams(output), (std::map<std::string, int>{{"audio", 1}, {"video", 1}}));
        const auto video = movietest::ProbeStream(output, "v:0");
        const auto audio = movietest::ProbeStream(output, "a:0");
        const auto source = movietest::ProbeStream(picture, "v:0");
        EXPECT_EQ(video.at("codec_name"), "hevc");
        EXPECT_EQ(video.at("codec_tag_string"), "hvc1");
        EXPECT_EQ(video.at("width"), source.at("width"));
        EXPECT_EQ(video.at("height"), source.at("height"));
        EXPECT_EQ(video.at("nb_read_frames"), source.at("nb_read_frames"));
        EXPECT_NEAR(Seconds(video), c.pictureSeconds, 0.1);
        EXPECT_EQ(audio.at("codec_name"), c.soundCodec);
        EXPECT_NEAR(Seconds(audio), c.soundSeconds, 0.1);
        EXPECT_TRUE(movietest::DecodesCleanly(output));
    }
}

// A source that cannot give the track it is taken for: one error, reported before
// combineAudio returns, and no movie.
TEST(RWQAudioVideoMixer, MissingTrackGivesOneErrorAndNoMovie)
{
    const std::filesystem::path picture = MakeSource("picture.mp4", kPicture2s);
    const std::filesystem::path sound = MakeSource("sound.m4a", kSound3s);
    const std::filesystem::path text = TempFile("notes.txt");
    std::ofstream(text) << "not a movie at all\n";
    struct Case {
        const char* what;
        std::filesystem::path sound;
        std::filesystem::path picture;
        const char* mentions;
    };
    const Case cases[] = {
        {"sound source without sound", picture, picture, "no audio track"},
        {"picture source without picture", sound, sound, "no video track"},
        {"picture source not a movie", sound, text, "notes.txt"},
        {"sound source missing", TempFile("absent.m4a"), picture, "absent.m4a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::filesystem::path output = TempFile("joined.mov");
        std::filesystem::remove(output);
        Completions completions;
        {
            RWQAudioVideoMixer mixer;
            mixer.combineAudio(c.sound, c.picture, output, completions.Handler());
            ASSERT_EQ(completions.errors.size(), 1u) << "reported before returning";
        }
        ASSERT_TRUE(completions.errors[0]);
        EXPECT_EQ(completions.threads[0], std::this_thread::get_id());
        EXPECT_NE(completions.errors[0]->description().find(c.mentions), std::string::npos)
            << completions.errors[0]->Describe();
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST(RWQAudioVideoMixer, ExistingOutputFailsTheExportOnceAndIsKept)
{
    const std::filesystem::path picture = MakeSource("picture.mp4", kPicture2s);
    const std::filesystem::path sound = MakeSource("sound.m4a", kSound3s);
    const std::filesystem::path output = TempFile("joined.mov");
    std::ofstream(output) << "someone else's file";

    movietest::LogCapture log;
    Completions completions;
    {
        RWQAudioVideoMixer mixer;
        mixer.combineAudio(sound, picture, output, completions.Handler());
        ASSERT_TRUE(completions.WaitForOne(60s));
    }
    ASSERT_EQ(completions.errors.size(), 1u);
    ASSERT_TRUE(completions.errors[0]);
    EXPECT_NE(completions.threads[0], std::this_thread::get_id()) << "the export's own thread";
    const std::vector<std::string> lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Export session error: " + completions.errors[0]->Describe());
    std::ifstream kept(output);
    std::stringstream content;
    content << kept.rdbuf();
    EXPECT_EQ(content.str(), "someone else's file");
}

TEST(RWQAudioVideoMixer, ReleasingTheMixerCancelsItsExportWithoutALogLine)
{
    // Long enough that the export is still running when the mixer goes.
    const std::filesystem::path picture = MakeSource(
        "long.mp4", "-f lavfi -i testsrc=size=320x240:rate=30:duration=20 -c:v libx264 -preset ultrafast");
    const std::filesystem::path sound = MakeSource("sound.m4a", kSound3s);
    const std::filesystem::path output = TempFile("joined.mov");

    movietest::LogCapture log;
    Completions completions;
    {
        RWQAudioVideoMixer mixer;
        mixer.combineAudio(sound, picture, output, completions.Handler());
    }
    ASSERT_EQ(completions.errors.size(), 1u) << "called before the mixer is gone";
    ASSERT_TRUE(completions.errors[0]);
    EXPECT_EQ(completions.errors[0]->description(), "the export was cancelled");
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(std::filesystem::exists(output)) << "no half-written movie";
}
