/*
 * Encodes pixel buffers into a mov file on one thread. Create, AddVideoInput,
 * MakePixelBufferAdaptor and StartWriting run in that order, each using what the one before left
 * in the FFmpeg members. Append then passes frames through mQueue to Run, which converts, encodes
 * and muxes them and returns the buffers to mFreeBuffers. mMutex guards the status, error, queue,
 * pool and finish flags; the FFmpeg objects need no lock because only the thread uses them while
 * it runs. The first failure moves the status to Failed, and FinishWriting or the destructor lets
 * the thread drain the queue and close the file.
 */
#include "libs/movie/RWMovieWriter.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "libs/movie/RWFFmpeg.h"
#include "libs/movie/RWThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

// The codecs a movie can be written in, by the QuickTime sample-description tag the caller
// names them with. Presets are chosen so that 568 x 392 at 30 frames a second encodes in
// real time on two cores with room to spare (see bench/movie); the constant-quality levels
// keep the sharp pixel edges of a computer screen without visible ringing.
struct CodecChoice {
    const char* codecType;
    const char* encoder;
    const char* preset;
    const char* crf;
    const char* paramsKey; // encoder-specific option string, or null
    const char* params;
};

// x265 prints through its own logger, which FFmpeg's log level does not reach, so it gets its
// level as an encoder option.
constexpr CodecChoice kCodecChoices[] = {
    {"hvc1", "libx265", "ultrafast", "22", "x265-params", "log-level=error"},
    {"avc1", "libx264", "veryfast", "20", nullptr, nullptr},
};

const CodecChoice* FindCodecChoice(const std::string& codecType)
{
    for (const CodecChoice& choice : kCodecChoices)
        if (codecType == choice.codecType)
            return &choice;
    return nullptr;
}

} // namespace

RWMovieWriter::RWMovieWriter(std::filesystem::path path) : mPath(std::move(path)) {}

std::unique_ptr<RWMovieWriter> RWMovieWriter::Create(const std::filesystem::path& path, std::string& error)
{
    RWQuietFFmpegLogs();
    if (path.empty() || !path.has_filename()) {
        error = "the movie path \"" + path.string() + "\" names no file";
        return nullptr;
    }
    std::unique_ptr<RWMovieWriter> writer(new RWMovieWriter(path));
    // Naming the "mov" muxer fixes the container whatever extension the path has.
    int result = avformat_alloc_output_context2(&writer->mFormat, nullptr, "mov", path.c_str());
    if (result < 0 || !writer->mFormat) {
        error = RWFFmpegError(result, "mov muxer").Describe();
        return nullptr;
    }
    return writer;
}

RWMovieWriter::~RWMovieWriter()
{
    if (mThread.joinable()) {
        if (mThread.get_id() == std::this_thread::get_id()) {
            // Deleted from FinishWriting's completion: the thread ends without touching us.
            mThread.detach();
        } else {
            {
                // The flags change under the lock so that the thread cannot miss the wake between
                // testing its condition and going to sleep. The join then lasts until the queued
                // frames are encoded and the file is closed.
                std::lock_guard<std::mutex> lock(mMutex);
                mMarkedFinished = true;
                mFinishRequested = true;
            }
            mWake.notify_all();
            mThread.join();
        }
    }
    FreeMedia();
}

