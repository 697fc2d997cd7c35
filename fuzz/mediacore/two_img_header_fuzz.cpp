// Feeds arbitrary bytes to the 2IMG header reader, as the first bytes of an image file
// whose length is the input's, then checks what opening checks: that every block the
// accepted header promises lies in the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/core/Header2IMG.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Header2IMG header;
    if (header.ReadFromBytes(data, size) != 0)
        return 0;
    if (header.CheckAgainstFileSize(size) != 0)
        return 0;
    uint64_t lastBlockEnd = uint64_t(header.dataOffset) + uint64_t(header.blockCount) * Header2IMG::kBlockSize;
    if (header.blockCount == 0 || header.blockCount > Header2IMG::kMaxBlocks || lastBlockEnd > size ||
        header.dataOffset < Header2IMG::kSize)
        std::abort();
    // What is accepted writes back as the same 64 bytes.
    auto bytes = header.ToBytes();
    for (size_t i = 0; i < Header2IMG::kSize; ++i) {
        if (bytes[i] != data[i])
            std::abort();
    }
    return 0;
}
