#include "plugins/catalog/CatalogCollectors.h"

#include "core/KXException.h"
#include "plugins/catalog/CPMCatalogIterator.h"
#include "plugins/catalog/DOSCatalogIterator.h"
#include "plugins/catalog/DiskVolume.h"
#include "plugins/catalog/PascalCatalogIterator.h"
#include "plugins/catalog/ProDosCatalogIterator.h"

#include <algorithm>
#include <cctype>

namespace {

void SortUnique(std::vector<std::string>& found, std::vector<std::string>& names)
{
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    names.insert(names.end(), found.begin(), found.end());
}

}  // namespace

void FindDOSFiles(DiskVolume& volume, std::vector<std::string>& names)
{
    DOSCatalogIterator catalog(volume);
    std::string name;
    char type;
    bool locked;
    while (catalog.Next(name, type, locked))
        names.push_back(name);
}

void FindPascalFiles(DiskVolume& volume, std::vector<std::string>& names)
{
    PascalCatalogIterator catalog(volume);
    std::string name;
    unsigned kind;
    while (catalog.Next(name, kind))
        names.push_back(name);
}

void FindCPMFiles(DiskVolume& volume, std::vector<std::string>& names)
{
    CPMCatalogIterator catalog(volume);
    std::vector<std::string> found;
    std::string name;
    bool valid;
    while (catalog.Next(name, valid)) {
        if (!valid)
            throw KXException("", 0);
        found.push_back(name);
    }
    SortUnique(found, names);
}

void FindProDosFiles(ProDosBlockProvider& provider, std::vector<std::string>& names)
{
    ProDosCatalogIterator catalog(provider, ProDosCatalogIterator::kUnlimitedDepth,
                                  ProDosCatalogIterator::kVolumeDirectoryBlock);
    std::vector<std::string> found;
    std::string name;
    bool isDirectory;
    while (catalog.Next(name, isDirectory))
        found.push_back(name);
    SortUnique(found, names);
}

int DiskFileSectorOrdering(const std::string& extension)
{
    std::string lower = extension;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return lower == "po" ? DiskVolume::kProDosOrder : DiskVolume::kDOSOrder;
}