bool RWMovieWriter::AddVideoInput(const std::string& codecType, int width, int height, int64_t framesPerSecond,
                                  std::string& error)
{
    const CodecChoice* choice = FindCodecChoice(codecType);
    if (!choice) {
        error = "unknown video codec type \"" + codecType + "\"";
        return false;
    }
    // 4:2:0 halves both dimensions for the chroma planes, which both encoders require to
    // be whole.
    if (width < 2 || height < 2 || width > kMaxDimension || height > kMaxDimension || width % 2 || height % 2) {
        error = "a movie of " + std::to_string(width) + " x " + std::to_string(height) +
                " pixels cannot be encoded (even sizes from 2 to " + std::to_string(kMaxDimension) + ")";
        return false;
    }
    // Keeps the frame rate valid and the division for mFrameDuration below away from zero.
    if (framesPerSecond < 1)
        framesPerSecond = 1;
    const AVCodec* codec = avcodec_find_encoder_by_name(choice->encoder);
    if (!codec) {
        error = std::string("the encoder ") + choice->encoder + " is not available";
        return false;
    }
    mEncoder = avcodec_alloc_context3(codec);
    if (!mEncoder) {
        error = "out of memory for the encoder";
        return false;
    }
    mEncoder->width = width;
    mEncoder->height = height;
    mEncoder->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is 1/10000 s, the unit of Append's presentation times, so these serve as pts values
    // unconverted.
    mEncoder->time_base = AVRational{1, kTimescale};
    mEncoder->framerate = AVRational{static_cast<int>(framesPerSecond), 1};
    mEncoder->sample_aspect_ratio = AVRational{1, 1};
    // The converter below writes ITU-R BT.601 studio range; say so, so players undo it.
    mEncoder->color_range = AVCOL_RANGE_MPEG;
    mEncoder->colorspace = AVCOL_SPC_SMPTE170M;
    // The mov muxer wants the codec's parameter sets in the track header instead of in the
    // packets; the flag only counts if set before avcodec_open2.
    if (mFormat->oformat->flags & AVFMT_GLOBALHEADER)
        mEncoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", choice->preset, 0);
    av_dict_set(&options, "crf", choice->crf, 0);
    if (choice->paramsKey)
        av_dict_set(&options, choice->paramsKey, choice->params, 0);
    int result = avcodec_open2(mEncoder, codec, &options);
    av_dict_free(&options);
    if (result < 0) {
        error = RWFFmpegError(result, std::string("opening ") + choice->encoder).Describe();
        // A null mEncoder is how MakePixelBufferAdaptor and StartWriting recognise that there is
        // no video input, so a failed set-up must not leave one behind.
        avcodec_free_context(&mEncoder);
        return false;
    }

    mStream = avformat_new_stream(mFormat, nullptr);
    if (!mStream || avcodec_parameters_from_context(mStream->codecpar, mEncoder) < 0) {
        error = "cannot add the video track";
        avcodec_free_context(&mEncoder);
        return false;
    }
    const char* tag = choice->codecType;
    mStream->codecpar->codec_tag = MKTAG(tag[0], tag[1], tag[2], tag[3]);
    mStream->time_base = mEncoder->time_base;
    mStream->avg_frame_rate = mEncoder->framerate;
    mWidth = width;
    mHeight = height;
    // In ticks and rounded down: 30 frames a second give 10000 / 30 = 333.
    mFrameDuration = kTimescale / framesPerSecond;
    return true;
}

bool RWMovieWriter::MakePixelBufferAdaptor(std::string& error)
{
    if (!mEncoder) {
        error = "no video input";
        return false;
    }
    // RGB32 is FFmpeg's name for native-endian 0xAARRGGBB words, the layout of RWPixelBuffer.
    // Source and destination sizes are equal, so only the colour format changes.
    mConverter = sws_getContext(mWidth, mHeight, AV_PIX_FMT_RGB32, mWidth, mHeight, AV_PIX_FMT_YUV420P,
                                SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!mConverter) {
        error = "no colour converter from 32-bit RGB to yuv420p";
        return false;
    }
    const int* bt601 = sws_getCoefficients(SWS_CS_ITU601);
    // Full-range RGB in (1), studio-range YUV out (0), matching the color_range set on the
    // encoder. Brightness 0 and 1 << 16, which is 1.0 in 16.16 fixed point, for contrast and
    // saturation leave the picture unadjusted.
    sws_setColorspaceDetails(mConverter, bt601, 1, bt601, 0, 0, 1 << 16, 1 << 16);
    mFrame = av_frame_alloc();
    mPacket = av_packet_alloc();
    if (!mFrame || !mPacket) {
        error = "out of memory for frames";
        return false;
    }
    mFrame->format = AV_PIX_FMT_YUV420P;
    mFrame->width = mWidth;
    mFrame->height = mHeight;
    int result = av_frame_get_buffer(mFrame, 0);
    if (result < 0) {
        error = RWFFmpegError(result, "frame buffer").Describe();
        return false;
    }
    return true;
}

bool RWMovieWriter::StartWriting()
{
    std::lock_guard<std::mutex> lock(mMutex);
    // Only the first call does the work: a repeated one reports whether the writer is writing and
    // does not open the file again.
    if (mStatus != Status::Unknown)
        return mStatus == Status::Writing;
    if (!mEncoder || !mConverter) {
        FailLocked(ReelwrightError("FFmpeg", AVERROR(EINVAL), "the writer has no video input"));
        return false;
    }
    int result = avio_open(&mFormat->pb, mPath.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
        FailLocked(RWFFmpegError(result, "opening " + mPath.string()));
        return false;
    }
    // From here the file has to be closed, by CompleteFile on the thread or by FreeMedia if the
    // header or the thread fails.
    mFileOpen = true;
    result = avformat_write_header(mFormat, nullptr);
    if (result < 0) {
        FailLocked(RWFFmpegError(result, "writing the movie header"));
        return false;
    }
    // The writer's thread waits for this lock before it looks at the status.
    try {
        mThread = RWMakeThread([this] { Run(); });
    } catch (const std::system_error& refused) {
        FailLocked(ReelwrightError("POSIX", refused.code().value(), "starting the writer's thread"));
        return false;
    }
    mStatus = Status::Writing;
    return true;
}

