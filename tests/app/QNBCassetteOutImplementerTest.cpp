// The tape recorder's sink: the AIFF header and lengths it writes (read back here byte by
// byte, and by sox and FFmpeg), the machine's timing kept as silence, the time limit, and
// a recording continued from a saved state only in a file that is ours.
#include "app/cassette/QNBCassetteOutImplementer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "platform/RecordingHostServices.h"
#include "tests/app/AIFFBuilder.h"
#include "tests/app/TapeTestSupport.h"
#include "tests/support/FailingDisk.h"

using namespace quenby::test;
using quenby::test::aiff::Bytes;
namespace fs = std::filesystem;

namespace {

// A sink on an idle machine (emulated time 0) whose document counts what it is told, and
// the failures it reported, with the thread each came from.
struct Recorder {
    // The callback captures this, so a Recorder has to stay where it was built. It runs on
    // whichever thread the sink reports from, and therefore notes that thread's id beside the
    // failure.
    Recorder()
        : sink(machine.get(), document,
               [this](QNBCassetteOutImplementer* from, const QNBCassetteOutImplementer::Failure& failure) {
                   std::lock_guard lock(mutex);
                   EXPECT_EQ(from, &sink);
                   failures.push_back({failure, std::this_thread::get_id()});
               })
    {
    }
    // Returns a copy made under the lock, so a test can look through the failures while the sound
    // thread may still be adding one.
    std::vector<std::pair<QNBCassetteOutImplementer::Failure, std::thread::id>> Failures()
    {
        std::lock_guard lock(mutex);
        return failures;
    }

    // The order of the members matters. The sink is built from machine and document, so they come
    // before it, and it is declared last so that it is destroyed first, while the mutex and the
    // list its callback uses still exist.
    std::unique_ptr<AIIComputer> machine = MakeIdleMachine();
    std::shared_ptr<RecordingDocument> document = std::make_shared<RecordingDocument>();
    std::mutex mutex;
    std::vector<std::pair<QNBCassetteOutImplementer::Failure, std::thread::id>> failures;
    QNBCassetteOutImplementer sink;
};

// Signed samples of the cassette output's swing (-20 to +20), none of them silence.
Bytes Samples(size_t count, int seed = 0)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i) {
        // The remainder less 20 runs from -20 to 19, and moving the values from 0 upwards by one
        // leaves a gap at 0. With seed 0, index 20 gives 140 % 40 = 20, which becomes 0 and then
        // 1. So a zero byte found in a recording is silence or padding, not one of these samples.
        // Other seeds start elsewhere in the cycle, which tells blocks apart.
        const int value = int((i * 7 + size_t(seed)) % 40) - 20;
        bytes[i] = uint8_t(int8_t(value >= 0 ? value + 1 : value));
    }
    return bytes;
}

// As the sound thread hands them over: blocks of at most the sink's largest chunk.
void CassetteOutPlay(QNBCassetteOutImplementer& sink, const Bytes& samples)
{
    // The largest chunk must be above 0, or the loop would not advance. The last call takes what
    // is left, and an empty input makes no call at all.
    const size_t chunk = size_t(sink.GetMaxChunk());
    for (size_t done = 0; done < samples.size(); done += chunk)
        sink.PlaySamples8(unsigned(std::min(chunk, samples.size() - done)), samples.data() + done);
}

// A finished recording of n samples: the AIFF lengths, with the pad byte of an odd n
// counted in FORM's length only.
void ExpectFinished(const Bytes& file, const Bytes& samples)
{
    // With n = 3 the file has 54 + 3 + 1 = 58 bytes, FORM's length is 50, the frame count 3 and
    // SSND's length 11. The size is asserted first because the reads below rely on those offsets
    // being there.
    const size_t n = samples.size();
    ASSERT_EQ(file.size(), 54 + n + n % 2);
    EXPECT_EQ(Big32At(file, 4), file.size() - 8) << "FORM length";
    EXPECT_EQ(Big32At(file, 22), n) << "sample frames";
    EXPECT_EQ(Big32At(file, 42), n + 8) << "SSND length";
    EXPECT_EQ(Slice(file, 54, n), samples);
    if (n % 2) {
        EXPECT_EQ(file.back(), 0) << "pad byte";
    }
}

} // namespace

