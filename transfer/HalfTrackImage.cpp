#include "transfer/HalfTrackImage.h"

#include <cstddef>

namespace {

void Append16(std::vector<uint8_t>& out, uint32_t value)
{
    out.push_back(static_cast<uint8_t>(value >> 8));
    out.push_back(static_cast<uint8_t>(value));
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

} // namespace

std::vector<uint8_t> HalfTrackImageBytes(const std::vector<std::vector<uint8_t>>& positions)
{
    // The length is filled in at the end.
    std::vector<uint8_t> out = {0, 0, 0, 0, 'D', '5', 'N', 'I'};
    uint32_t records = 0;
    for (const std::vector<uint8_t>& track : positions)
        records += track.empty() ? 0 : 1;
    Append16(out, records);
    for (size_t h = 0; h < positions.size(); ++h) {
        const std::vector<uint8_t>& track = positions[h];
        if (track.empty())
            continue;
        Append16(out, static_cast<uint32_t>(2 * h));
        Append16(out, static_cast<uint32_t>(track.size()));
        out.insert(out.end(), track.begin(), track.end());
    }
    Put32(out, 0, static_cast<uint32_t>(out.size() - 8));
    return out;
}
