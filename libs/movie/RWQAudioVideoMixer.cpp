/*
 * Opens both sources on the caller's thread, then hands them to an Export that its own thread runs
 * and destroys. Run prepares the codecs and the output file, holds one packet ahead from each
 * source and sends the earlier one on: pictures through decoder, conversion where needed and
 * encoder, sound straight to the muxer. At the end the decoder is drained before the encoder, and
 * the trailer comes last. Mixer and exports share just a cancel flag and an ended flag per thread,
 * so the export code needs no pointer to the mixer.
 */
#include "libs/movie/RWQAudioVideoMixer.h"

#include <cerrno>
#include <system_error>

#include "libs/movie/RWFFmpeg.h"
#include "libs/movie/ReelwrightLog.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
#include <libswscale/swscale.h>
}

namespace {

// HEVC at a high quality: the slower presets buy fidelity, not speed, and an export is not
// real time. Constant quality 18 is visually lossless for screen and camera material.
constexpr char kVideoEncoder[] = "libx265";
constexpr char kVideoPreset[] = "medium";
constexpr char kVideoQuality[] = "18";

// One opened source file and the track taken from it.
struct Source {
    // Owned here and closed by the destructor; stream points into it and is valid no longer than
    // it. Copying is deleted because two copies would close the same context.
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    int64_t start = 0; // in the stream's time base; moved to time 0 in the new movie

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { avformat_close_input(&format); }
};

// Picks the first track of the wanted type and returns nullopt on success. After a failure the
// context may still be open; the Source's destructor closes it.
std::optional<ReelwrightError> OpenTrack(const std::filesystem::path& path, AVMediaType type, Source& source)
{
    int result = avformat_open_input(&source.format, path.c_str(), nullptr, nullptr);
    if (result < 0)
        return RWFFmpegError(result, "opening " + path.string());
    result = avformat_find_stream_info(source.format, nullptr);
    if (result < 0)
        return RWFFmpegError(result, "reading " + path.string());
    for (unsigned index = 0; index < source.format->nb_streams; ++index) {
        AVStream* stream = source.format->streams[index];
        // A cover picture is stored as a one-frame video track, but it is no picture track.
        if (stream->codecpar->codec_type == type && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
            source.stream = stream;
            // A track with no known start counts as starting at 0, so its timestamps are later
            // used unshifted.
            source.start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
            return std::nullopt;
        }
    }
    return ReelwrightError("FFmpeg", AVERROR_STREAM_NOT_FOUND,
                           std::string(type == AVMEDIA_TYPE_VIDEO ? "no video track" : "no audio track") + " in " +
                               path.string());
}

} // namespace

// One export: decodes the picture track, re-encodes it and writes it beside the copied
// sound track, on its own thread.
struct RWQAudioVideoMixer::Export {
    Source video;
    Source audio;
    std::filesystem::path output;
    // Shared with the mixer and its other exports, so one store in the mixer's destructor reaches
    // them together.
    std::shared_ptr<std::atomic<bool>> cancelled;

    AVFormatContext* out = nullptr;
    AVStream* outVideo = nullptr;
    AVStream* outAudio = nullptr;
    AVCodecContext* decoder = nullptr;
    AVCodecContext* encoder = nullptr;
    SwsContext* converter = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* converted = nullptr;
    AVPacket* videoPacket = nullptr;
    AVPacket* audioPacket = nullptr;
    AVPacket* encodedPacket = nullptr;
    // Two flags because they end differently: fileOpen is cleared once the file is closed, while
    // fileCreated stays set and tells the thread that a failed export left a file to remove.
    bool fileOpen = false;
    bool fileCreated = false;
    // Time of the last picture given to the encoder, in the encoder's time base; AV_NOPTS_VALUE
    // until there is one.
    int64_t lastPts = AV_NOPTS_VALUE;
    int64_t frameDuration = 1;

    // Also runs after a partial SetUp: the FFmpeg free functions accept null. The I/O context is
    // closed first because it is reached through out, and freeing out does not close it.
    ~Export()
    {
        if (fileOpen)
            avio_closep(&out->pb);
        avformat_free_context(out);
        avcodec_free_context(&decoder);
        avcodec_free_context(&encoder);
        sws_freeContext(converter);
        av_frame_free(&decoded);
        av_frame_free(&converted);
        av_packet_free(&videoPacket);
        av_packet_free(&audioPacket);
        av_packet_free(&encodedPacket);
    }

