#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ProDosBlockProvider;

// Walks a ProDOS directory and, down to a given depth, its subdirectories (Beneath Apple
// ProDOS, chapter 4: 39-byte entries, 13 to a block, blocks linked in bytes 2-3). The
// directory's header entry gives its name; in path mode every later name comes behind it.
//
// Image bytes are not trusted: a block is read at most once in a whole walk, block numbers
// at or past the volume's end are refused and the depth is limited, so a block chain that
// loops or a subdirectory that points at an ancestor ends the walk instead of repeating it.
class ProDosCatalogIterator {
public:
    static constexpr unsigned kUnlimitedDepth = 0xFFFFFFFF;
    // Deeper than any ProDOS path can go (64 characters of path at two per level).
    static constexpr unsigned kMaximumDepth = 64;
    static constexpr unsigned kVolumeDirectoryBlock = 2;

    // Depth: how many levels of subdirectories below this one are entered.
    ProDosCatalogIterator(ProDosBlockProvider& provider, unsigned depth, unsigned keyBlock);
    ~ProDosCatalogIterator();
    ProDosCatalogIterator(const ProDosCatalogIterator&) = delete;
    ProDosCatalogIterator& operator=(const ProDosCatalogIterator&) = delete;

    bool Next(std::string& name, bool& isDirectory);
    bool NextPath(std::string& path, bool& isDirectory);

    static std::string GetFileExtension(unsigned storageType, unsigned fileType);
    static bool IsProDosVolume(ProDosBlockProvider& provider);

private:
    ProDosCatalogIterator(ProDosBlockProvider& provider, unsigned depth, unsigned keyBlock,
                          std::vector<bool>* visited);

    bool InternalNext(bool pathsWanted, std::string& name, bool& isDirectory);
    bool ChildNext(bool pathsWanted, std::string& name, bool& isDirectory);
    void IncrementEntry();
    void EnterBlock(unsigned block);

    ProDosBlockProvider& mProvider;
    unsigned mBlockCount;
    unsigned mBlock = 0;
    unsigned mOffset = 4;
    unsigned mDepth;
    std::string mDirectoryName;
    std::unique_ptr<ProDosCatalogIterator> mChild;
    std::array<uint8_t, 512> mData{};
    // Blocks read so far in this walk, shared with the subdirectories' iterators; owned by
    // the iterator that started the walk.
    std::unique_ptr<std::vector<bool>> mOwnVisited;
    std::vector<bool>* mVisited;
};
