#pragma once

#include "core/AIISerializable.h"
#include "media/QNBBlockVolume.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QNBProDosBlock;
class QNBProDosCatalogNode;
class QNBProDosDirCatNode;
class QNBProDosDirectoryBlock;
class QNBProDosFileCatNode;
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
    // The emulated machine wrote the bitmap: blocks may have come free anywhere.
    void BitmapChanged() { mNextFreeBlock = kFirstFreeBlock; }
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

    // The write-back: a written directory or bitmap block becomes changes of the host
    // folder. Called from the volume's WriteBlock under the machine lock; results 0
    // (store the block), 7 a host operation failed, 11 inconsistent data, 1003 an
    // operation the folder volume cannot do. Changes of earlier entries stay when a later
    // one fails.
    int InterpretDirectoryBlock(uint16_t block, QNBProDosDirectoryBlock* stored, const uint8_t* written);
    int InterpretBitmapBlock(uint16_t block, QNBProDosBlock* stored, const uint8_t* written);
    // The host name for a directory entry: its ProDOS name, and for a file whose type is
    // not kept in user.prodos.FileType the extension of its type ("BAS", "$2A").
    static std::string MakeHostName(const uint8_t* entry, bool hasFileTypeAttribute);
    // 1-15 characters, a letter first, then letters, digits or ".": nothing else may
    // become a host name.
    static bool IsValidProDosName(const std::string& name);
    // Writes every file whose content or date the host does not have yet, as ProDOS's
    // entries give them (its end, its date): the held write-back, done once ProDOS is
    // quiet, at the latest every half minute, and at an eject. What failed is added to
    // failures; the blocks of those files stay held for another try.
    void WriteHeldFiles(std::vector<QNBWriteBackFailure>& failures);

private:
    int CompareDirItems(QNBProDosDirCatNode* directory, const uint8_t* oldEntry, const uint8_t* newEntry);
    int CreateFile(QNBProDosDirCatNode* directory, const uint8_t* entry);
    int CreateDirectory(QNBProDosDirCatNode* directory, const uint8_t* entry);
    int DeleteFile(QNBProDosDirCatNode* directory, const uint8_t* oldEntry);
    int RenameCatalogNode(QNBProDosDirCatNode* directory, const uint8_t* oldEntry, const uint8_t* newEntry);
    int RenameVolume(const std::string& name);
    int AppendDirectoryBlock(uint16_t previous, QNBProDosDirCatNode* directory, uint16_t block);
    // Claiming blocks for a file adds the numbers of the blocks it took over to claimed, so
    // that they can be given back when the file cannot be written (ReleaseBlocks).
    using Claimed = std::vector<uint16_t>;
    int RelinkFile(QNBProDosDirCatNode* directory, const uint8_t* entry, Claimed& claimed);
    int LinkFileBlocks(const uint8_t* entry, QNBProDosFileCatNode* node, Claimed& claimed);
    int LinkDataBlock(uint16_t block, QNBProDosFileCatNode* node, uint32_t offset, Claimed& claimed);
    int LinkIndexBlock(uint16_t block, QNBProDosFileCatNode* node, uint32_t base, Claimed& claimed);
    int LinkMasterIndexBlock(uint16_t block, QNBProDosFileCatNode* node, Claimed& claimed);
    // Claimed blocks become unknown blocks again, holding what ProDOS wrote to them.
    void ReleaseBlocks(const Claimed& claimed);
    // What writing a file's content came to: an errno (the file keeps its old content
    // unless damaged; ESTALE when another program changed the host file since the volume
    // last left it), lost when its end covers bytes given up, held when nothing was
    // written for want of new data.
    struct ContentWrite {
        int error = 0;
        bool damaged = false;
        bool lost = false;
        bool held = false;
    };
    // The host file of node takes the end eof and the blocks pending below it, whole, or
    // keeps its old content. With onlyNewData, a change of length alone is held back:
    // ProDOS cuts a file before it writes the data its new end covers, and the old bytes
    // cut to the new end are a content it never meant.
    ContentWrite WriteContent(QNBProDosFileCatNode* node, uint32_t eof, bool onlyNewData);
    // ProDOS closes (or flushes) the file: its entry changed (its end too, with endChanged).
    // A failure gives its pending blocks up and releases those claimed for it, and ProDOS
    // is told that its directory write failed (7); a file left damaged keeps them and is
    // written whole later (0).
    int CloseFile(QNBProDosFileCatNode* node, uint32_t eof, const Claimed& claimed, bool endChanged);
    // The file's content when ProDOS wrote bytes below its end that the host file does not
    // have (pending) or gave it an end it does not have yet, then the date ProDOS gave it.
    // A file ProDOS did not write is never touched.
    void WriteHeldFile(QNBProDosFileCatNode* file, uint32_t eof, bool pending,
                       std::vector<QNBWriteBackFailure>& failures);
    // Blocks of a node that goes away become zero-filled blocks in memory, so that nothing
    // points at the node any more.
    void ForgetBlocksOf(const QNBProDosCatalogNode* node);
    // ProDOS gave the file another type. A file that becomes text or stops being text
    // keeps the bytes ProDOS reads: a text file whose returns the host kept as line feeds
    // gets them back as returns; a file that becomes text keeps its bytes as they are.
    int ChangeFileType(QNBProDosFileCatNode* file, uint8_t type);

    int SetFileType(const std::string& path, uint8_t type);
    int SetPosixPermissionsAccordingToAccessCode(const std::string& path, uint8_t access);
    int SetAuxType(const std::string& path, uint16_t aux);
    int SetCreationDate(const std::string& path, int64_t seconds);
    int SetModificationDate(const std::string& path, int64_t seconds);
    bool HasFileTypeAttribute(const std::string& path);

    void WalkFolder(QNBProDosDirCatNode* directory, const std::string& path);
    uint8_t* BitmapByte(uint16_t block, uint8_t& mask);

    std::unique_ptr<QNBProDosDirCatNode> mRoot;
    QNBProDosSharedDisk* mVolume = nullptr; // not owned
    uint16_t mFirstBitmapBlock = 0;
    // Appending a directory block that was written earlier interprets it, and its own next
    // pointer may append another: a chain of written blocks must not exhaust the stack.
    int mAppendDepth = 0;
    // No block below this one is free (a hint, not part of the state).
    uint32_t mNextFreeBlock = kFirstFreeBlock;
};
