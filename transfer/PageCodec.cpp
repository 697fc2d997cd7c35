#include "transfer/PageCodec.h"

namespace {

constexpr std::array<uint16_t, 256> MakeCrcTable()
{
    std::array<uint16_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        uint16_t crc = static_cast<uint16_t>(byte << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[byte] = crc;
    }
    return table;
}

constexpr std::array<uint16_t, 256> kCrcTable = MakeCrcTable();

} // namespace

uint16_t Crc16Xmodem(const uint8_t* data, size_t length)
{
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i)
        crc = static_cast<uint16_t>((crc << 8) ^ kCrcTable[((crc >> 8) ^ data[i]) & 0xFF]);
    return crc;
}

void EncodePage(const Page& page, std::vector<uint8_t>& out)
{
    uint8_t previous = 0;
    size_t p = 0;
    while (p < kPageSize) {
        const uint8_t difference = static_cast<uint8_t>(page[p] - previous);
        out.push_back(difference);
        if (difference == 0) {
            size_t end = p + 1;
            while (end < kPageSize && page[end] == previous)
                ++end;
            out.push_back(static_cast<uint8_t>(end)); // 256 goes out as 0
            p = end;
        } else {
            previous = page[p];
            ++p;
        }
    }
    const uint16_t crc = Crc16Xmodem(page.data(), page.size());
    out.push_back(static_cast<uint8_t>(crc & 0xFF));
    out.push_back(static_cast<uint8_t>(crc >> 8));
}

int DecodePage(const std::function<int(uint8_t&)>& next, Page& page, bool& crcGood)
{
    uint8_t previous = 0;
    size_t p = 0;
    while (p < kPageSize) {
        uint8_t difference = 0;
        if (int error = next(difference))
            return error;
        if (difference != 0) {
            previous = static_cast<uint8_t>(previous + difference);
            page[p++] = previous;
            continue;
        }
        uint8_t endByte = 0;
        if (int error = next(endByte))
            return error;
        // An end at or before the current position (0 among them) runs to the page's end.
        const size_t end = endByte > p ? endByte : kPageSize;
        while (p < end)
            page[p++] = previous;
    }
    uint8_t low = 0;
    uint8_t high = 0;
    if (int error = next(low))
        return error;
    if (int error = next(high))
        return error;
    crcGood = Crc16Xmodem(page.data(), page.size()) == static_cast<uint16_t>(low | (high << 8));
    return 0;
}
