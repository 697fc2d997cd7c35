#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/IAIIAudio.h"
#include "core/KXMutex.h"

class AIIComputer;
class IMachineDocument;

// The tape recorder's sink: the machine's cassette output, recorded into an AIFF file of
// signed 8-bit mono samples exactly as the machine produced them. The pauses between sound
// segments are written as silence, so that the tape keeps the machine's timing. (Audio
// Interchange File Format 1.3, Apple Computer, 1989.)
//
// The sound operations run on the cassette output's sound thread; the others on the main
// thread or while the machine is frozen. One mutex keeps the file's writes apart, so a
// recording can be finished while a late block still arrives.
class QNBCassetteOutImplementer final : public IAIIAudio {
public:
    // The header before the recording ends: "FORM", "COMM" and "SSND" with the three
    // lengths (file length - 8, sample frames, sample bytes + 8) still 0.
    static constexpr size_t kHeaderSize = 54;
    static std::array<uint8_t, kHeaderSize> AIFFHeader(double sampleRate);
    // 90 minutes: the longest recording any caller gets.
    static constexpr int kMaximumMinutes = 90;

    // computer: asked for the emulated time; document: told after every written block
    // that a saved machine state no longer matches the tape.
    QNBCassetteOutImplementer(AIIComputer* computer, std::weak_ptr<IMachineDocument> document);
    // Finishes the file.
    ~QNBCassetteOutImplementer() override;

    void PlaySamples8(unsigned count, const uint8_t* samples) override;
    void PlaySamples16(unsigned, const int16_t*) override {}
    void BeginSound(uint64_t time) override;
    void EndSound(uint64_t time) override;
    void Flush() override {}
    double GetMaxChunk() override { return kMaxChunk; }
    bool IsAvailable() override { return true; }
    bool CanPlay16Bit() override { return false; }
    // Version 1: header written, last time, written, maximum, limit reached, the path
    // (empty without a file) and, with a path, the file's length.
    void Serialize(AIIStream& stream) override;
    // Reopens the file and cuts it back to the saved length. Only a regular file that is
    // ours is touched: one with our header and at least that length, or, for a state saved
    // before the first sample, one that is empty or ours. Anything else throws
    // KXException ("QNBCassetteOutImplementer", 1) with the path and leaves the file alone.
    void Deserialize(AIIStream& stream) override;

    // Opens (creates or empties) the file; false when a file is open already or it cannot
    // be opened. minutes is capped at kMaximumMinutes.
    bool StartRecording(const std::string& path, int maximumMinutes);
    // Appends the samples unless they would carry the recording past its maximum; from
    // then on nothing more is written.
    void WriteSamples(unsigned count, const uint8_t* samples, double sampleRate);
    // Fills in the header's lengths (after a pad byte for an odd sample count) and closes
    // the file. A recording that received no samples leaves an empty file.
    void FinishFile();

    bool IsLimitReached();
    std::optional<std::string> GetPath();

private:
    static constexpr double kMaxChunk = 64000.0;

    // With mLock held.
    bool WriteAllLocked(const uint8_t* bytes, size_t count);
    void WriteAIFFHeaderLocked(double sampleRate);
    void CloseLocked();

    AIIComputer* const mComputer; // not owned
    const std::weak_ptr<IMachineDocument> mDocument;
    KXMutex mLock; // everything below
    int mFile = -1;
    std::optional<std::string> mPath;
    bool mHeaderWritten = false;
    uint64_t mLastTime = 0; // emulated microseconds
    uint64_t mWritten = 0;  // microseconds of samples
    uint64_t mMaximum = 0;  // microseconds
    bool mLimitReached = false;
    bool mWriteFailed = false; // logged once per recording
};
