#pragma once

// The library's version, as a number and as a what(1) identification string.
extern "C" {
extern const double JoyvaneVersionNumber;
extern const unsigned char JoyvaneVersionString[];
}
