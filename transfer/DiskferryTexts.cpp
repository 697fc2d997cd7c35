#include "transfer/DiskferryTexts.h"

#include <cstring>

std::string ErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r: the text may or may not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}
