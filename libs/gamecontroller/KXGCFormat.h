/*
 * Formats in two passes, one to measure and one to write, so long texts are not cut short.
 */
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

// printf into a std::string, for the library's diagnostic texts and identifiers.
__attribute__((format(printf, 1, 2))) inline std::string KXGCFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A vsnprintf call uses up its argument list, so measuring needs its own copy.
    va_list copy;
    va_copy(copy, args);
    int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string result;
    if (length > 0) {
        // One byte more for the terminating null, cut off again below.
        result.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(result.data(), result.size(), format, args);
        result.resize(static_cast<size_t>(length));
    }
    va_end(args);
    return result;
}
