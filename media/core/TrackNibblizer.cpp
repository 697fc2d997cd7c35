/*
 * Converts between sector images and nibblized tracks, in both directions. Writing splits a sector
 * into six-bit values, chains them by XOR, maps them to disk nibbles and wraps them in gaps,
 * prologues and epilogues. Reading lets QNBTrackDenibbilizer find and decode the fields, sorts the
 * results by sector number and notes a fault for a sector that fails. Both directions share the
 * same code tables and sector orders, so a change to one of these must keep them inverse to each
 * other.
 */
#include "media/core/TrackNibblizer.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "core/KXException.h"
#include "media/core/QNBNibbleProvider.h"
#include "media/core/QNBTrackDenibbilizer.h"

// Indexed by six-bit value. Neither D5 nor AA is in the list, so encoded data cannot be mistaken
// for the start of a prologue.
const std::array<uint8_t, 64> kSixAndTwoWriteTable = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

namespace {

// Inverts the write table. Entries without a six-bit value keep their own index, so decoding them
// is defined and the checksum is left to catch them.
constexpr std::array<uint8_t, 256> MakeReadTable()
{
    std::array<uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i)
        table[i] = static_cast<uint8_t>(i);
    // This list must stay identical to kSixAndTwoWriteTable, or decoding no longer reverses
    // encoding.
    constexpr uint8_t write[64] = {
        0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
        0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
        0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
        0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
    };
    for (int i = 0; i < 64; ++i)
        table[write[i]] = static_cast<uint8_t>(i);
    return table;
}

std::array<bool, 256> BuildValidTable()
{
    std::array<bool, 256> valid{};
    // These marks carry no six-bit value but still count as valid nibbles; D5 and AA are the ones
    // the prologues here use.
    constexpr uint8_t marks[] = {0x95, 0xA5, 0xA9, 0xAA, 0xCA, 0xCC, 0xD2, 0xD4, 0xD5};
    for (uint8_t mark : marks)
        valid[mark] = true;
    for (uint8_t nibble : kSixAndTwoWriteTable)
        valid[nibble] = true;
    return valid;
}

// Built at start-up from kSixAndTwoWriteTable, so it has to stay below that table in this file.
const std::array<bool, 256> kValidNibbles = BuildValidTable();

// Spreads a byte over two nibbles, odd bits first, with the unused bits set so that bit 7 is
// always on. Volume 254 ($FE) becomes FF FE, track 17 ($11) becomes AA BB.
void Append44(std::vector<uint8_t>& out, uint8_t value)
{
    out.push_back(static_cast<uint8_t>((value >> 1) | 0xAA));
    out.push_back(static_cast<uint8_t>(value | 0xAA));
}

} // namespace

const std::array<uint8_t, 256> kSixAndTwoReadTable = MakeReadTable();

// Indexed by the sector number in the address field, giving the sector's place in the image: under
// DOS order sector 1 is read from byte 7 x 256 = 1792 of the track, under ProDOS order from 8 x
// 256 = 2048.
const SectorOrder kDOSSectorOrder = {0, 7, 14, 6, 13, 5, 12, 4, 11, 3, 10, 2, 9, 1, 8, 15};
const SectorOrder kProDOSSectorOrder = {0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15};

bool IsValidNibble(uint8_t nibble)
{
    return kValidNibbles[nibble];
}

const SectorOrder& SectorOrderForFormat(int format)
{
    // Any format other than 1 gets ProDOS order; an unknown number is not reported.
    return format == 1 ? kDOSSectorOrder : kProDOSSectorOrder;
}

void AppendSyncGap(std::vector<uint8_t>& out, int length)
{
    // The length must not be negative, since the cast would make it a huge count.
    out.insert(out.end(), static_cast<size_t>(length), 0xFF);
}

void AppendAddressField(std::vector<uint8_t>& out, uint8_t volume, uint8_t track, uint8_t sector)
{
    out.insert(out.end(), {0xD5, 0xAA, 0x96});
    Append44(out, volume);
    Append44(out, track);
    Append44(out, sector);
    // XOR of the three values, which the decoder recomputes. Volume 254, track 17, sector 5 gives
    // $FE ^ $11 ^ $05 = $EA.
    Append44(out, static_cast<uint8_t>(volume ^ track ^ sector));
    out.insert(out.end(), {0xDE, 0xAA, 0xEB});
}

