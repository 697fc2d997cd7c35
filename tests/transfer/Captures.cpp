#include "tests/transfer/Captures.h"

#include <memory>
#include <random>
#include <stdexcept>

#include "media/core/BitStreamDisketteTrack.h"
#include "media/core/QNBTrackDenibbilizer.h"
#include "media/core/TrackNibblizer.h"

namespace quenby::test {

namespace {

constexpr size_t kCapture = 52 * 256;

} // namespace

std::vector<uint8_t> CaptureOfNibbles(const std::vector<uint8_t>& track, size_t start)
{
    std::vector<uint8_t> capture(kCapture);
    for (size_t i = 0; i < kCapture; ++i)
        capture[i] = track[(start + i) % track.size()];
    return capture;
}

size_t StartAfterGap(const std::vector<uint8_t>& track, int gap)
{
    // Data fields hold single 0xFF nibbles too; a sync gap is a run of at least five.
    int seen = 0;
    size_t run = 0;
    for (size_t i = 0; i < track.size(); ++i) {
        if (track[i] == 0xFF) {
            ++run;
            continue;
        }
        if (run >= 5 && seen++ == gap)
            return i;
        run = 0;
    }
    throw std::runtime_error("track has fewer gaps");
}

std::vector<uint8_t> CaptureOfBitStream(const BitStreamDisketteTrack& track, int64_t fromBit, size_t& revolution)
{
    const int64_t bits = track.length();
    // The latch: zero bits before a nibble are skipped, then the eight bits from the next one.
    int64_t position = fromBit;
    const auto next = [&] {
        while (!track.bitAt(position))
            ++position;
        uint8_t nibble = 0;
        for (int i = 0; i < 8; ++i)
            nibble = static_cast<uint8_t>((nibble << 1) | (track.bitAt(position++) ? 1 : 0));
        return nibble;
    };
    // Read into a gap, then on to its end.
    int run = 0;
    while (run < 4)
        run = next() == 0xFF ? run + 1 : 0;
    uint8_t first = 0xFF;
    while (first == 0xFF)
        first = next();
    std::vector<uint8_t> capture{first};
    int64_t firstBitEnd = position;
    revolution = 0;
    while (capture.size() < kCapture) {
        capture.push_back(next());
        if (revolution == 0 && position - firstBitEnd >= bits)
            revolution = capture.size() - 1;
    }
    return capture;
}

std::vector<uint8_t> CaptureWithoutGaps(unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> capture(kCapture);
    for (uint8_t& byte : capture)
        byte = static_cast<uint8_t>(0x96 + random() % 0x40); // 0x96-0xD5: no gap pattern can be completed
    return capture;
}

std::optional<std::vector<uint8_t>> SectorsOfNibbleTrack(const std::vector<uint8_t>& nibbles)
{
    QNBTrackDenibbilizer decoder(std::make_shared<QNBNibbleTrackNibbleProvider>(nibbles));
    std::vector<uint8_t> sectors(4096);
    bool found[16] = {};
    for (int field = 0; field < 16; ++field) {
        const std::optional<QNBTrackAddressField> address = decoder.findNextAddressField();
        if (!address || address->sectorNumber >= 16)
            return std::nullopt;
        const std::optional<std::array<uint8_t, 256>> data = decoder.sectorDataOfNextDataField();
        if (!data)
            return std::nullopt;
        const uint8_t index = kDOSSectorOrder[address->sectorNumber];
        std::copy(data->begin(), data->end(), sectors.begin() + 256 * index);
        found[index] = true;
    }
    for (bool sector : found)
        if (!sector)
            return std::nullopt;
    return sectors;
}

} // namespace quenby::test