std::unique_ptr<RWPixelBuffer> RWMovieWriter::PixelBufferFromPool()
{
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStatus != Status::Writing)
        return nullptr;
    // A reused buffer still holds the pixels of an earlier frame, so the caller has to redraw all
    // of it. A new one is made only when none is free.
    if (!mFreeBuffers.empty()) {
        std::unique_ptr<RWPixelBuffer> buffer = std::move(mFreeBuffers.back());
        mFreeBuffers.pop_back();
        return buffer;
    }
    return std::make_unique<RWPixelBuffer>(mWidth, mHeight);
}

void RWMovieWriter::RecyclePixelBuffer(std::unique_ptr<RWPixelBuffer> buffer)
{
    if (!buffer)
        return;
    std::lock_guard<std::mutex> lock(mMutex);
    // The queue, the frame being encoded and the one being drawn are all the pool needs.
    if (mFreeBuffers.size() < kReadyQueueDepth + 2)
        mFreeBuffers.push_back(std::move(buffer));
}

bool RWMovieWriter::IsReadyForMoreMediaData() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    // The frame being encoded has already left the queue and does not count: with the depth of 3,
    // a fourth waiting frame is refused while one more is in the encoder.
    return mStatus == Status::Writing && !mMarkedFinished && mQueue.size() < kReadyQueueDepth;
}

bool RWMovieWriter::Append(std::unique_ptr<RWPixelBuffer> buffer, int64_t presentationTime)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // The size must match exactly because the converter reads mHeight rows of mWidth pixels
        // from the buffer. Queue depth is not tested here; callers ask IsReadyForMoreMediaData
        // first.
        if (mStatus == Status::Writing && !mMarkedFinished && buffer && buffer->Width() == mWidth &&
            buffer->Height() == mHeight) {
            mQueue.push_back(QueuedFrame{std::move(buffer), presentationTime});
            mWake.notify_one();
            return true;
        }
    }
    // Outside the block above, since RecyclePixelBuffer takes mMutex itself and the mutex is not
    // recursive.
    RecyclePixelBuffer(std::move(buffer));
    return false;
}

void RWMovieWriter::MarkAsFinished()
{
    std::lock_guard<std::mutex> lock(mMutex);
    mMarkedFinished = true;
}

void RWMovieWriter::FinishWriting(std::function<void()> done)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mMarkedFinished = true;
        // Only the first request on a started thread hands `done` over; otherwise it is called
        // below, after the lock is released, so that it may call back into the writer.
        if (mThread.joinable() && !mFinishRequested) {
            mFinishRequested = true;
            mDone = std::move(done);
            mWake.notify_all();
            return;
        }
        // Turning Unknown into Failed also makes a later StartWriting return false.
        if (mStatus == Status::Unknown)
            FailLocked(ReelwrightError("FFmpeg", AVERROR(EINVAL), "the movie was never started"));
    }
    if (done)
        done();
}

RWMovieWriter::Status RWMovieWriter::GetStatus() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mStatus;
}

std::optional<ReelwrightError> RWMovieWriter::GetError() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mError;
}

void RWMovieWriter::Run()
{
    for (;;) {
        QueuedFrame frame;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            // A finish request does not cut the queue short: with three frames waiting, three more
            // rounds take them, and the fourth finds the queue empty and leaves the loop.
            mWake.wait(lock, [this] { return !mQueue.empty() || mFinishRequested; });
            if (mQueue.empty())
                break;
            frame = std::move(mQueue.front());
            mQueue.pop_front();
        }
        // Encoding runs without the lock, so callers can append meanwhile. After a failure the
        // thread stays in this loop, encoding nothing, until a finish is requested.
        if (GetStatus() == Status::Writing)
            EncodeFrame(*frame.buffer, frame.presentationTime);
        RecyclePixelBuffer(std::move(frame.buffer));
    }
    CompleteFile();
    std::function<void()> done;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Moved to a local so that the function object outlives the writer it may delete.
        done = std::move(mDone);
    }
    // Last: `done` may delete this writer.
    if (done)
        done();
}

