#pragma once

#include <cstdint>

// A source of 512-byte ProDOS blocks: a diskette image in memory or a hard-disk image file.
// Failures are thrown as KXException.
class ProDosBlockProvider {
public:
    virtual ~ProDosBlockProvider() = default;
    virtual void GetProDosBlock(unsigned block, uint8_t* buffer) = 0;
    virtual unsigned GetNumberOfBlocks() = 0;
};

// The 16-bit fields of the ProDOS and Pascal catalogs, low byte first.
inline unsigned BlockWord(const uint8_t* bytes, unsigned offset)
{
    return unsigned(bytes[offset]) | unsigned(bytes[offset + 1]) << 8;
}
