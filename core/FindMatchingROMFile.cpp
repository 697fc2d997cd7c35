#include "core/FindMatchingROMFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <iterator>

namespace {

struct AcceptedROM {
    int model;
    size_t size;
    std::array<uint64_t, 2> checksums; // 0 never matches: a fold is never 0
};

constexpr AcceptedROM kAcceptedROMs[] = {
    {0, 12288, {0x26C3EC12F1159D82ull, 0}},
    {1, 12288, {0x76F5A7CE63F79137ull, 0x76F5A7CE63F78832ull}},
    {2, 16384, {0xD19C4521FAE84E2Dull, 0}},
};

constexpr const char* kModelNames[] = {"Apple II", "Apple II Plus", "Apple IIe"};

// Reads the last size bytes of a regular file; false on any failure. The file is opened
// without blocking so that a named pipe among the candidates cannot stall the search.
bool ReadTail(const std::string& path, size_t size, std::vector<uint8_t>& bytes)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= off_t(size);
    if (ok) {
        bytes.resize(size);
        size_t done = 0;
        const off_t start = info.st_size - off_t(size);
        while (done < size) {
            const ssize_t n = pread(fd, bytes.data() + done, size - done, start + off_t(done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = false;
                break;
            }
            done += size_t(n);
        }
    }
    close(fd);
    return ok;
}

} // namespace

uint64_t FoldROMImage(const uint8_t* bytes, size_t length)
{
    uint64_t fold = 0;
    for (size_t at = 0; at + 8 <= length; at += 8) {
        uint64_t group = 0;
        for (size_t i = 0; i < 8; ++i)
            group = (group << 8) | bytes[at + i];
        fold ^= group;
    }
    return fold == 0 ? 1 : fold;
}

size_t ROMImageSize(int model)
{
    for (const AcceptedROM& entry : kAcceptedROMs)
        if (entry.model == model)
            return entry.size;
    return 0;
}

bool IsMotherboardROMSize(uintmax_t size)
{
    for (const AcceptedROM& entry : kAcceptedROMs)
        if (entry.size == size)
            return true;
    return false;
}

// Models of one size are neighbours in the table.
std::string MotherboardROMSizesText()
{
    std::string text;
    for (size_t at = 0; at < std::size(kAcceptedROMs); ++at) {
        const AcceptedROM& entry = kAcceptedROMs[at];
        const char* name = kModelNames[entry.model];
        if (at > 0 && entry.size == kAcceptedROMs[at - 1].size) {
            text.insert(text.size() - 1, std::string(", ") + name);
            continue;
        }
        text += (text.empty() ? "" : " or ") + std::to_string(entry.size) + " bytes (" + name + ")";
    }
    return text;
}

std::string FindMatchingROMFile(int model, const std::vector<std::string>& paths)
{
    const AcceptedROM* accepted = nullptr;
    for (const AcceptedROM& entry : kAcceptedROMs)
        if (entry.model == model)
            accepted = &entry;
    if (accepted == nullptr)
        return {};
    std::vector<uint8_t> bytes;
    for (const std::string& path : paths) {
        if (!ReadTail(path, accepted->size, bytes))
            continue;
        const uint64_t fold = FoldROMImage(bytes.data(), bytes.size());
        for (uint64_t checksum : accepted->checksums)
            if (checksum != 0 && fold == checksum)
                return path;
    }
    return {};
}