    std::optional<ReelwrightError> Run();
    std::optional<ReelwrightError> SetUp();
    std::optional<ReelwrightError> OpenCoders();
    // Reads the next packet of the source's track; false at the end.
    bool ReadPacket(Source& source, AVPacket* packet, std::optional<ReelwrightError>& error);
    std::optional<ReelwrightError> DecodeAndEncode(const AVPacket* packet);
    std::optional<ReelwrightError> Encode(AVFrame* frame);
    std::optional<ReelwrightError> WriteAudio(AVPacket* packet);
};

// Needs out to exist already, since the muxer's flags decide how the encoder must deliver its
// headers. Both coders stay owned by the Export, even when this fails halfway.
std::optional<ReelwrightError> RWQAudioVideoMixer::Export::OpenCoders()
{
    const AVCodecParameters* parameters = video.stream->codecpar;
    const AVCodec* decoderCodec = avcodec_find_decoder(parameters->codec_id);
    if (!decoderCodec)
        return ReelwrightError("FFmpeg", AVERROR_DECODER_NOT_FOUND,
                               std::string("no decoder for ") + avcodec_get_name(parameters->codec_id));
    decoder = avcodec_alloc_context3(decoderCodec);
    if (!decoder)
        return ReelwrightError("FFmpeg", AVERROR(ENOMEM), "no memory for the decoder");
    int result = avcodec_parameters_to_context(decoder, parameters);
    if (result >= 0) {
        decoder->pkt_timebase = video.stream->time_base;
        result = avcodec_open2(decoder, decoderCodec, nullptr);
    }
    if (result < 0)
        return RWFFmpegError(result, "opening the picture decoder");

    const AVCodec* encoderCodec = avcodec_find_encoder_by_name(kVideoEncoder);
    if (!encoderCodec)
        return ReelwrightError("FFmpeg", AVERROR_ENCODER_NOT_FOUND, std::string(kVideoEncoder) + " is not available");
    encoder = avcodec_alloc_context3(encoderCodec);
    if (!encoder)
        return ReelwrightError("FFmpeg", AVERROR(ENOMEM), "no memory for the encoder");
    AVRational rate = av_guess_frame_rate(video.format, video.stream, nullptr);
    // An unknown rate comes back as 0/1, which could not be inverted below, so 30 frames per
    // second stands in.
    if (rate.num <= 0 || rate.den <= 0)
        rate = AVRational{30, 1};
    // The size is fixed from the track's parameters; pictures that decode to another size are
    // scaled to it in DecodeAndEncode.
    encoder->width = parameters->width;
    encoder->height = parameters->height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // Sharing the source track's time base lets decoded timestamps go to the encoder without
    // rescaling.
    encoder->time_base = video.stream->time_base;
    encoder->framerate = rate;
    encoder->sample_aspect_ratio = parameters->sample_aspect_ratio;
    encoder->color_range = parameters->color_range;
    encoder->colorspace = parameters->color_space;
    encoder->color_primaries = parameters->color_primaries;
    encoder->color_trc = parameters->color_trc;
    // Must be set before the encoder is opened: the parameter sets then land in its extradata,
    // which SetUp copies to the track, rather than in the packets alone.
    if (out->oformat->flags & AVFMT_GLOBALHEADER)
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // One frame's length in encoder ticks: at 30 frames per second and a time base of 1/600 it is
    // 20. A time base coarser than the frame rate could round to 0, hence the minimum of 1.
    frameDuration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), encoder->time_base));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", kVideoPreset, 0);
    av_dict_set(&options, "crf", kVideoQuality, 0);
    av_dict_set(&options, "x265-params", "log-level=error", 0);
    result = avcodec_open2(encoder, encoderCodec, &options);
    av_dict_free(&options);
    if (result < 0)
        return RWFFmpegError(result, "opening the HEVC encoder");
    return std::nullopt;
}

