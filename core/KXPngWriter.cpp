/*
 * Encodes an RGBA picture as PNG bytes in memory and can store them in a file. The signature comes
 * first, then three chunks built by one helper that adds length and checksum. Rows are packed
 * without their padding and compressed in a single call. An empty result stands for refused
 * arguments or failed compression, and Write then leaves the file system alone.
 */
#include "core/KXPngWriter.h"

#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace {

void PutBigEndian(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

// A chunk: length, type, data, CRC-32 of type and data (PNG standard, ISO 15948, 5.3).
void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t length)
{
    PutBigEndian(out, static_cast<uint32_t>(length));
    // Noted after the length field, which the checksum leaves out; for the 13 bytes of IHDR it
    // covers 17.
    const size_t typeStart = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0)
        out.insert(out.end(), data, data + length);
    const uLong crc = crc32(0L, out.data() + typeStart, static_cast<uInt>(length + 4));
    PutBigEndian(out, static_cast<uint32_t>(crc));
}

} // namespace

std::vector<uint8_t> KXPngWriter::Encode(const uint8_t* rgba, int width, int height, int bytesPerRow)
{
    std::vector<uint8_t> out;
    // Rows may be padded but not short: a width of 10 needs 40 bytes per row, and with 64 the last
    // 24 of each row are skipped.
    if (rgba == nullptr || width <= 0 || height <= 0 || bytesPerRow < width * 4)
        return out;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    out.insert(out.end(), kSignature, kSignature + 8);

    std::vector<uint8_t> header;
    PutBigEndian(header, static_cast<uint32_t>(width));
    PutBigEndian(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {8, 6, 0, 0, 0}); // 8 bits, RGBA, deflate, no filter method, no interlace
    PutChunk(out, "IHDR", header.data(), header.size());

    // Each row: filter type 0, then the row's bytes.
    const size_t rowSize = static_cast<size_t>(width) * 4 + 1;
    std::vector<uint8_t> raw(rowSize * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        raw[static_cast<size_t>(y) * rowSize] = 0;
        std::memcpy(&raw[static_cast<size_t>(y) * rowSize + 1], rgba + static_cast<size_t>(y) * bytesPerRow,
                    static_cast<size_t>(width) * 4);
    }
    // The bound is the worst case, so the output fits even if the data grows. compress2 then
    // replaces it with the true size, which is what goes into the chunk.
    uLongf compressedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> compressed(compressedSize);
    if (compress2(compressed.data(), &compressedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
        return {};
    PutChunk(out, "IDAT", compressed.data(), compressedSize);
    PutChunk(out, "IEND", nullptr, 0);
    return out;
}

bool KXPngWriter::Write(const std::string& path, const uint8_t* rgba, int width, int height, int bytesPerRow)
{
    const std::vector<uint8_t> bytes = Encode(rgba, width, height, bytesPerRow);
    if (bytes.empty())
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Buffered bytes may reach the disk only at fclose, so its result counts as well; the file is
    // closed even after a short write.
    const bool closed = std::fclose(file) == 0;
    return written && closed;
}