bool RWMovieWriter::EncodeFrame(const RWPixelBuffer& buffer, int64_t presentationTime)
{
    // The encoder may still hold a reference to the previous picture in mFrame; this gives the
    // frame a buffer of its own before sws_scale overwrites it.
    int result = av_frame_make_writable(mFrame);
    if (result < 0) {
        Fail(RWFFmpegError(result, "frame buffer"));
        return false;
    }
    const uint8_t* source[1] = {buffer.Bytes()};
    const int sourceStride[1] = {static_cast<int>(buffer.BytesPerRow())};
    sws_scale(mConverter, source, sourceStride, 0, mHeight, mFrame->data, mFrame->linesize);
    mFrame->pts = presentationTime;
    mFrame->pkt_duration = mFrameDuration;
    result = avcodec_send_frame(mEncoder, mFrame);
    if (result < 0) {
        Fail(RWFFmpegError(result, "encoding a frame"));
        return false;
    }
    return WritePackets();
}

bool RWMovieWriter::WritePackets()
{
    // One frame sent may yield no packet or several, since the encoder can delay and reorder.
    // EAGAIN means it wants more input and EOF that a flush is complete; both are normal ends.
    for (;;) {
        int result = avcodec_receive_packet(mEncoder, mPacket);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return true;
        if (result < 0) {
            Fail(RWFFmpegError(result, "encoding a frame"));
            return false;
        }
        // The last frame's length in the movie comes from its packet's duration.
        if (mPacket->duration <= 0)
            mPacket->duration = mFrameDuration;
        // avformat_write_header may have replaced the stream's time base, so the encoder's ticks
        // are converted to whatever it is now.
        av_packet_rescale_ts(mPacket, mEncoder->time_base, mStream->time_base);
        mPacket->stream_index = mStream->index;
        result = av_interleaved_write_frame(mFormat, mPacket);
        av_packet_unref(mPacket);
        if (result < 0) {
            Fail(RWFFmpegError(result, "writing " + mPath.string()));
            return false;
        }
    }
}

void RWMovieWriter::CompleteFile()
{
    if (GetStatus() == Status::Writing) {
        // A null frame starts the flush: the encoder gives out the frames it still holds, and
        // WritePackets then runs until EOF.
        int result = avcodec_send_frame(mEncoder, nullptr);
        if (result < 0)
            Fail(RWFFmpegError(result, "flushing the encoder"));
        else
            WritePackets();
    }
    // The status is read again because the flush itself may have failed. The trailer step writes
    // the index that makes a mov file playable, and is skipped for a failed movie.
    if (GetStatus() == Status::Writing) {
        int result = av_write_trailer(mFormat);
        if (result < 0)
            Fail(RWFFmpegError(result, "completing " + mPath.string()));
    }
    if (mFileOpen) {
        // Done after failures too, so the file never stays open. Closing writes out buffered bytes
        // and can itself fail, which is why Completed is set only afterwards.
        int result = avio_closep(&mFormat->pb);
        mFileOpen = false;
        if (result < 0)
            Fail(RWFFmpegError(result, "closing " + mPath.string()));
    }
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStatus == Status::Writing)
        mStatus = Status::Completed;
}

void RWMovieWriter::FailLocked(ReelwrightError error)
{
    // The first error is kept, as later ones are often only its consequences. The caller must hold
    // mMutex; Fail is the variant that takes it.
    if (mStatus == Status::Failed)
        return;
    mStatus = Status::Failed;
    mError = std::move(error);
    // Nothing queued will be encoded now.
    for (QueuedFrame& frame : mQueue)
        if (mFreeBuffers.size() < kReadyQueueDepth + 2)
            mFreeBuffers.push_back(std::move(frame.buffer));
    // Also frees the buffers that no longer fitted into the pool.
    mQueue.clear();
}

void RWMovieWriter::Fail(ReelwrightError error)
{
    std::lock_guard<std::mutex> lock(mMutex);
    FailLocked(std::move(error));
}

void RWMovieWriter::FreeMedia()
{
    // The file is closed first, since its handle lives in mFormat. The free calls accept null, so
    // this also works for a writer whose set-up stopped halfway.
    if (mFormat && mFileOpen)
        avio_closep(&mFormat->pb);
    mFileOpen = false;
    sws_freeContext(mConverter);
    mConverter = nullptr;
    av_frame_free(&mFrame);
    av_packet_free(&mPacket);
    avcodec_free_context(&mEncoder);
    avformat_free_context(mFormat);
    mFormat = nullptr;
    // The stream belongs to mFormat and was freed with it.
    mStream = nullptr;
}
