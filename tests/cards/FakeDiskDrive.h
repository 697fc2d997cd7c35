#pragma once

// A drive for Disk II tests: serves one nibblized track per half-track (nibble path) or
// a bit pattern (bit-stream path), rotating one nibble per 32 cycles, and records what
// the card asked of it. Plus the 6-and-2 nibblizer of a 16-sector track, from the tables
// of Beneath Apple DOS (chapter 3), independent of the firmware's own table.

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cards/IAIIDiskDrive.h"
#include "core/AIIStream.h"

namespace quenby::test {

class FakeDiskDrive final : public IAIIDiskDrive {
public:
    bool IsBitStream() override { return bitStream; }
    void StepUp(uint64_t) override { ++halfTrack; Log("up"); }
    void StepDown(uint64_t) override
    {
        if (halfTrack > 0)
            --halfTrack;
        Log("down");
    }
    // Tells the card where the head stands only when the test asks it to.
    int32_t HeadHalfTrack() override { return tellsHead ? halfTrack : -1; }
    void MotorOn(uint64_t cycle) override { Log("on@" + std::to_string(cycle)); }
    void MotorOff(uint64_t cycle) override { Log("off@" + std::to_string(cycle)); }
    bool IsWriteProtected() override { return writeProtected; }

    uint32_t ReadBits(uint64_t from, uint64_t to, int32_t maximum, int32_t& count, bool& overflow) override
    {
        // One bit per 4 cycles, from the pattern at bit position cycle / 4.
        const uint64_t first = from / 4, last = to / 4;
        uint64_t n = last > first ? last - first : 0;
        overflow = n > uint64_t(maximum);
        if (overflow)
            n = uint64_t(maximum);
        count = int32_t(n);
        uint32_t bits = 0;
        for (uint64_t i = last - n; i < last; ++i)
            bits = (bits << 1) | (bitPattern.empty() ? 0 : bitPattern[i % bitPattern.size()]);
        return bits;
    }
    void WriteBits(uint64_t from, uint64_t to, uint8_t value) override
    {
        writtenBits.push_back({from, to, value});
    }
    void SkipBits(uint64_t from, uint64_t to) override { Log("skip " + std::to_string(from) + "-" + std::to_string(to)); }

    uint8_t ReadNibble(uint64_t cycle) override
    {
        const std::vector<uint8_t>& track = Track();
        mark = cycle;
        started = true;
        if (track.empty())
            return 0;
        return track[position++ % track.size()];
    }
    void WriteNibble(uint8_t value, uint64_t cycle) override
    {
        writtenNibbles.push_back(value);
        mark = cycle;
        ++position;
    }
    void AdvanceTo(uint64_t cycle) override
    {
        // The first call only sets the rotation's start: a test's first nibble is the
        // track's first.
        advances.push_back(cycle);
        if (started && cycle > mark)
            position += (cycle - mark) / 32;
        started = true;
        mark = cycle;
    }
    void Serialize(AIIStream& stream) override { stream.WriteInt32(halfTrack); }
    void Deserialize(AIIStream& stream) override { halfTrack = stream.ReadInt32(); }

    const std::vector<uint8_t>& Track() const
    {
        static const std::vector<uint8_t> none;
        return halfTrack < int(tracks.size()) ? tracks[size_t(halfTrack)] : none;
    }
    void Log(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(logMutex);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(logMutex);
        return events;
    }

    struct BitWrite {
        uint64_t from, to;
        uint8_t value;
        bool operator==(const BitWrite&) const = default;
    };

    bool bitStream = false;
    bool writeProtected = false;
    int halfTrack = 0;
    bool tellsHead = false;
    std::vector<std::vector<uint8_t>> tracks;
    std::vector<uint8_t> bitPattern;
    uint64_t position = 0;
    uint64_t mark = 0;
    bool started = false;
    std::vector<uint64_t> advances;
    std::vector<uint8_t> writtenNibbles;
    std::vector<BitWrite> writtenBits;
    std::mutex logMutex;
    std::vector<std::string> events;
};

// The 64 disk bytes of the 6-and-2 code, in value order (Beneath Apple DOS, table 3.2).
inline constexpr std::array<uint8_t, 64> kDiskBytes = {
    0x96, 0x97, 0x9A, 0x9B, 0x9D, 0x9E, 0x9F, 0xA6, 0xA7, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB2, 0xB3,
    0xB4, 0xB5, 0xB6, 0xB7, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xCB, 0xCD, 0xCE, 0xCF, 0xD3,
    0xD6, 0xD7, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE5, 0xE6, 0xE7, 0xE9, 0xEA, 0xEB, 0xEC,
    0xED, 0xEE, 0xEF, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

inline void AppendFourAndFour(std::vector<uint8_t>& out, uint8_t value)
{
    out.push_back(uint8_t((value >> 1) | 0xAA));
    out.push_back(uint8_t(value | 0xAA));
}

// One 16-sector track; sectors[s] is the 256 bytes of physical sector s.
inline std::vector<uint8_t> NibblizeTrack(const std::vector<std::vector<uint8_t>>& sectors, uint8_t track)
{
    std::vector<uint8_t> out;
    for (size_t s = 0; s < sectors.size(); ++s) {
        out.insert(out.end(), 20, 0xFF);
        out.insert(out.end(), {0xD5, 0xAA, 0x96});
        AppendFourAndFour(out, 254);
        AppendFourAndFour(out, track);
        AppendFourAndFour(out, uint8_t(s));
        AppendFourAndFour(out, uint8_t(254 ^ track ^ s));
        out.insert(out.end(), {0xDE, 0xAA, 0xEB});
        out.insert(out.end(), 6, 0xFF);
        out.insert(out.end(), {0xD5, 0xAA, 0xAD});
        // Byte b's two low bits, swapped, go into pair byte b mod 86 (bits 0-1 for bytes
        // 0-85, 2-3 for 86-171, 4-5 for 172-255); the 6 high bits into their own byte.
        const std::vector<uint8_t>& data = sectors[s];
        uint8_t values[342] = {};
        for (int b = 0; b < 256; ++b) {
            const uint8_t swapped = uint8_t(((data[size_t(b)] & 1) << 1) | ((data[size_t(b)] >> 1) & 1));
            values[b % 86] |= uint8_t(swapped << (2 * (b / 86)));
            values[86 + b] = uint8_t(data[size_t(b)] >> 2);
        }
        uint8_t previous = 0;
        for (uint8_t value : values) {
            out.push_back(kDiskBytes[value ^ previous]);
            previous = value;
        }
        out.push_back(kDiskBytes[previous]);
        out.insert(out.end(), {0xDE, 0xAA, 0xEB});
    }
    return out;
}

} // namespace quenby::test
