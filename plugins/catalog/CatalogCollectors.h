#pragma once

#include <string>
#include <vector>

class DiskVolume;
class ProDosBlockProvider;

// A volume's file names, appended to names. The iterators' KXExceptions pass through.

// Every DOS 3.3 catalog name, in catalog order.
void FindDOSFiles(DiskVolume& volume, std::vector<std::string>& names);
// Every Pascal directory name, in directory order.
void FindPascalFiles(DiskVolume& volume, std::vector<std::string>& names);
// The CP/M names, sorted, each once (a file of several extents has several entries).
// Throws KXException("", 0) when the directory holds an invalid name.
void FindCPMFiles(DiskVolume& volume, std::vector<std::string>& names);
// Every name of the whole ProDOS tree (with extensions, without paths, the volume's and the
// directories' included), sorted, each once.
void FindProDosFiles(ProDosBlockProvider& provider, std::vector<std::string>& names);

// The image ordering a file extension means: "po" in any case is ProDOS order, anything else
// DOS order.
int DiskFileSectorOrdering(const std::string& extension);
