#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/IAIIAudio.h"
#include "core/KXException.h"

// The tape player's source: the sound of a mono AIFF file of 8- or 16-bit samples, read
// whole, which the machine's cassette input samples at emulated time. Of a 16-bit sample
// the high byte is played. (Audio Interchange File Format 1.3, Apple Computer, 1989.)
//
// GetSample and the state operations run with the machine lock held; OpenFile before the
// source is attached.
class QNBCassetteInSource final : public IAIISoundSource {
public:
    // The sample rates a tape may have: anything outside is a damaged header.
    static constexpr double kLowestRate = 1.0;
    static constexpr double kHighestRate = 1000000.0;

    QNBCassetteInSource() = default;

    // The sample at index; the index just past the end repeats the last sample, so that
    // a rounding of the machine's time base never loses it. False beyond, or without data.
    bool GetSample(uint64_t index, int8_t* sample) override;
    // Version 1: sample count, rate, size and the path (empty without a file).
    void Serialize(AIIStream& stream) override;
    // Reads the saved tape again. A file that is gone or no longer holds the same sound
    // leaves the source without a file, NotBackFromState saying why (KXException
    // ("QNBCassetteInSource", 1) with the path); the rest of the state is read all the
    // same. An empty path plays nothing.
    void Deserialize(AIIStream& stream) override;
    const std::optional<KXException>& NotBackFromState() const { return mNotBackFromState; }

    // Reads the file's sound; false when a file was read already, or the file cannot be
    // read or is not an AIFF file this player takes: one "COMM" chunk of one channel with
    // 8 or 16 bits and a rate of kLowestRate to kHighestRate, and one "SSND" chunk with
    // offset and block size 0 whose data lies within the file.
    bool OpenFile(const std::string& path);

    double GetSampleRate() const { return mSampleRate; }
    uint32_t GetSampleCount() const { return mSampleCount; }
    int32_t GetSampleSize() const { return mSampleSize; }
    const std::optional<std::string>& GetPath() const { return mPath; }

private:
    class Reader;
    bool ParseAIFF(Reader& reader);
    bool ReadCOMMChunk(Reader& reader);
    bool ReadSSNDChunk(Reader& reader);
    bool SkipChunk(Reader& reader);
    void Close();

    std::optional<std::string> mPath;
    std::optional<KXException> mNotBackFromState;
    std::vector<uint8_t> mSampleData;
    uint32_t mSampleCount = 0;
    double mSampleRate = 0.0;
    int32_t mSampleSize = 8;
};
