#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/IAIIAudio.h"
#include "core/KXException.h"
#include "core/KXMutex.h"

class AIIComputer;
class FileBeingSaved;
class IMachineDocument;

// The tape recorder's sink: the machine's cassette output, recorded into an AIFF file of
// signed 8-bit mono samples exactly as the machine produced them. The pauses between sound
// segments are written as silence, so that the tape keeps the machine's timing. (Audio
// Interchange File Format 1.3, Apple Computer, 1989.)
//
// A tape is whole or it is not kept: recorded over an existing file, the recording goes
// into a hidden file beside it, which takes the file's place only once the recording ends
// whole; a new tape is recorded in its place and removed when it cannot be finished. The
// first write the host refuses stops the recording and is reported once.
//
// The sound operations run on the cassette output's sound thread; the others on the main
// thread or while the machine is frozen. One mutex keeps the file's writes apart, so a
// recording can be finished while a late block still arrives.
class QNBCassetteOutImplementer final : public IAIIAudio {
public:
    // A recording the host could not write or finish, and what the tape's file holds since:
    // what it held before the recording (an old tape recorded over, or the part a restored
    // state continued), or nothing (a new tape, removed).
    struct Failure {
        std::string path;
        int error = 0;
        bool keptOld = false;
    };
    // Called once per recording, for its first failure, on the thread that met it (the
    // sound thread for a write, the finishing one's for the end), outside the sink's lock.
    using FailureHandler = std::function<void(QNBCassetteOutImplementer* sink, const Failure& failure)>;

    // The header before the recording ends: "FORM", "COMM" and "SSND" with the three
    // lengths (file length - 8, sample frames, sample bytes + 8) still 0.
    static constexpr size_t kHeaderSize = 54;
    static std::array<uint8_t, kHeaderSize> AIFFHeader(double sampleRate);
    // 90 minutes: the longest recording any caller gets.
    static constexpr int kMaximumMinutes = 90;

    // computer: asked for the emulated time; document: told after every written block
    // that a saved machine state no longer matches the tape.
    QNBCassetteOutImplementer(AIIComputer* computer, std::weak_ptr<IMachineDocument> document,
                              FailureHandler onFailure = {});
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
    // Version 1: header written, last time, written, maximum, limit reached, the path (the
    // tape's, also while it is recorded beside an old one; empty without a file) and, with
    // a path, the length recorded.
    void Serialize(AIIStream& stream) override;
    // Reopens the file and cuts it back to the saved length; the recording goes on in it.
    // Only a regular file that is ours is touched: one with our header and at least that
    // length, or, for a state saved before the first sample, one that is empty or ours.
    // Anything else leaves the file alone and the recorder without a file, NotBackFromState
    // saying why (KXException ("QNBCassetteOutImplementer", 1) with the path); the rest of
    // the state is read all the same. A recording under way is dropped: recorded over an
    // old tape, its hidden file goes and the old tape stays.
    void Deserialize(AIIStream& stream) override;
    std::optional<KXException> NotBackFromState();

    // Starts recording the tape at the path, of type 'Cass' and creator 'Qnby'. A regular
    // file there (or a link's) is recorded over: it stays until the recording ends whole.
    // Otherwise the file is made new. False, with errno set, when a file is open already
    // (EBUSY) or the tape cannot be made. minutes is capped at kMaximumMinutes.
    bool StartRecording(const std::string& path, int maximumMinutes);
    // Appends the samples unless they would carry the recording past its maximum; from
    // then on nothing more is written. A write the host refuses stops the recording.
    void WriteSamples(unsigned count, const uint8_t* samples, double sampleRate);
    // Ends the recording: fills in the header's lengths (after a pad byte for an odd sample
    // count), syncs the file and closes it, putting a tape recorded over an old one in its
    // place. A recording that received no samples leaves an empty file. A recording that
    // failed, or whose end fails, is given up (Failure). 0, or the errno of a failure in
    // the ending itself.
    int FinishFile();

    bool IsLimitReached();
    std::optional<std::string> GetPath();
    // The recording's failure, once it met one.
    std::optional<Failure> GetFailure();

private:
    static constexpr double kMaxChunk = 64000.0;

    // With mLock held.
    // Appends the bytes at mLength, which moves past them; 0 or errno.
    int WriteAllLocked(const uint8_t* bytes, size_t count);
    // Writes the pad byte and the header's lengths for a file of length bytes; 0 or errno.
    int WriteLengthsLocked(uint64_t length);
    // Puts the file back as it was before the recording and closes it.
    void GiveUpLocked();
    // Records the first failure; true when it is the first, which the caller then reports
    // (Report) once the lock is let go.
    bool FailLocked(int error);
    void Report(const Failure& failure);
    void CloseLocked();

    AIIComputer* const mComputer; // not owned
    const std::weak_ptr<IMachineDocument> mDocument;
    const FailureHandler mOnFailure;
    KXMutex mLock; // everything below
    int mFile = -1;
    // The file written beside an old tape, which takes its place at the end; none while a
    // tape is recorded in its place.
    std::unique_ptr<FileBeingSaved> mAside;
    std::optional<std::string> mPath;
    uint64_t mLength = 0;      // of the file: where the next bytes go
    uint64_t mStartLength = 0; // of a file recorded in its place, as the recording began
    bool mHeaderWritten = false;
    uint64_t mLastTime = 0; // emulated microseconds
    uint64_t mWritten = 0;  // microseconds of samples
    uint64_t mMaximum = 0;  // microseconds
    bool mLimitReached = false;
    std::optional<Failure> mFailure;
    std::optional<KXException> mNotBackFromState;
};
