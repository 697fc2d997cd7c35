#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

// The disk search over the index of DiskIndex: which file systems to show, a search text and
// the sort order, turned into one SQL statement whose values are all bound parameters.
//
// The text is looked for anywhere in the Apple II file names (case-insensitive), the image's
// file name, the WOZ title, publisher and other metadata (case- and accent-insensitive). In
// the text, * stands for any run of characters and ? for any one character; every other
// character, % _ \ ' " included, means itself.
class DiskSearchQuery {
public:
    // The file-system toggles, in this order.
    enum FileSystem : unsigned { kDOS = 0, kProDos, kPascal, kCPM, kCustom, kFileSystemCount };
    static const std::array<const char*, kFileSystemCount> kFileSystemValues;

    enum class SortColumn { DiskImage, FileSystem };

    struct Result {
        std::string path;         // bytes, as the file system has them
        std::string displayName;  // UTF-8
        std::string fileSystemType;
        bool operator==(const Result&) const = default;
    };

    struct Statement {
        std::string sql;
        // Bound to ?1, ?2, ... in order.
        std::vector<std::string> parameters;
    };

    std::array<bool, kFileSystemCount> fileSystems{};
    std::string searchText;
    SortColumn sortColumn = SortColumn::DiskImage;

    bool AllFileSystemsOff() const;
    // None when every file system is off: there is nothing to look for.
    std::optional<Statement> BuildStatement() const;
    // The matching images, sorted. None found (also when the index does not exist yet, or
    // every file system is off) is an empty list. Throws KXException for a damaged index.
    // Each call opens its own read-only connection, so searches may run on any thread.
    std::vector<Result> Run(const std::string& indexPath) const;

    // $XDG_CACHE_HOME/Quenby/DiskIndex.sqlite ($XDG_CACHE_HOME defaults to ~/.cache): where
    // the indexer keeps the index and the search looks for it.
    static std::string DefaultIndexPath();

    // The LIKE pattern (with \ as the escape character) that finds text anywhere.
    static std::string ContainsPattern(const std::string& text);
};
