#pragma once

#include <string>

// Pass as the display address to label the rows with the data's own address.
constexpr unsigned long kHexDumpOwnAddress = ~0UL;

// Rows of 16 bytes for the log: "\n%08lX :", the bytes as " %02X" with an extra gap after
// the eighth, then the bytes as characters (a '.' for any byte outside 32-126) in a column
// that always begins 52 characters after the colon; one final newline. Empty for no data
// or a length of zero or below.
std::string HexDumpText(const void* bytes, long length, unsigned long displayAddress);