// Creates the file as late as possible, so that a missing codec or failed allocation leaves
// nothing on disk.
std::optional<ReelwrightError> RWQAudioVideoMixer::Export::SetUp()
{
    std::error_code ignored;
    // Opening for writing would truncate an existing file. symlink_status looks at the link
    // itself, so a dangling link counts as existing too.
    if (std::filesystem::exists(std::filesystem::symlink_status(output, ignored)))
        return ReelwrightError("POSIX", EEXIST, "a file exists at " + output.string());
    int result = avformat_alloc_output_context2(&out, nullptr, "mov", output.c_str());
    if (result < 0 || !out)
        return RWFFmpegError(result, "mov muxer");
    if (std::optional<ReelwrightError> error = OpenCoders())
        return error;

    outVideo = avformat_new_stream(out, nullptr);
    outAudio = avformat_new_stream(out, nullptr);
    if (!outVideo || !outAudio)
        return ReelwrightError("FFmpeg", AVERROR(ENOMEM), "no memory for the tracks");
    result = avcodec_parameters_from_context(outVideo->codecpar, encoder);
    if (result < 0)
        return RWFFmpegError(result, "picture track");
    // Set after the copy above, which overwrites the tag. Apple's players expect HEVC in a movie
    // under this tag.
    outVideo->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    outVideo->time_base = encoder->time_base;
    // Copies the codec's setup data along with the source's tag; that tag belongs to the source's
    // container, so it is cleared below.
    result = avcodec_parameters_copy(outAudio->codecpar, audio.stream->codecpar);
    if (result < 0)
        return RWFFmpegError(result, "sound track");
    outAudio->codecpar->codec_tag = 0; // the movie's own tag for the codec
    outAudio->time_base = audio.stream->time_base;

    decoded = av_frame_alloc();
    converted = av_frame_alloc();
    videoPacket = av_packet_alloc();
    audioPacket = av_packet_alloc();
    encodedPacket = av_packet_alloc();
    if (!decoded || !converted || !videoPacket || !audioPacket || !encodedPacket)
        return ReelwrightError("FFmpeg", AVERROR(ENOMEM), "no memory for frames");
    converted->format = AV_PIX_FMT_YUV420P;
    converted->width = encoder->width;
    converted->height = encoder->height;
    result = av_frame_get_buffer(converted, 0);
    if (result < 0)
        return RWFFmpegError(result, "frame buffer");

    result = avio_open(&out->pb, output.c_str(), AVIO_FLAG_WRITE);
    if (result < 0)
        return RWFFmpegError(result, "opening " + output.string());
    fileOpen = true;
    fileCreated = true;
    // The muxer may replace the time bases asked for above, which is why packets are rescaled to
    // the track's time base when they are written.
    result = avformat_write_header(out, nullptr);
    if (result < 0)
        return RWFFmpegError(result, "writing the movie header");
    return std::nullopt;
}

// False means either the end or a failure; only error tells them apart, so callers check it as
// well. On true the caller owns the packet's data and must unref it before the next read.
bool RWQAudioVideoMixer::Export::ReadPacket(Source& source, AVPacket* packet, std::optional<ReelwrightError>& error)
{
    for (;;) {
        int result = av_read_frame(source.format, packet);
        if (result == AVERROR_EOF)
            return false;
        if (result < 0) {
            error = RWFFmpegError(result, "reading a source");
            return false;
        }
        if (packet->stream_index == source.stream->index)
            return true;
        // Packets of the file's other tracks are dropped here; without the unref their data would
        // leak.
        av_packet_unref(packet);
    }
}

// A null frame starts the final drain. One frame may yield no packet or several, because the
// encoder looks ahead and reorders, so packets are taken until it wants more input (EAGAIN) or is
// empty (EOF).
std::optional<ReelwrightError> RWQAudioVideoMixer::Export::Encode(AVFrame* frame)
{
    int result = avcodec_send_frame(encoder, frame);
    if (result < 0)
        return RWFFmpegError(result, "encoding the picture");
    for (;;) {
        result = avcodec_receive_packet(encoder, encodedPacket);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return std::nullopt;
        if (result < 0)
            return RWFFmpegError(result, "encoding the picture");
        // Filled in before the rescale below, because frameDuration is in the encoder's time base.
        if (encodedPacket->duration <= 0)
            encodedPacket->duration = frameDuration;
        av_packet_rescale_ts(encodedPacket, encoder->time_base, outVideo->time_base);
        encodedPacket->stream_index = outVideo->index;
        // Takes over the packet's data and leaves the packet blank, so the loop can reuse it
        // without an unref.
        result = av_interleaved_write_frame(out, encodedPacket);
        if (result < 0)
            return RWFFmpegError(result, "writing " + output.string());
    }
}

