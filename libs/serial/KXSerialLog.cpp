#include "libs/serial/KXSerialLog.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include <syslog.h>

namespace portwell {

void SystemLog(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    va_list copy;
    va_copy(copy, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::vector<char> text(length > 0 ? static_cast<size_t>(length) + 1 : 1, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    // No openlog: the library must not change the program's own log identity.
    ::syslog(LOG_USER | LOG_ERR, "%s", text.data());
    std::fprintf(stderr, "%s\n", text.data());
}

} // namespace portwell
