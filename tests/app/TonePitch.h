#pragma once

#include <cstdint>
#include <fstream>
#include <filesystem>
#include <vector>

namespace quenby::test {

// The frequency of the one tone among silence in a channel, from its sign changes: half
// their number, less one, over the time between the first and the last. 0 with fewer than
// two changes; `crossings` counts them.
inline double TonePitch(const std::vector<int16_t>& samples, double sampleRate, int& crossings)
{
    crossings = 0;
    size_t first = 0, last = 0;
    int sign = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] == 0)
            continue;
        const int now = samples[i] > 0 ? 1 : -1;
        if (sign != 0 && now != sign) {
            if (crossings == 0)
                first = i;
            last = i;
            ++crossings;
        }
        sign = now;
    }
    if (crossings < 2)
        return 0;
    return (crossings - 1) / 2.0 / (double(last - first) / sampleRate);
}

// What SDL's disk driver wrote: interleaved 16-bit frames in the host's byte order.
inline std::vector<int16_t> ReadCapturedSamples(const std::filesystem::path& path)
{
    std::ifstream captured(path, std::ios::binary);
    std::vector<int16_t> samples;
    for (int16_t sample; captured.read(reinterpret_cast<char*>(&sample), sizeof sample);)
        samples.push_back(sample);
    return samples;
}

} // namespace quenby::test
