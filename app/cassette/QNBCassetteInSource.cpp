#include "app/cassette/QNBCassetteInSource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <QString>

#include "app/sound/AIFFSound.h"
#include "app/text/QuenbyString.h"
#include "core/AIIStream.h"
#include "core/KXException.h"
#include "core/NumberText.h"
#include "platform/PlatformFiles.h"

namespace {

KXException TapeChanged(const std::string& path)
{
    return KXException("QNBCassetteInSource", 1, QuenbyString::myLossyCString(QString::fromStdString(path)));
}

} // namespace

// Reads a regular file front to back, knowing how much of it is left, so that no length
// the file states is trusted beyond its real size.
class QNBCassetteInSource::Reader {
public:
    explicit Reader(const std::string& path)
    {
        // A FIFO given as a tape is refused instead of waiting for a writer.
        int error = 0;
        mFile = PlatformFiles::OpenRegularFile(path, error);
        struct stat status {};
        if (mFile >= 0 && ::fstat(mFile, &status) != 0) {
            ::close(mFile);
            mFile = -1;
        }
        mRemaining = mFile >= 0 ? uint64_t(status.st_size) : 0;
    }
    ~Reader()
    {
        if (mFile >= 0)
            ::close(mFile);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    bool IsOpen() const { return mFile >= 0; }
    uint64_t Remaining() const { return mRemaining; }

    bool Read(uint8_t* target, uint64_t count)
    {
        if (count > mRemaining)
            return false;
        while (count > 0) {
            const ssize_t done = ::read(mFile, target, count);
            if (done < 0 && errno == EINTR)
                continue;
            if (done <= 0)
                return false;
            target += done;
            count -= uint64_t(done);
            mRemaining -= uint64_t(done);
        }
        return true;
    }

    bool Skip(uint64_t count)
    {
        if (count > mRemaining || ::lseek(mFile, off_t(count), SEEK_CUR) < 0)
            return false;
        mRemaining -= count;
        return true;
    }

private:
    int mFile = -1;
    uint64_t mRemaining = 0;
};

bool QNBCassetteInSource::GetSample(uint64_t index, int8_t* sample)
{
    if (mSampleData.empty())
        return false;
    if (index >= mSampleCount) {
        if (index != mSampleCount || mSampleCount == 0)
            return false;
        index = mSampleCount - 1;
    }
    // Samples are two's complement, most significant byte first.
    *sample = int8_t(mSampleData[mSampleSize == 16 ? 2 * index : index]);
    return true;
}

void QNBCassetteInSource::Serialize(AIIStream& stream)
{
    stream.WriteInt32(1);
    stream.WriteInt32(int32_t(mSampleCount));
    stream.WriteDouble(mSampleRate);
    stream.WriteInt32(mSampleSize);
    stream.WriteString(mPath.value_or(std::string()));
}

void QNBCassetteInSource::Deserialize(AIIStream& stream)
{
    stream.ReadInt32(); // the version: one layout so far
    Close();
    const int32_t count = stream.ReadInt32();
    const double rate = stream.ReadDouble();
    const int32_t size = stream.ReadInt32();
    const std::string path = stream.ReadString();
    mNotBackFromState.reset();
    if (path.empty())
        return;
    // The state holds the rate as rounded text: the file's rate is compared after the
    // same rounding.
    if (!OpenFile(path) || mSampleCount != uint32_t(count) ||
        NumberText::ParseDouble(NumberText::FormatFixed(mSampleRate, 10)) != rate || mSampleSize != size) {
        // The machine's state goes on; the deck takes the tape out once it is read.
        Close();
        mNotBackFromState = TapeChanged(path);
    }
}

bool QNBCassetteInSource::OpenFile(const std::string& path)
{
    if (mPath)
        return false;
    Reader reader(path);
    if (!reader.IsOpen() || !ParseAIFF(reader)) {
        Close();
        return false;
    }
    mPath = path;
    return true;
}

bool QNBCassetteInSource::ParseAIFF(Reader& reader)
{
    std::array<uint8_t, 12> form{};
    if (!reader.Read(form.data(), form.size()) || std::memcmp(form.data(), "FORM", 4) != 0 ||
        std::memcmp(form.data() + 8, "AIFF", 4) != 0)
        return false;
    // AIFF has exactly one "COMM" chunk and, with any sound, one "SSND" chunk, in either
    // order; the chunks after both are not needed.
    bool haveCommon = false;
    bool haveSound = false;
    while (!haveCommon || !haveSound) {
        uint8_t identifier[4];
        if (!reader.Read(identifier, 4))
            return false;
        if (std::memcmp(identifier, "COMM", 4) == 0) {
            if (haveCommon || !ReadCOMMChunk(reader))
                return false;
            haveCommon = true;
        } else if (std::memcmp(identifier, "SSND", 4) == 0) {
            if (haveSound || !ReadSSNDChunk(reader))
                return false;
            haveSound = true;
        } else if (!SkipChunk(reader)) {
            return false;
        }
    }
    mSampleCount = uint32_t(mSampleData.size() / size_t(mSampleSize / 8));
    return true;
}

bool QNBCassetteInSource::ReadCOMMChunk(Reader& reader)
{
    // length, channels, sample frames, sample size, rate
    std::array<uint8_t, 22> common{};
    if (!reader.Read(common.data(), common.size()))
        return false;
    const uint32_t length = AIFFSound::Big32(common.data());
    const int channels = int16_t(AIFFSound::Big16(common.data() + 4));
    const int size = int16_t(AIFFSound::Big16(common.data() + 10));
    const double rate = AIFFExtendedToDouble(common.data() + 12);
    if (length < 18 || channels != 1 || (size != 8 && size != 16) || !(rate >= kLowestRate && rate <= kHighestRate))
        return false;
    mSampleSize = size;
    mSampleRate = rate;
    // A longer chunk (a later revision's fields) is passed over, with its pad byte.
    return reader.Skip(uint64_t(length) - 18 + (length & 1));
}

bool QNBCassetteInSource::ReadSSNDChunk(Reader& reader)
{
    // length, offset, block size
    std::array<uint8_t, 12> sound{};
    if (!reader.Read(sound.data(), sound.size()))
        return false;
    const uint32_t length = AIFFSound::Big32(sound.data());
    if (length < 16 || AIFFSound::Big32(sound.data() + 4) != 0 || AIFFSound::Big32(sound.data() + 8) != 0)
        return false;
    const uint64_t bytes = uint64_t(length) - 8;
    // Checked before anything is allocated: a damaged length must not ask for gigabytes.
    if (bytes > reader.Remaining())
        return false;
    mSampleData.resize(size_t(bytes));
    if (!reader.Read(mSampleData.data(), bytes))
        return false;
    // A "COMM" chunk may still follow, after the pad byte of an odd length.
    return (length & 1) == 0 || reader.Remaining() == 0 || reader.Skip(1);
}

bool QNBCassetteInSource::SkipChunk(Reader& reader)
{
    uint8_t length[4];
    if (!reader.Read(length, 4))
        return false;
    const uint32_t bytes = AIFFSound::Big32(length);
    return reader.Skip(uint64_t(bytes) + (bytes & 1));
}

void QNBCassetteInSource::Close()
{
    mPath.reset();
    mSampleData.clear();
    mSampleData.shrink_to_fit();
    mSampleCount = 0;
    mSampleRate = 0.0;
    mSampleSize = 8;
}
