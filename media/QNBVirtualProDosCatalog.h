#pragma once

#include "core/AIISerializable.h"

#include <cstdint>
#include <memory>
#include <string>

class QNBProDosDirCatNode;
class QNBProDosSharedDisk;

// Lays a host folder tree out as the blocks of a ProDOS volume of 65535 blocks: boot
// blocks 0-1, the volume directory 2-5, the bitmap 6-21, then subdirectory, index and data
// blocks handed out first-free from 22 (layout of the ProDOS 8 Technical Reference Manual,
// appendix B).
class QNBVirtualProDosCatalog : public AIISerializable {
public:
    static constexpr uint16_t kFirstBitmapBlock = 6;
    static constexpr uint16_t kBitmapBlocks = 16;
    static constexpr uint16_t kFirstFreeBlock = 22;
    static constexpr size_t kMaxRootEntries = 51;

    QNBVirtualProDosCatalog();
    explicit QNBVirtualProDosCatalog(QNBProDosSharedDisk* volume);
    ~QNBVirtualProDosCatalog() override;

    // Throws KXException: ("QNBVirtualProDosCatalog", 1) volume full, ("QNBProDosDirCatNode",
    // 1, "51") too many items in the root, ("QNBProDosFileCatNode", 1 or 2) a bad file.
    void BuildVolume(const std::string& folderPath);
    uint16_t AllocateBlock();
    void MarkBlockUsed(uint16_t block);
    void FreeBlock(uint16_t block);
    bool IsBlockUsed(uint16_t block);
    QNBProDosDirCatNode* GetRoot() const { return mRoot.get(); }
    QNBProDosSharedDisk* GetVolume() const { return mVolume; }

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;

    // ProDOS names from host names: letters upper case, digits kept, everything else ".",
    // a letter first ("X" otherwise), 15 characters; within a directory a taken name gets
    // the suffix 1, 2, ...
    static std::string MapProDosName(const std::string& hostName, const QNBProDosDirCatNode* directory);
    // The name and type of a host file: the user.prodos.FileType attribute, else the
    // extension, else $00.
    static std::string ProDosNameForFile(const std::string& hostPath, const QNBProDosDirCatNode* directory,
                                         uint8_t& fileType);

private:
    void WalkFolder(QNBProDosDirCatNode* directory, const std::string& path);
    uint8_t* BitmapByte(uint16_t block, uint8_t& mask);

    std::unique_ptr<QNBProDosDirCatNode> mRoot;
    QNBProDosSharedDisk* mVolume = nullptr; // not owned
    uint16_t mFirstBitmapBlock = 0;
};
