#pragma once

#include <cstddef>
#include <cstdint>

// Length of the UTF-8 sequence that starts with `lead`, or 0 when it cannot start one.
int UTF8SequenceLength(uint8_t lead);

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool IsValidUTF8(const uint8_t* bytes, size_t length);