TEST(QNBCassetteOutImplementer, TheHeaderIsTheAIFFLayoutAtTheCassetteRate)
{
    // FORM, COMM (18 bytes: one channel, frames, 8 bits, 16000 Hz), SSND (offset and block
    // size 0), the three lengths 0 until the recording ends.
    const Bytes expected = {'F', 'O', 'R', 'M', 0, 0, 0, 0,  'A',  'I',  'F',  'F', 'C', 'O',
                            'M', 'M', 0,   0,   0, 18, 0, 1,  0,    0,    0,    0,   0,   8,
                            0x40, 0x0C, 0xFA, 0, 0, 0, 0, 0,  0,    0,    'S',  'S', 'N', 'D',
                            0,   0,   0,   0,   0, 0,  0, 0,  0,    0,    0,    0};
    const auto header = QNBCassetteOutImplementer::AIFFHeader(16000.0);
    EXPECT_EQ(Bytes(header.begin(), header.end()), expected);

    Recorder recorder;
    const fs::path path = TestTempDir() / "header.cass";
    ASSERT_TRUE(recorder.sink.StartRecording(path, 30));
    EXPECT_EQ(ReadAll(path), Bytes()) << "nothing is written before the first block";
    const Bytes samples = Samples(3);
    recorder.sink.PlaySamples8(3, samples.data());
    // The three lengths are still 0 in the file at this point, since the recording has not been
    // finished; the header is therefore expected unchanged.
    Bytes whole = expected;
    whole.insert(whole.end(), samples.begin(), samples.end());
    EXPECT_EQ(ReadAll(path), whole) << "the samples follow the header as they came";
    EXPECT_EQ(recorder.document->invalidations, 1) << "a written block outdates a saved state";
}

TEST(QNBCassetteOutImplementer, FinishingFillsInTheLengthsAndPadsAnOddCount)
{
    // The counts cover no sound at all, odd and even lengths, and both sides of the largest chunk:
    // 64000 samples go in one call, 64001 in two, the second with a single sample.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(4097), size_t(64000), size_t(64001)}) {
        SCOPED_TRACE(n);
        Recorder recorder;
        const fs::path path = TestTempDir() / ("lengths" + std::to_string(n) + ".cass");
        ASSERT_TRUE(recorder.sink.StartRecording(path, 30));
        const Bytes samples = Samples(n, int(n));
        CassetteOutPlay(recorder.sink, samples);
        recorder.sink.FinishFile();
        EXPECT_FALSE(recorder.sink.GetPath());
        if (n == 0) {
            EXPECT_EQ(fs::file_size(path), 0u) << "a recording without samples leaves an empty file";
        } else {
            ExpectFinished(ReadAll(path), samples);
        }
    }
}

TEST(QNBCassetteOutImplementer, PausesBetweenSoundsBecomeSilenceAtTheCassetteRate)
{
    Recorder recorder;
    const fs::path path = TestTempDir() / "pauses.cass";
    // The idle machine's time is 0, so the first pause is measured from 0. The times passed below
    // are in microseconds.
    ASSERT_TRUE(recorder.sink.StartRecording(path, 30)); // at emulated time 0
    const Bytes first = Samples(3, 1);
    const Bytes second = Samples(2, 2);
    const Bytes third = Samples(5, 3);

    recorder.sink.BeginSound(250000); // a quarter second after the recording began
    recorder.sink.PlaySamples8(3, first.data());
    recorder.sink.EndSound(1000000);
    recorder.sink.BeginSound(1500000); // half a second later
    recorder.sink.PlaySamples8(2, second.data());
    recorder.sink.EndSound(2000000);
    // This call must not move the end of the last sound back either. If it did, the next one, at
    // 2000000, would add 100000 microseconds of silence, or 1600 samples.
    recorder.sink.BeginSound(1900000); // earlier than the last end: no silence
    recorder.sink.BeginSound(2000000);
    recorder.sink.BeginSound(12000000); // ten seconds, more than one block of silence
    recorder.sink.PlaySamples8(5, third.data());
    recorder.sink.FinishFile();

    // Silence is the pause times 16000 samples a second: 0.25 s gives 4000, the 0.5 s from 1000000
    // to 1500000 gives 8000, and the 10 s from 2000000 to 12000000 give 160000. How long a sound
    // itself lasted adds nothing beyond its samples.
    Bytes expected(4000, 0);
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), 8000, 0);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), 160000, 0);
    expected.insert(expected.end(), third.begin(), third.end());
    ExpectFinished(ReadAll(path), expected);
}