void PrenibblizeSector(const uint8_t* sector, uint8_t values[342])
{
    uint8_t* aux = values;       // X[0..85]
    uint8_t* main = values + 86; // M[0..255]
    for (int k = 0; k < 86; ++k)
        aux[k] = 0;
    // Three passes push the two low bits of each byte, swapped, into the auxiliary
    // values: pass one over bytes 1, 0, 255 ... 172, pass two 171 ... 86, pass three 85 ... 0.
    for (int pass = 0; pass < 3; ++pass) {
        for (int k = 0; k < 86; ++k) {
            // In pass zero k = 0 and 1 give bytes 1 and 0, and the mask wraps k = 2 to byte 255.
            // Bytes 0 and 1 thus come round again in the last pass, with the same main value;
            // postNibbilize reads their low bits from that last pass.
            int b = pass == 0 ? (1 - k) & 0xFF : pass == 1 ? 171 - k : 85 - k;
            uint8_t v = sector[b];
            // The low bits go in swapped: $C6 ends in binary 10, so it adds 01 here and leaves $31
            // in main.
            aux[k] = static_cast<uint8_t>((aux[k] << 2) | ((v & 1) << 1) | ((v >> 1) & 1));
            main[b] = static_cast<uint8_t>(v >> 2);
        }
    }
    for (int k = 0; k < 86; ++k)
        aux[k] &= 0x3F;
}

// Writes each value XORed with the one before it, auxiliary values from 85 down to 0 and then the
// main ones. Values 5 and 3 are sent as codes 5 and 6, and the reader gets 3 back as 5 ^ 6. The
// returned nibble is the last value unmixed, which must equal the reader's accumulator.
uint8_t EncodeSixAndTwo(const uint8_t values[342], uint8_t nibbles[342])
{
    const uint8_t* aux = values;
    const uint8_t* main = values + 86;
    uint8_t previous = 0;
    int out = 0;
    for (int k = 85; k >= 0; --k) {
        nibbles[out++] = kSixAndTwoWriteTable[(aux[k] ^ previous) & 0x3F];
        previous = aux[k];
    }
    for (int i = 0; i < 256; ++i) {
        nibbles[out++] = kSixAndTwoWriteTable[(main[i] ^ previous) & 0x3F];
        previous = main[i];
    }
    return kSixAndTwoWriteTable[main[255] & 0x3F];
}

void AppendDataField(std::vector<uint8_t>& out, const uint8_t* sector)
{
    uint8_t values[342];
    uint8_t nibbles[342];
    PrenibblizeSector(sector, values);
    uint8_t checksum = EncodeSixAndTwo(values, nibbles);
    out.insert(out.end(), {0xD5, 0xAA, 0xAD});
    out.insert(out.end(), nibbles, nibbles + 342);
    out.push_back(checksum);
    out.insert(out.end(), {0xDE, 0xAA, 0xEB});
}

// Appends sixteen sectors in ascending address number, taking 4096 bytes from trackBytes. Gaps
// come to 99 + 15 x 19 nibbles and a sector to 14 + 7 + 349, which makes 6304 in all.
// DecodeTrackCollection insists on kNibblizedTrackLength, so changing a gap or field length
// affects that check too.
void NibblizeTrack(const SectorOrder& order, const uint8_t* trackBytes, uint8_t volume,
                   uint8_t track, std::vector<uint8_t>& out)
{
    out.reserve(out.size() + kNibblizedTrackLength);
    for (int s = 0; s < 16; ++s) {
        AppendSyncGap(out, s == 0 ? 99 : 19);
        AppendAddressField(out, volume, track, static_cast<uint8_t>(s));
        AppendSyncGap(out, 7);
        AppendDataField(out, trackBytes + 256 * order[s]);
    }
}

void NibblizeSectorImage(const uint8_t* image, int trackCount, TrackCollectionType& tracks,
                         int format)
{
    tracks.assign(kStorageTrackEntries, {});
    const SectorOrder& order = SectorOrderForFormat(format);
    // Whole tracks go to even entries, so at most 50 fit and further ones are dropped. The image
    // must hold all the tracks used, as no length is passed to check against.
    for (int i = 0; i < trackCount && 2 * i < kStorageTrackEntries; ++i)
        NibblizeTrack(order, image + kSectorImageTrackLength * i, 254, static_cast<uint8_t>(i),
                      tracks[2 * i]);
}

void NibImageToTracks(const uint8_t* image, size_t length, TrackCollectionType& tracks)
{
    tracks.assign(kStorageTrackEntries, {});
    for (size_t i = 0; i < 35; ++i) {
        size_t start = kNibImageTrackLength * i;
        // A track cut short by the end of the image is left out, and its entry stays empty like an
        // unformatted one.
        if (start + kNibImageTrackLength > length)
            break;
        tracks[2 * i].assign(image + start, image + start + kNibImageTrackLength);
    }
}

bool DecodedTrack::Whole() const
{
    return std::all_of(faults.begin(), faults.end(), [](SectorFault fault) { return fault == SectorFault::kNone; });
}

