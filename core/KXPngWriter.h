#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes 8-bit RGBA pictures as PNG files (one IHDR, one zlib-compressed IDAT, IEND; no
// filtering), so that frames can be looked at outside the machine.
namespace KXPngWriter {

// The PNG file's bytes for width x height pixels of four bytes, bytesPerRow apart.
std::vector<uint8_t> Encode(const uint8_t* rgba, int width, int height, int bytesPerRow);

// Writes the file; false (with errno set by the failing call) when it could not be
// written whole.
bool Write(const std::string& path, const uint8_t* rgba, int width, int height, int bytesPerRow);

} // namespace KXPngWriter
