#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "media/QNBDiskette.h"

class BitStreamDisketteTrack;
class WozDiskImage;

// A diskette kept as a WOZ image: every track the raw stream of bits that passed the head.
// The drive reads and writes it bit by bit; one bit passes the head every 4 cycles. Only
// the track under the head is unpacked; it goes back into the image when the head leaves
// it or the diskette is saved. Every bit operation runs on the processor thread with the
// machine lock held.
class QNBBitStreamDiskette : public QNBDiskette {
public:
    static constexpr uint64_t kCyclesPerBit = 4;
    // "QNBDiskette" codes of files that cannot be read beyond the parser's code 8: a later
    // version of the format (WOZ 2), and a file whose checksum shows it damaged.
    static constexpr int kUnsupportedVersion = 13;
    static constexpr int kChecksumMismatch = 14;

    // open: reads the image file and keeps it locked; throws KXException ("QNBDiskette",
    // 1 larger than any WOZ 1 image, 2, 3, 4, 5, 8, 13 or 14). An empty file is a blank
    // diskette's. Otherwise a blank diskette, whose empty file is made at once
    // (CreateBlankFile). Saving throws code 12 when the path no longer names the image.
    QNBBitStreamDiskette(IMachineLock& computer, std::weak_ptr<IMachineDocument> document, const std::string& path,
                         bool open);
    ~QNBBitStreamDiskette() override;

    bool IsBitStream() override { return true; }
    std::optional<std::string> GetName() override;
    bool IsWriteProtected() override;
    std::optional<std::string> GetPath() override { return mPath; }
    bool IsFolderDiskette() override { return false; }
    std::shared_ptr<QNBDisketteStorageWrapper> GetStorageWrapper() override { return nullptr; }
    std::string GetLocation(int& kind) override;
    // The drive never asks a bit-stream diskette for nibbles.
    uint8_t ReadNibble(uint32_t, uint64_t&) override { return 0; }
    void WriteNibble(uint32_t, uint64_t&, uint8_t) override {}
    uint32_t ReadBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle, int32_t maximum, int32_t& count,
                      bool& overflow) override;
    void WriteBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle, uint8_t value) override;
    void WriteZeroBits(uint32_t halfTrack, uint64_t fromCycle, uint64_t toCycle) override;
    void StartRotation(uint64_t cycle) override;
    void StopRotation(uint64_t cycle) override;
    // The disk-drive inspector shows no nibbles for a bit-stream diskette.
    std::optional<NibbleTrack> GetTrackData(uint32_t) override { return NibbleTrack(); }
    const NibbleTrack* GetTrackDataNoCopy(uint32_t) override;
    bool Save(bool final) override;
    std::optional<std::string> UnsavedChangesText() override;
    // The rotation: where the disk stands at each cycle, and the track under the head (the
    // image file, written just before, holds its bits), so that a write the state caught
    // half-way goes on at the same bit. When the host refused the image's write, the whole
    // image as the diskette holds it, written to the file once the host takes it.
    void SerializeMedium(AIIStream& stream) override;
    void DeserializeMedium(AIIStream& stream, int32_t driveStateVersion) override;
    static std::unique_ptr<StateMedium> ReadStateMedium(AIIStream& stream, int32_t driveStateVersion);
    void ApplyStateMedium(StateMedium& medium) override;
    // The file holds the image the host last took (a new blank diskette's, none), and the
    // state carries the rest whole.
    bool StateCarriesUnsavedChanges() override { return mRefusal != 0; }

    // The half-track the track in use was made for, -1 before the first bit operation.
    int32_t CurrentHalfTrack() const { return mCurrentHalfTrack; }
    // The head's bit position at a cycle; signed, so that positions before the reference
    // cycle never wrap around 2^64 (the track takes them modulo its length).
    int64_t BitPosition(uint64_t cycle) const;

protected:
    void LetGoOfFile() override;
    // A write the host refused: it does not go away as the drive writes on.
    std::optional<std::string> SettledUnsavedChangesText() override { return UnsavedChangesText(); }
    bool LastSaveRefused() override { return mRefusal != 0; }

private:
    void SelectTrack(uint32_t halfTrack, uint64_t cycle);
    bool IsSamePhysicalTrack(uint32_t halfTrack) const;
    void StoreTrack();
    // The zero bits between two cycles; false when there are none.
    bool ClearSpan(uint64_t fromCycle, uint64_t toCycle);
    void MarkWritten();
    // A written track must fit the image: a head position without a track of its own
    // needs a new one, and the format holds no more than its maximum (our reader refuses
    // a file with more). Writes there are refused, as on a protected diskette.
    bool CanStoreCurrentTrack() const;

    std::unique_ptr<BitStreamDisketteTrack> mTrack;
    int32_t mCurrentHalfTrack = -1;
    bool mTrackModified = false;
    std::string mPath;
    std::unique_ptr<WozDiskImage> mImage;
    int64_t mStoppedPosition = 0;
    uint64_t mRotationStartCycle = 0;
    uint64_t mReferenceCycle = 0;
    int64_t mReferencePosition = 0;
    // The errno of the host's refusal of the last save; 0 when it was written.
    std::atomic<int> mRefusal{0};
};