TEST(QNBCassetteOutImplementer, ARecordingStopsGrowingAtItsTimeLimit)
{
    // At a rate of 1 Hz each sample is a second of tape, so a limit is a count of samples.
    struct Case {
        int minutes;
        size_t seconds;
    };
    // The limit is the minutes asked for times 60, but at most 90 minutes: 600 minutes give the
    // same 5400 seconds as 90.
    const Case cases[] = {{30, 1800}, {90, 5400}, {600, 5400}};
    const Bytes zeros(5400, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minutes);
        Recorder recorder;
        const fs::path path = TestTempDir() / ("limit" + std::to_string(c.minutes) + ".cass");
        ASSERT_TRUE(recorder.sink.StartRecording(path, c.minutes));
        // One sample short of the limit, so for 30 minutes 1799 of 1800 seconds are used and the
        // tape has not ended yet.
        recorder.sink.WriteSamples(unsigned(c.seconds - 1), zeros.data(), 1.0);
        EXPECT_FALSE(recorder.sink.IsLimitReached());
        // 1799 + 2 is above 1800, so the block is dropped whole, not cut to the one sample that
        // would fit, and the limit counts as reached from here on.
        recorder.sink.WriteSamples(2, zeros.data(), 1.0); // would pass the limit
        EXPECT_TRUE(recorder.sink.IsLimitReached());
        recorder.sink.WriteSamples(1, zeros.data(), 1.0); // would fit, but the tape has ended
        recorder.sink.WriteSamples(1, zeros.data(), 16000.0);
        // A minute's pause would normally be written as silence; after the limit it adds nothing.
        recorder.sink.BeginSound(60000000);
        // For 30 minutes this is 54 + 1799 = 1853 bytes. The single invalidation below likewise
        // comes from the first write, as the later calls wrote nothing.
        EXPECT_EQ(fs::file_size(path), 54 + c.seconds - 1);
        EXPECT_EQ(recorder.document->invalidations, 1);
    }
}

TEST(QNBCassetteOutImplementer, AFileThatCannotBeOpenedForRecordingIsRefused)
{
    const fs::path folder = TestTempDir() / "refused";
    fs::create_directories(folder);
    // The link's target does not exist, so an open that followed the link and created the file
    // would leave elsewhere.cass behind, which is checked after the loop.
    fs::create_symlink(folder / "elsewhere.cass", folder / "link.cass");
    for (const fs::path& path : {folder / "missing" / "tape.cass", folder / "link.cass", folder}) {
        SCOPED_TRACE(path);
        Recorder recorder;
        EXPECT_FALSE(recorder.sink.StartRecording(path, 30));
    }
    EXPECT_FALSE(fs::exists(folder / "elsewhere.cass")) << "a symbolic link is not followed";

    Recorder recorder;
    ASSERT_TRUE(recorder.sink.StartRecording(folder / "one.cass", 30));
    // The refusal has to come before the second file is created, as the next check shows.
    EXPECT_FALSE(recorder.sink.StartRecording(folder / "two.cass", 30)) << "one file at a time";
    EXPECT_FALSE(fs::exists(folder / "two.cass"));
}

