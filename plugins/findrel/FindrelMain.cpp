// findrel: the disk-image indexer.
//   findrel extract PATH   prints the image's attributes as JSON; the exit status is 0 when
//                          the image was handled (also when nothing was found), 1 when it
//                          could not be read.
//   findrel index [DIR...] brings the index in $XDG_CACHE_HOME/Quenby up to date for the
//                          folders (default: the home folder); exit status 1 when a folder
//                          could not be walked or the index could not be written.
#include "core/KXException.h"
#include "plugins/catalog/DiskImageFiles.h"
#include "plugins/findrel/AttributesJSON.h"
#include "plugins/findrel/DiskIndex.h"
#include "plugins/findrel/MetadataImporter.h"

#include <cstdio>
#include <cstring>
#include <iostream>

namespace {

int Usage()
{
    std::cerr << "usage: findrel extract PATH\n       findrel index [DIR...]\n";
    return 2;
}

int Extract(const std::string& path)
{
    DiskAttributes attributes;
    bool handled = GetMetadataForFile(attributes, ContentTypeForPath(path), path);
    std::cout << AttributesToJSON(attributes);
    return handled ? 0 : 1;
}

int Index(std::vector<std::string> roots)
{
    if (roots.empty())
        roots.push_back(DiskIndex::DefaultRoot());
    try {
        DiskIndex index(DiskIndex::DefaultPath());
        DiskIndex::Summary summary = index.Update(roots);
        for (const std::string& error : summary.errors)
            std::cerr << "findrel: " << error << "\n";
        std::cout << "findrel: " << summary.images << " disk images, " << summary.read << " read, "
                  << summary.removed << " removed\n";
        return summary.errors.empty() ? 0 : 1;
    } catch (const KXException& error) {
        std::cerr << "findrel: the index " << DiskIndex::DefaultPath() << " cannot be written ("
                  << (error.GetText() ? error.GetText() : error.Describe().c_str()) << ")\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    if (std::strcmp(argv[1], "extract") == 0 && argc == 3)
        return Extract(argv[2]);
    if (std::strcmp(argv[1], "index") == 0)
        return Index(std::vector<std::string>(argv + 2, argv + argc));
    return Usage();
}
