#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Whether a ".nib" file is an interface file (a property list or XML) rather than a nibble
// image: both share the extension.
bool IsUINibData(const uint8_t* data, size_t length);
// Reads at most the first 128 bytes; false when the file cannot be opened.
bool IsUINib(const std::string& path);