TEST(QNBCassetteOutImplementer, SoxAndFFmpegReadOurRecordings)
{
    Recorder recorder;
    const fs::path path = TestTempDir() / "peers.cass";
    ASSERT_TRUE(recorder.sink.StartRecording(path, 30));
    const Bytes samples = Samples(16001); // odd: the pad byte must not trouble them
    CassetteOutPlay(recorder.sink, samples);
    recorder.sink.FinishFile();

    std::string out;
    // The name ends in .cass, which tells sox nothing about the format, so it has to recognise the
    // file by its header.
    ASSERT_EQ(RunCommand("soxi -t " + Quoted(path) + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "aiff\n");
    const std::pair<const char*, const char*> facts[] = {
        {"-r", "16000\n"}, {"-c", "1\n"}, {"-b", "8\n"}, {"-s", "16001\n"}, {"-e", "Signed Integer PCM\n"}};
    for (const auto& [option, expected] : facts) {
        ASSERT_EQ(RunCommand("soxi " + std::string(option) + " " + Quoted(path) + " 2>&1", &out), 0) << out;
        EXPECT_EQ(out, expected) << option;
    }
    const fs::path raw = TestTempDir() / "peers.raw";
    ASSERT_EQ(RunCommand("sox " + Quoted(path) + " -t raw -e signed-integer -b 8 " + Quoted(raw) + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(ReadAll(raw), samples) << "sox decodes exactly the samples written";

    // ffprobe gives duration_ts in units of the stream's time base, which here is one sample, so
    // 16001 shows that the pad byte is not taken for sound.
    ASSERT_EQ(RunCommand("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels,duration_ts "
                         "-of default=noprint_wrappers=1 " + Quoted(path) + " 2>&1", &out), 0)
        << out;
    EXPECT_EQ(out, "codec_name=pcm_s8\nsample_rate=16000\nchannels=1\nduration_ts=16001\n");
}

TEST(QNBCassetteOutImplementer, ARestoredStateContinuesOnlyARecordingThatIsOurs)
{
    constexpr size_t kAfterSave = 500; // samples recorded after the state was saved
    using Arrange = std::function<void(const fs::path& path, const Bytes& unfinished)>;
    const Arrange keep = [](const fs::path&, const Bytes&) {};
    // Puts back the bytes read before FinishFile, as they would be if the program had ended
    // without finishing the recording.
    const Arrange unfinish = [](const fs::path& path, const Bytes& unfinished) { WriteFile(path, unfinished); };
    const Arrange empty = [](const fs::path& path, const Bytes&) { fs::resize_file(path, 0); };
    // 4000 bytes are more than the 1054 a state saved after 1000 samples needs, so this file
    // cannot be refused for being too short; its contents have to give it away.
    const Arrange foreign = [](const fs::path& path, const Bytes&) { WriteFile(path, RandomBytes(4000, 7)); };
    // The recording itself stays intact under another name, so the link is the only reason to
    // refuse it.
    const Arrange link = [](const fs::path& path, const Bytes&) {
        fs::rename(path, path.string() + ".real");
        fs::create_symlink(path.string() + ".real", path);
    };
    // The saved state covers the 54-byte header and 1000 samples; the file is left one byte short
    // of that.
    const Arrange shorter = [](const fs::path& path, const Bytes&) { fs::resize_file(path, 54 + 1000 - 1); };
    const Arrange missing = [](const fs::path& path, const Bytes&) { fs::remove(path); };
    // An open that waited for the other end of the FIFO would hang the restore.
    const Arrange fifo = [](const fs::path& path, const Bytes&) {
        fs::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    };
    struct Case {
        const char* name;
        size_t beforeSave; // 0: the state was saved before the header was written
        Arrange arrange;
        bool continues;
    };
    const Case cases[] = {
        {"our finished recording", 1000, keep, true},
        {"our recording with its lengths still 0", 1000, unfinish, true},
        {"header not yet written, file still empty", 0, empty, true},
        {"header not yet written, our recording went on", 0, keep, true},
        {"header not yet written, a foreign file", 0, foreign, false},
        {"a foreign file", 1000, foreign, false},
        {"a symbolic link to our recording", 1000, link, false},
        {"a shorter file", 1000, shorter, false},
        {"no file", 1000, missing, false},
        {"a FIFO", 1000, fifo, false},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = TestTempDir() / ("restore" + std::to_string(number++) + ".cass");
        const Bytes before = Samples(c.beforeSave, 1);
        std::vector<uint8_t> state;
        Bytes whenSaved;
        {
            // The first recorder lives only in this block, so it has let go of the file before
            // another one restores the state.
            Recorder recorder;
            ASSERT_TRUE(recorder.sink.StartRecording(path, 30));
            CassetteOutPlay(recorder.sink, before);
            AIIStream out;
            recorder.sink.Serialize(out);
            state = out.GetContents();
            // This is the length the file must be cut back to: 54 + 1000 = 1054 bytes, or 0 when
            // the state was saved before the first block.
            whenSaved = ReadAll(path);
            CassetteOutPlay(recorder.sink, Samples(kAfterSave, 2));
            // This has to be read before FinishFile fills in the lengths, as the unfinished case
            // needs them still 0.
            const Bytes unfinished = ReadAll(path);
            recorder.sink.FinishFile();
            c.arrange(path, unfinished);
        }
        struct stat was {};
        // lstat looks at a link itself and not at its target, so a link replaced by a file would
        // show up in the comparison of modes below.
        const bool existed = ::lstat(path.c_str(), &was) == 0;
        // Only regular files are read, since reading the FIFO would block. is_regular_file follows
        // links, so for the link this is the recording behind it.
        const Bytes untouched = fs::is_regular_file(path) ? ReadAll(path) : Bytes();
        const Bytes untouchedTarget = ReadAll(path.string() + ".real");

        Recorder restored;
        AIIStream in(state.data(), int(state.size()));
        std::string context;
        int code = 0;
        // The rest of the machine's state follows: the recorder reads its part whole and says
        // why its tape did not come back.
        restored.sink.Deserialize(in);
        EXPECT_EQ(in.GetRemaining(), 0);
        if (const std::optional<KXException> error = restored.sink.NotBackFromState()) {
            context = error->GetContext() ? error->GetContext() : "";
            code = error->GetCode();
        }

        if (!c.continues) {
            EXPECT_EQ(context, "QNBCassetteOutImplementer");
            EXPECT_EQ(code, 1);
            struct stat now {};
            EXPECT_EQ(::lstat(path.c_str(), &now) == 0, existed) << "no file is made";
            if (existed) {
                EXPECT_EQ(now.st_mode, was.st_mode);
                EXPECT_EQ(now.st_size, was.st_size) << "the file is left alone";
            }
            // Here symlink_status does not follow links, which leaves out both the link and the
            // FIFO; the link's target is compared separately below.
            if (fs::is_regular_file(fs::symlink_status(path))) {
                EXPECT_EQ(ReadAll(path), untouched);
            }
            EXPECT_EQ(ReadAll(path.string() + ".real"), untouchedTarget);
            EXPECT_FALSE(restored.sink.GetPath());
            continue;
        }
        ASSERT_EQ(code, 0) << context;
        EXPECT_EQ(restored.sink.GetPath(), path.string());
        // The 500 samples recorded after saving must be gone: a file of 1554 bytes shrinks to
        // 1054, and one whose header was not yet written when the state was saved shrinks to 0.
        ASSERT_EQ(fs::file_size(path), whenSaved.size()) << "cut back to the saved length";
        // The recording goes on where the state left it.
        const Bytes more = Samples(3, 3);
        // In the cases that had no header yet, this first block must bring the header with it. The
        // finished file then holds 3 samples and has 58 bytes; in the others it holds 1003.
        restored.sink.PlaySamples8(3, more.data());
        restored.sink.FinishFile();
        Bytes all = before;
        all.insert(all.end(), more.begin(), more.end());
        ExpectFinished(ReadAll(path), all);
    }
}

TEST(QNBCassetteOutImplementer, ATapeTheHostCannotWriteOrFinishIsGivenUpAndReportedOnce)
{
    using quenby::test::DiskFaults;
    // How far a recording gets: finished whole, refused by StartRecording, stopped by a refused
    // write while samples arrive, or given up in FinishFile.
    enum class Ends { kWhole, kNeverStarts, kStopsRecording, kStopsFinishing };
    struct Case {
        const char* name;
        DiskFaults faults;
        // The outcome is given twice because recording over an existing tape takes another path:
        // the old file stays in place until the end, and a rename then puts the new one there.
        Ends newTape;
        Ends overOldTape;
        // The error expected in the report, used only by the outcomes that make one. A tape that
        // never starts has 0 here, as StartRecording's false already tells the caller.
        int error;
    };
    // 100000 samples: writes of 64000 and 36000 bytes after the 54-byte header.
    const Case cases[] = {
        {"nothing fails", {}, Ends::kWhole, Ends::kWhole, 0},
        {"no room for one more file", {.createError = ENOSPC}, Ends::kNeverStarts, Ends::kNeverStarts, 0},
        {"full at once", {.spaceLeft = 0}, Ends::kStopsRecording, Ends::kStopsRecording, ENOSPC},
        {"full part way", {.spaceLeft = 30000}, Ends::kStopsRecording, Ends::kStopsRecording, ENOSPC},
        {"failing part way", {.failingFrom = 70000}, Ends::kStopsRecording, Ends::kStopsRecording, EIO},
        {"a sync that fails", {.syncError = EIO}, Ends::kStopsFinishing, Ends::kStopsFinishing, EIO},
        // A new tape is recorded in its place: it has nothing to rename.
        {"a rename that fails", {.renameError = EIO}, Ends::kWhole, Ends::kStopsFinishing, EIO},
    };
    const Bytes old = {'o', 'l', 'd', ' ', 't', 'a', 'p', 'e'};
    // With the header, the first write ends at byte 64054 and the second at 100054. A space of
    // 30000 therefore runs out in the first write, and a fault at 70000 falls in the second, when
    // part of the tape is already written.
    const Bytes samples = Samples(100000);
    int number = 0;
    for (const Case& c : cases) {
        for (const bool overOld : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (overOld ? ", over an old tape" : ", a new tape"));
            const Ends ends = overOld ? c.overOldTape : c.newTape;
            // A folder for each run, so that the count of hidden files at the end sees only what
            // this recording left.
            const fs::path folder = TestTempDir() / ("given-up" + std::to_string(number++));
            fs::create_directories(folder);
            const fs::path path = folder / "tape.cass";
            if (overOld)
                WriteFile(path, old);
            Recorder recorder;
            {
                // The faults last only for this block; the checks after it read the files with the
                // disk working again.
                FailingDisk disk(c.faults);
                ASSERT_EQ(recorder.sink.StartRecording(path, 30), ends != Ends::kNeverStarts);
                // This also runs when StartRecording was refused: blocks given to a sink without a
                // file must be ignored and report nothing.
                CassetteOutPlay(recorder.sink, samples);
                EXPECT_EQ(recorder.Failures().size(), ends == Ends::kStopsRecording ? 1u : 0u)
                    << "the first write refused stops the recording at once";
                if (overOld) {
                    EXPECT_EQ(ReadAll(path), old) << "the old tape stays while it is recorded over";
                }
                // FinishFile returns an error only if finishing itself failed. When a write had
                // already stopped the recording it returns 0, because that failure was reported at
                // the time.
                EXPECT_EQ(recorder.sink.FinishFile(), ends == Ends::kStopsFinishing ? c.error : 0);
            }
            const auto failures = recorder.Failures();
            const bool failed = ends == Ends::kStopsRecording || ends == Ends::kStopsFinishing;
            ASSERT_EQ(failures.size(), failed ? 1u : 0u) << "said once";
            if (failed) {
                EXPECT_EQ(failures[0].first.path, path.string());
                EXPECT_EQ(failures[0].first.error, c.error);
                EXPECT_EQ(failures[0].first.keptOld, overOld);
                // The report is made on the thread whose call met the failure, here the test's own
                // for writes and for finishing alike.
                EXPECT_EQ(failures[0].second, std::this_thread::get_id());
                EXPECT_TRUE(recorder.sink.GetFailure());
            }
            if (ends == Ends::kWhole) {
                ExpectFinished(ReadAll(path), samples);
            } else if (overOld) {
                EXPECT_EQ(ReadAll(path), old) << "the old tape as it was";
            } else {
                EXPECT_FALSE(fs::exists(path)) << "nothing half-made stays of a new tape";
            }
            // Neither success nor failure may leave a hidden working file beside the tape.
            EXPECT_EQ(HiddenFilesIn(folder), 0);
        }
    }
}

TEST(QNBCassetteOutImplementer, ARestoredRecordingThatFailsKeepsWhatItHadRecorded)
{
    const fs::path path = TestTempDir() / "restored-then-full.cass";
    const Bytes before = Samples(1001, 4); // odd: the pad byte comes and goes with the ends
    std::vector<uint8_t> state;
    {
        Recorder recorder;
        ASSERT_TRUE(recorder.sink.StartRecording(path, 30));
        CassetteOutPlay(recorder.sink, before);
        AIIStream out;
        recorder.sink.Serialize(out);
        state = out.GetContents();
        // The tape goes on past the saved state and is finished at 1501 samples, so the restore
        // has to cut off 500 samples and the pad byte.
        CassetteOutPlay(recorder.sink, Samples(500, 5));
        recorder.sink.FinishFile();
    }
    Recorder restored;
    AIIStream in(state.data(), int(state.size()));
    restored.sink.Deserialize(in);
    {
        // Ten bytes are too few for the block of 500 samples, so the first write after the restore
        // fails.
        FailingDisk disk({.spaceLeft = 10});
        CassetteOutPlay(restored.sink, Samples(500, 6));
        ASSERT_EQ(restored.Failures().size(), 1u);
        EXPECT_EQ(restored.Failures()[0].first.error, ENOSPC);
        // For a restored recording the old tape is the part recorded before the state was saved,
        // and that is what stays.
        EXPECT_TRUE(restored.Failures()[0].first.keptOld);
        EXPECT_EQ(restored.sink.FinishFile(), 0) << "reported when it happened";
    }
    // The 1001 samples must again form a finished file of 54 + 1001 + 1 = 1056 bytes, with its
    // lengths filled in although the disk was full.
    ExpectFinished(ReadAll(path), before);
}

TEST(QNBCassetteOutImplementerThreads, AFailureOnTheSoundThreadIsReportedOnceFromIt)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        const fs::path folder = TestTempDir() / ("sound-thread-failure" + std::to_string(round));
        fs::create_directories(folder);
        const fs::path path = folder / "tape.cass";
        Recorder recorder;
        // In round 0 the header and 48 blocks of 101 samples take 4902 bytes, and the next block
        // would reach 5003, above 5000. The step of 997 is no multiple of 101, so the space runs
        // out at another point within a block in each round.
        FailingDisk disk({.spaceLeft = 5000 + 997 * uint64_t(round)});
        ASSERT_TRUE(recorder.sink.StartRecording(path, 30));
        const Bytes block = Samples(101, round);
        std::atomic<bool> stop{false};
        // Written by the sound thread and read here only after join, which orders the two without
        // a lock.
        std::thread::id soundThread;
        std::thread sound([&] {
            soundThread = std::this_thread::get_id();
            while (!stop)
                recorder.sink.PlaySamples8(unsigned(block.size()), block.data());
        });
        while (recorder.Failures().empty())
            std::this_thread::yield();
        // The end comes while blocks still arrive.
        EXPECT_EQ(recorder.sink.FinishFile(), 0);
        // The thread is stopped only after FinishFile has returned, so blocks keep coming during
        // and after the end and must not cause a second report.
        stop = true;
        sound.join();
        const auto failures = recorder.Failures();
        // The first assertion that can leave the function once the thread runs stands after join;
        // leaving earlier would destroy a joinable std::thread and end the program.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].second, soundThread);
        EXPECT_EQ(failures[0].first.error, ENOSPC);
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(HiddenFilesIn(folder), 0);
    }
}

