#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The coding of one 256-byte page on the serial line: each byte as its difference from
// the byte before (the first from 0), a zero difference followed by the index where the
// run of equal bytes ends (256 sent as 0), then the page's CRC, low byte first.

constexpr size_t kPageSize = 256;
using Page = std::array<uint8_t, kPageSize>;

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR
// (check value 0x31C3 for "123456789", Williams' catalogue of parametrised CRCs).
uint16_t Crc16Xmodem(const uint8_t* data, size_t length);

// Appends the coded page and its CRC to `out`.
void EncodePage(const Page& page, std::vector<uint8_t>& out);

// Reads one coded page through `next` (which gives 0 and a byte, or an error code that
// ends the page). Returns 0 with `crcGood` telling whether the CRC matched, or the error.
int DecodePage(const std::function<int(uint8_t&)>& next, Page& page, bool& crcGood);