DecodedTrack DecodeTrack(const NibbleTrack& nibbles, int trackNumber)
{
    DecodedTrack track;
    // Sectors start as missing, so one whose address field never turns up keeps this fault.
    track.faults.fill(SectorFault::kNoAddressField);
    if (nibbles.empty())
        return track;
    // The walk goes twice around: every address field that starts in the first turn is
    // looked at once, and its data field is read whole even where it wraps.
    const auto walk = std::make_shared<QNBNibbleTrackNibbleProvider>(nibbles);
    QNBTrackDenibbilizer decoder(walk);
    const int32_t length = static_cast<int32_t>(nibbles.size());
    // D5 AA 96, four 4-and-4 pairs, DE AA: what a found address field has taken.
    constexpr int32_t kAddressFieldTaken = 13;
    // Counts sectors still to be decoded; the walk stops early once all sixteen are in.
    for (int left = 16; left > 0;) {
        const std::optional<QNBTrackAddressField> address = decoder.findNextAddressField();
        const int32_t after = walk->iteratorIndex();
        // Stepping back 13 nibbles gives the field's start. At or past length it lies in the
        // second turn and has been seen already.
        if (walk->exhausted() || after - kAddressFieldTaken >= length)
            break;
        // A damaged address field is skipped like one for another track, and the search goes on
        // behind it.
        if (!address || address->trackNumber != static_cast<uint32_t>(trackNumber) || address->sectorNumber > 15)
            continue;
        SectorFault& fault = track.faults[address->sectorNumber];
        // The first good copy of a sector wins; later duplicates are ignored.
        if (fault == SectorFault::kNone)
            continue;
        uint8_t values[342];
        bool prologueFound = false;
        if (decoder.denibbilizeNextDataFieldIn(values, &prologueFound)) {
            QNBTrackDenibbilizer::postNibbilize(values, track.sectors[address->sectorNumber].data());
            fault = SectorFault::kNone;
            track.volume = static_cast<int>(address->volumeNumber);
            --left;
            continue;
        }
        // Damaged data outranks a missing data field, so a later copy without one does not hide
        // it. A later good copy still clears either fault.
        if (fault != SectorFault::kDataDamaged)
            fault = prologueFound ? SectorFault::kDataDamaged : SectorFault::kNoDataField;
        // A field that did not decode may have run over the next address field: the search
        // goes on right after this one.
        walk->setIteratorIndex(after);
    }
    return track;
}

// Decodes whole tracks from entry 0 up to the first empty one and returns their number. A bad
// track throws, leaving the tracks before it in the image. The volume is the last decoded track's
// and stays untouched when there is none.
int DecodeTrackCollection(const SectorOrder& order, const TrackCollectionType& tracks,
                          std::vector<uint8_t>& image, int& volume, bool allowHalfTracks)
{
    auto fail = [] { return KXException("QNBDiskette", 99); };
    image.clear();
    int decoded = 0;
    for (size_t entry = 0; entry < tracks.size(); ++entry) {
        const NibbleTrack& nibbles = tracks[entry];
        if (entry % 2 == 1) {
            // Half tracks are never decoded: they either fail the conversion or, when allowed, are
            // passed over.
            if (!nibbles.empty() && !allowHalfTracks)
                throw fail();
            continue;
        }
        // The image cannot show a hole, so the first empty whole track ends it: with entries 0, 2
        // and 4 filled and 6 empty, the result is three tracks, whatever follows.
        if (nibbles.empty())
            break;
        if (nibbles.size() != kNibblizedTrackLength)
            throw fail();
        const size_t t = entry / 2;
        // The expected number comes from the entry, so a track stored in the wrong place fails for
        // want of matching address fields.
        const DecodedTrack track = DecodeTrack(nibbles, static_cast<int>(t));
        if (!track.Whole())
            throw fail();
        volume = track.volume;
        image.resize((t + 1) * kSectorImageTrackLength);
        for (int sector = 0; sector < 16; ++sector)
            std::copy(track.sectors[sector].begin(), track.sectors[sector].end(),
                      image.begin() + static_cast<long>(kSectorImageTrackLength * t + 256 * order[sector]));
        decoded = static_cast<int>(t) + 1;
    }
    image.resize(static_cast<size_t>(decoded) * kSectorImageTrackLength);
    return decoded;
}

// Reports a failed decode as false instead of throwing; the image may then hold the tracks before
// the bad one. A collection whose first entry is empty succeeds with an empty image.
bool DenibblizeTracks(const TrackCollectionType& tracks, std::vector<uint8_t>& image, int format,
                      bool allowHalfTracks)
{
    try {
        int volume = 0;
        DecodeTrackCollection(SectorOrderForFormat(format), tracks, image, volume, allowHalfTracks);
        return true;
    } catch (const KXException&) {
        return false;
    }
}
