/*
 * Turns a stream of disk nibbles back into 256-byte sectors. The usual path matches an address
 * field, collects the 342 six-bit values of the data field behind it, then merges them into bytes.
 * All reads go through one shared provider and move it forward, also when a call fails, so a
 * caller who wants to search again from an earlier place has to set the position back itself.
 */
#include "media/core/QNBTrackDenibbilizer.h"

#include "media/core/TrackNibblizer.h"

bool QNBTrackDenibbilizer::Next(uint8_t& nibble)
{
    // The nibble that uses up the provider already counts as a failure, so a field that ends on it
    // is rejected.
    nibble = mProvider->nextNibble();
    return !mProvider->exhausted();
}

std::optional<QNBTrackAddressField> QNBTrackDenibbilizer::findNextAddressField()
{
    uint8_t nibble = 0;
    // Prologue D5 AA 96; a D5 inside it restarts the match at AA.
    for (;;) {
        do {
            if (!Next(nibble))
                return std::nullopt;
        } while (nibble != 0xD5);
        bool prologue = false;
        // A turn starts with D5 as the last nibble read, so D5 D5 AA 96 and D5 AA D5 AA 96 both
        // match.
        for (;;) {
            if (!Next(nibble))
                return std::nullopt;
            if (nibble == 0xD5)
                continue;
            if (nibble != 0xAA)
                break;
            if (!Next(nibble))
                return std::nullopt;
            if (nibble == 0x96) {
                prologue = true;
                break;
            }
            if (nibble != 0xD5)
                break;
        }
        if (prologue)
            break;
    }
    uint8_t fields[4];
    for (uint8_t& field : fields) {
        uint8_t first = 0;
        uint8_t second = 0;
        if (!Next(first) || !Next(second))
            return std::nullopt;
        // Odd bits come first, then even bits: for track 17 the pair AA BB gives $155 & $BB = $11.
        field = static_cast<uint8_t>(((first << 1) | 1) & second);
    }
    // An empty result can mean a damaged field as well as the end of the stream; the caller tells
    // them apart by asking the provider.
    if ((fields[0] ^ fields[1] ^ fields[2]) != fields[3])
        return std::nullopt;
    uint8_t de = 0;
    uint8_t aa = 0;
    if (!Next(de) || de != 0xDE || !Next(aa) || aa != 0xAA)
        return std::nullopt;
    return QNBTrackAddressField{fields[0], fields[1], fields[2]};
}

bool QNBTrackDenibbilizer::denibbilizeNextDataFieldIn(uint8_t values[342], bool* prologueFound)
{
    if (prologueFound)
        *prologueFound = false;
    // The data prologue D5 AA AD must start within 31 nibbles of the address field.
    int allowance = 31;
    uint8_t nibble = 0;
    int step = 1;
    for (;;) {
        if (!Next(nibble))
            return false;
        if (step == 1) {
            if (nibble == 0xD5) {
                step = 2;
            } else {
                // Thirty misses pass and the 31st fails, so D5 may be the 31st nibble read.
                if (allowance == 1)
                    return false;
                --allowance;
            }
        } else if (step == 2) {
            if (nibble == 0xD5)
                continue;
            if (nibble == 0xAA) {
                allowance = 86;
                step = 3;
            } else {
                if (allowance == 1)
                    return false;
                --allowance;
                step = 1;
            }
        } else {
            if (nibble == 0xAD) {
                if (prologueFound)
                    *prologueFound = true;
                break;
            }
            if (nibble == 0xD5) {
                step = 2;
            } else {
                // A D5 AA without its AD restarts the count at 85, whatever was used up before.
                allowance = 85;
                step = 1;
            }
        }
    }
    uint8_t accumulator = 0;
    for (int k = 85; k >= 0; --k) {
        if (!Next(nibble))
            return false;
        // Undoes the XOR chain of EncodeSixAndTwo. A nibble outside the write table decodes to
        // itself, and its high bits stay in the accumulator until another such nibble cancels
        // them.
        accumulator ^= kSixAndTwoReadTable[nibble];
        values[k] = accumulator;
    }
    for (int i = 0; i < 256; ++i) {
        if (!Next(nibble))
            return false;
        accumulator ^= kSixAndTwoReadTable[nibble];
        values[86 + i] = accumulator;
    }
    uint8_t de = 0;
    uint8_t aa = 0;
    if (!Next(nibble) || kSixAndTwoReadTable[nibble] != accumulator)
        return false;
    return Next(de) && de == 0xDE && Next(aa) && aa == 0xAA;
}

void QNBTrackDenibbilizer::postNibbilize(const uint8_t values[342], uint8_t sector[256])
{
    uint8_t aux[86];
    std::copy(values, values + 86, aux);
    const uint8_t* main = values + 86;
    for (int i = 0; i < 256; ++i) {
        // Three bytes share one auxiliary value: bytes 0, 86 and 172 all use aux[85].
        int k = i <= 85 ? 85 - i : i <= 171 ? 171 - i : 257 - i;
        uint8_t c = aux[k];
        // The lowest byte owns the lowest bit pair, so i must ascend: the shift uncovers the pair
        // for the byte 86 places on.
        aux[k] = static_cast<uint8_t>(c >> 2);
        sector[i] = static_cast<uint8_t>((main[i] << 2) | ((c & 1) << 1) | ((c >> 1) & 1));
    }
}

std::optional<std::array<uint8_t, 256>> QNBTrackDenibbilizer::sectorDataOfNextDataField()
{
    uint8_t values[342];
    if (!denibbilizeNextDataFieldIn(values))
        return std::nullopt;
    std::array<uint8_t, 256> sector{};
    postNibbilize(values, sector.data());
    return sector;
}
