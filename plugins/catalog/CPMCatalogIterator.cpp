#include "plugins/catalog/CPMCatalogIterator.h"

#include "plugins/catalog/DiskVolume.h"

#include <cstring>
#include <string_view>

namespace {

constexpr unsigned kDirectoryTrack = 3;
constexpr unsigned kUserNumber = 0;
constexpr unsigned kCPMName = 1;
constexpr unsigned kCPMNameLength = 8;
constexpr unsigned kExtension = 9;
constexpr unsigned kExtensionLength = 3;

std::string Field(const uint8_t* entry, unsigned offset, unsigned length)
{
    std::string text;
    for (unsigned i = 0; i < length; ++i)
        text += char(entry[offset + i] & 0x7F);
    CPMCatalogIterator::StripTrailingSpace(text);
    return text;
}

}  // namespace

CPMCatalogIterator::CPMCatalogIterator(DiskVolume& volume)
{
    for (unsigned sector = 0; sector < 8; ++sector)
        std::memcpy(mDirectory.data() + sector * 256,
                    volume.Sector(kDirectoryTrack, sector, DiskVolume::kCPMSkewing), 256);
}

bool CPMCatalogIterator::Next(std::string& name, bool& valid)
{
    // Other users' files and erased entries ($E5 in the user byte) are not listed.
    while (mOffset < mDirectory.size() && mDirectory[mOffset + kUserNumber] != 0)
        mOffset += kEntrySize;
    if (mOffset >= mDirectory.size())
        return false;
    const uint8_t* entry = mDirectory.data() + mOffset;
    mOffset += kEntrySize;
    std::string base = Field(entry, kCPMName, kCPMNameLength);
    std::string extension = Field(entry, kExtension, kExtensionLength);
    valid = IsValidCPMName(base, false) && IsValidCPMName(extension, true);
    if (!valid)
        name.clear();
    else
        name = extension.empty() ? base : base + "." + extension;
    return true;
}

void CPMCatalogIterator::StripTrailingSpace(std::string& text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
}

bool CPMCatalogIterator::IsValidCPMName(const std::string& text, bool emptyAllowed)
{
    if (text.empty())
        return emptyAllowed;
    if (text.front() == ' ')
        return false;
    // The characters the CCP reserves as delimiters and wildcards (CP/M 2.2 manual, 1.2.1).
    constexpr std::string_view kReserved = "*,.:;<=>?[]";
    for (char c : text)
        if (static_cast<unsigned char>(c) < 32 || kReserved.find(c) != std::string_view::npos)
            return false;
    return true;
}
