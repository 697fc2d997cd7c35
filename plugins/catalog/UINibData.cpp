#include "plugins/catalog/UINibData.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

bool IsUINibData(const uint8_t* data, size_t length)
{
    for (const char* signature : {"bplist", "plist", "<?xml"}) {
        size_t size = std::strlen(signature);
        if (length >= size && std::memcmp(data, signature, size) == 0)
            return true;
    }
    return false;
}

bool IsUINib(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    uint8_t head[128];
    ssize_t length = read(fd, head, sizeof head);
    close(fd);
    return length > 0 && IsUINibData(head, size_t(length));
}