// A null packet drains the decoder. Each call takes out the frames that are ready before
// returning, so the decoder has room for the next packet.
std::optional<ReelwrightError> RWQAudioVideoMixer::Export::DecodeAndEncode(const AVPacket* packet)
{
    int result = avcodec_send_packet(decoder, packet);
    if (result < 0 && result != AVERROR_EOF)
        return RWFFmpegError(result, "decoding the picture");
    for (;;) {
        result = avcodec_receive_frame(decoder, decoded);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return std::nullopt;
        if (result < 0)
            return RWFFmpegError(result, "decoding the picture");
        // Times start at 0 in the new movie and must rise for the encoder.
        int64_t pts = decoded->best_effort_timestamp;
        // With a start of 1000 and a frame duration of 20, stamps 1000 and 1020 become 0 and 20,
        // and a frame without a stamp becomes 40. A following stamp of 1030 would give 30, which
        // is not above 40, so it becomes 41.
        pts = pts == AV_NOPTS_VALUE ? (lastPts == AV_NOPTS_VALUE ? 0 : lastPts + frameDuration) : pts - video.start;
        if (lastPts != AV_NOPTS_VALUE && pts <= lastPts)
            pts = lastPts + 1;
        lastPts = pts;

        AVFrame* frame = decoded;
        if (decoded->format != AV_PIX_FMT_YUV420P || decoded->width != encoder->width ||
            decoded->height != encoder->height) {
            // Reuses the converter while the input's size and format stay the same and builds a
            // new one when they change mid-track.
            converter = sws_getCachedContext(converter, decoded->width, decoded->height,
                                             static_cast<AVPixelFormat>(decoded->format), encoder->width,
                                             encoder->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND,
                                             nullptr, nullptr, nullptr);
            // The encoder may still hold the previous picture's buffer; this gives converted a
            // fresh one in that case, so that queued pictures are not overwritten.
            result = converter ? av_frame_make_writable(converted) : AVERROR(EINVAL);
            if (result < 0)
                return RWFFmpegError(result, "converting the picture");
            sws_scale(converter, decoded->data, decoded->linesize, 0, decoded->height, converted->data,
                      converted->linesize);
            frame = converted;
        }
        frame->pts = pts;
        // The decoder leaves the source's picture type here, and the encoder would take it as an
        // order; clearing it lets the encoder choose.
        frame->pict_type = AV_PICTURE_TYPE_NONE;
        std::optional<ReelwrightError> error = Encode(frame);
        av_frame_unref(decoded);
        if (error)
            return error;
    }
}

std::optional<ReelwrightError> RWQAudioVideoMixer::Export::WriteAudio(AVPacket* packet)
{
    // Both times shift by the same start, so their distance is kept. A missing time must stay
    // AV_NOPTS_VALUE and is not shifted.
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= audio.start;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= audio.start;
    av_packet_rescale_ts(packet, audio.stream->time_base, outAudio->time_base);
    packet->stream_index = outAudio->index;
    // The byte position refers to the source file and means nothing in the new one.
    packet->pos = -1;
    int result = av_interleaved_write_frame(out, packet);
    if (result < 0)
        return RWFFmpegError(result, "writing " + output.string());
    return std::nullopt;
}

// Returns at the first error and leaves closing to the destructor and removal of the file to the
// thread in combineAudio.
std::optional<ReelwrightError> RWQAudioVideoMixer::Export::Run()
{
    if (std::optional<ReelwrightError> error = SetUp())
        return error;

    // Both tracks are read side by side, the earlier packet first, so that the movie's
    // picture and sound chunks alternate as they will be played.
    std::optional<ReelwrightError> error;
    bool haveVideo = ReadPacket(video, videoPacket, error);
    bool haveAudio = !error && ReadPacket(audio, audioPacket, error);
    while (!error && (haveVideo || haveAudio)) {
        if (cancelled->load())
            return ReelwrightError("FFmpeg", AVERROR(ECANCELED), "the export was cancelled");
        // When one track has run out, the other goes on alone: this is already right for both
        // cases, and the comparison is needed only while both have a packet.
        bool videoFirst = haveVideo;
        if (haveVideo && haveAudio) {
            const int64_t videoTime =
                (videoPacket->dts != AV_NOPTS_VALUE ? videoPacket->dts : videoPacket->pts) - video.start;
            const int64_t audioTime =
                (audioPacket->dts != AV_NOPTS_VALUE ? audioPacket->dts : audioPacket->pts) - audio.start;
            // The time bases differ, so raw ticks cannot be compared: picture tick 20 at 1/600 is
            // 0.033 s, sound tick 1024 at 1/48000 is 0.021 s, and the sound goes first. A tie goes
            // to the picture.
            videoFirst = av_compare_ts(videoTime, video.stream->time_base, audioTime, audio.stream->time_base) <= 0;
        }
        if (videoFirst) {
            error = DecodeAndEncode(videoPacket);
            av_packet_unref(videoPacket);
            if (!error)
                haveVideo = ReadPacket(video, videoPacket, error);
        } else {
            error = WriteAudio(audioPacket);
            av_packet_unref(audioPacket);
            if (!error)
                haveAudio = ReadPacket(audio, audioPacket, error);
        }
    }
    // The decoder's held-back pictures must reach the encoder before the encoder is told that no
    // more will come.
    if (!error)
        error = DecodeAndEncode(nullptr);
    if (!error)
        error = Encode(nullptr);
    if (error)
        return error;
    // Writes the movie's index; without it the file cannot be played.
    int result = av_write_trailer(out);
    if (result < 0)
        return RWFFmpegError(result, "completing " + output.string());
    fileOpen = false;
    // Closed here rather than in the destructor, so that a failure while flushing the last
    // buffered bytes is reported.
    result = avio_closep(&out->pb);
    if (result < 0)
        return RWFFmpegError(result, "closing " + output.string());
    return std::nullopt;
}

