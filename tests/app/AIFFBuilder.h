#pragma once

// AIFF files built byte by byte from the AIFF 1.3 layout (Audio Interchange File Format
// 1.3, Apple Computer, 1989), for the readers' tests: chunks with their pad byte, the
// "COMM" and "SSND" chunks, and the "FORM" around them.

#include <cstdint>
#include <vector>

namespace quenby::test::aiff {

using Bytes = std::vector<uint8_t>;

// 80-bit extended: 44100 = 0xAC44 * 2^(15 - 15), exponent 16383 + 15; 8000 and 16000
// likewise (0xFA00 * 2^(12 - 15) and * 2^(13 - 15)).
inline const Bytes k44100 = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
inline const Bytes k8000 = {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
inline const Bytes k16000 = {0x40, 0x0C, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
inline const Bytes kInfinity = {0x7F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0};

inline void Put16(Bytes& b, uint16_t v) { b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)}); }
inline void Put32(Bytes& b, uint32_t v)
{
    b.insert(b.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
}
inline void PutID(Bytes& b, const char* id)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(id[i]));
}

inline Bytes Chunk(const char* id, const Bytes& body)
{
    Bytes b;
    PutID(b, id);
    Put32(b, uint32_t(body.size()));
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1)
        b.push_back(0);
    return b;
}

inline Bytes Comm(int16_t channels, uint32_t frames, int16_t bits, const Bytes& rate,
                  const char* compression = nullptr)
{
    Bytes body;
    Put16(body, uint16_t(channels));
    Put32(body, frames);
    Put16(body, uint16_t(bits));
    body.insert(body.end(), rate.begin(), rate.end());
    if (compression) {
        PutID(body, compression);
        body.insert(body.end(), {4, 'n', 'o', 'n', 'e', 0}); // a Pascal string, padded
    }
    return Chunk("COMM", body);
}

inline Bytes Ssnd(const Bytes& samples, uint32_t offset = 0)
{
    Bytes body;
    Put32(body, offset);
    Put32(body, 0);
    body.insert(body.end(), offset, 0xEE);
    body.insert(body.end(), samples.begin(), samples.end());
    return Chunk("SSND", body);
}

inline Bytes Form(const std::vector<Bytes>& chunks, const char* type = "AIFF")
{
    Bytes inner;
    PutID(inner, type);
    for (const Bytes& c : chunks)
        inner.insert(inner.end(), c.begin(), c.end());
    Bytes b;
    PutID(b, "FORM");
    Put32(b, uint32_t(inner.size()));
    b.insert(b.end(), inner.begin(), inner.end());
    return b;
}

} // namespace quenby::test::aiff