TEST(QNBCassetteOutImplementerThreads, FinishingWhileBlocksArriveLeavesAWholeFile)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        Recorder recorder;
        const fs::path path = TestTempDir() / ("threads" + std::to_string(round) + ".cass");
        ASSERT_TRUE(recorder.sink.StartRecording(path, 30));
        const Bytes block = Samples(101, round);
        std::atomic<bool> stop{false};
        std::thread sound([&] {
            while (!stop)
                recorder.sink.PlaySamples8(unsigned(block.size()), block.data());
        });
        // Waits until a block has been written, so that finishing does not meet an empty
        // recording, which would leave a file without a header.
        while (recorder.document->invalidations == 0)
            std::this_thread::yield();
        // The wait goes from 0 to 800 microseconds over five rounds, so that the end meets the
        // sound thread at different moments.
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
        recorder.sink.FinishFile();
        // Gives the sound thread time to hand over more blocks after the end; none of them may
        // reach the finished file.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        stop = true;
        sound.join();

        const Bytes file = ReadAll(path);
        ASSERT_GE(file.size(), 54u);
        // How many blocks got in depends on timing, so the count is taken from the header and the
        // expected samples are rebuilt from it. Three blocks, for example, make 303 samples and a
        // file of 54 + 303 + 1 = 358 bytes.
        const size_t n = Big32At(file, 22);
        EXPECT_EQ(n % block.size(), 0u) << "only whole blocks";
        Bytes samples;
        for (size_t i = 0; i < n / block.size(); ++i)
            samples.insert(samples.end(), block.begin(), block.end());
        ExpectFinished(file, samples);
    }
}