RWQAudioVideoMixer::~RWQAudioVideoMixer()
{
    mCancelled->store(true);
    std::vector<Running> running;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Joining happens without the lock, since a block still running may call combineAudio,
        // which takes it.
        running.swap(mRunning);
    }
    for (Running& export_ : running) {
        // A block that deletes the mixer runs on its export's thread, at that thread's end.
        if (export_.thread.get_id() == std::this_thread::get_id())
            export_.thread.detach();
        else
            export_.thread.join();
    }
}

// Reclaims threads that have finished their export; the others stay for a later call or the
// destructor. The calling thread is passed over, as it cannot join itself when a block starts
// another export.
void RWQAudioVideoMixer::JoinEnded()
{
    std::vector<Running> ended;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (auto it = mRunning.begin(); it != mRunning.end();) {
            if (it->ended->load() && it->thread.get_id() != std::this_thread::get_id()) {
                ended.push_back(std::move(*it));
                it = mRunning.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Outside the lock: a thread may still be in its block, which may start another export.
    for (Running& export_ : ended)
        export_.thread.join();
}

void RWQAudioVideoMixer::combineAudio(const std::filesystem::path& audioURL, const std::filesystem::path& videoURL,
                                      const std::filesystem::path& outputURL, Completion completionHandler)
{
    RWQuietFFmpegLogs();
    JoinEnded();
    auto job = std::make_unique<Export>();
    job->output = outputURL;
    job->cancelled = mCancelled;

    std::optional<ReelwrightError> error = OpenTrack(videoURL, AVMEDIA_TYPE_VIDEO, job->video);
    if (!error)
        error = OpenTrack(audioURL, AVMEDIA_TYPE_AUDIO, job->audio);
    if (!error) {
        // The sound is taken as it is, so the movie must be able to hold its codec.
        const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
        const AVCodecID codec = job->audio.stream->codecpar->codec_id;
        // The query answers 1 for yes, 0 for no and a negative code for unknown; anything but a
        // clear yes is refused before a thread or file exists.
        if (!mov || avformat_query_codec(mov, codec, FF_COMPLIANCE_NORMAL) != 1)
            error = ReelwrightError("FFmpeg", AVERROR_PATCHWELCOME,
                                    std::string("a QuickTime movie cannot hold ") + avcodec_get_name(codec) +
                                        " sound from " + audioURL.string());
    }
    if (error) {
        if (completionHandler)
            completionHandler(error);
        return;
    }

    auto ended = std::make_shared<std::atomic<bool>>(false);
    // The lambda owns the job and its own references to the flags and does not capture the mixer,
    // so it can finish after its block has deleted the mixer.
    std::thread thread([job = std::move(job), completion = std::move(completionHandler), ended]() mutable {
        std::optional<ReelwrightError> result = job->Run();
        const bool cancelled = result && result->code() == AVERROR(ECANCELED) && job->cancelled->load();
        // Tied to fileCreated so that a file which already existed, and made SetUp fail, is not
        // deleted.
        const bool removeOutput = result && job->fileCreated;
        const std::filesystem::path output = job->output;
        // Destroys the Export first, which closes the output before it is removed and the sources
        // before the block runs.
        job.reset();
        if (removeOutput) {
            std::error_code ignored;
            std::filesystem::remove(output, ignored);
        }
        if (result && !cancelled)
            ReelwrightLogLine("Export session error: " + result->Describe());
        // Set before the block runs, so JoinEnded may pick up this thread while the block is still
        // busy and then waits for it.
        ended->store(true);
        // Last: the block may delete the mixer.
        if (completion)
            completion(result);
    });
    std::lock_guard<std::mutex> lock(mMutex);
    mRunning.push_back(Running{std::move(thread), ended});
}
