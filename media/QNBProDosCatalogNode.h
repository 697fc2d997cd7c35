#pragma once

#include "core/AIISerializable.h"
#include "media/QNBFileAttributes.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QNBProDosDirCatNode;
class QNBProDosSharedDisk;

// An item of a folder volume's catalog: a host file or folder with its ProDOS name, its
// blocks and the host attributes read when it was made (every entry field comes from that
// snapshot).
class QNBProDosCatalogNode : public AIISerializable {
public:
    static constexpr size_t kEntryLength = 39;
    static constexpr size_t kMaxNameLength = 15;

    QNBProDosCatalogNode() = default;
    QNBProDosCatalogNode(const std::string& name, const std::string& hostName, std::vector<uint16_t> blocks,
                         const QNBFileAttributes& attributes, QNBProDosSharedDisk* volume);

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    // The item's 39-byte entry in its parent directory.
    virtual void WriteEntry(uint8_t* entry) = 0;
    // Creates the item's block objects in the volume's block map.
    virtual void BuildBlocks() = 0;
    virtual uint8_t GetAccessBits() const = 0;

    std::string GetHostPath() const;
    uint8_t GetAccessCode() const;
    QNBProDosDirCatNode* GetParent() const { return mParent; }
    void SetParent(QNBProDosDirCatNode* parent) { mParent = parent; }
    const std::vector<uint16_t>& GetBlocks() const { return mBlocks; }
    std::string GetName() const { return mName; }
    const std::string& GetHostName() const { return mHostName; }
    const QNBFileAttributes& GetAttributes() const { return mAttributes; }
    QNBProDosSharedDisk* GetVolume() const { return mVolume; }
    void SetNames(const std::string& name, const std::string& hostName)
    {
        mName = name.substr(0, kMaxNameLength);
        mHostName = hostName;
    }

protected:
    QNBProDosDirCatNode* mParent = nullptr; // not owned
    std::vector<uint16_t> mBlocks;
    std::string mName;
    std::string mHostName;
    QNBFileAttributes mAttributes;
    QNBProDosSharedDisk* mVolume = nullptr; // not owned
};

// A folder: the volume directory or a subdirectory. It owns its children, in the order
// the host listed them.
class QNBProDosDirCatNode : public QNBProDosCatalogNode {
public:
    QNBProDosDirCatNode() = default;
    using QNBProDosCatalogNode::QNBProDosCatalogNode;

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;
    void WriteEntry(uint8_t* entry) override;
    void BuildBlocks() override;
    uint8_t GetAccessBits() const override { return 0; }
    void WriteHeader(uint8_t* header);

    void AppendChild(std::unique_ptr<QNBProDosCatalogNode> child);
    void RenameChild(const std::string& oldName, const std::string& newName, const std::string& newHostName);
    // Destroys the child (a folder with its subtree).
    void RemoveChild(const std::string& name);
    void AppendBlock(uint16_t block) { mBlocks.push_back(block); }
    QNBProDosCatalogNode* FindChild(const std::string& name) const;
    const std::vector<std::unique_ptr<QNBProDosCatalogNode>>& GetChildren() const { return mChildren; }
    // The block and entry number (1 = a block's first position) holding this folder's
    // entry in its parent.
    void GetParentEntry(uint16_t& block, uint8_t& entry) const;
    // Whether node lies in this folder's subtree (this folder included).
    bool Contains(const QNBProDosCatalogNode* node) const;

private:
    std::vector<std::unique_ptr<QNBProDosCatalogNode>> mChildren;
};

// A host file.
class QNBProDosFileCatNode : public QNBProDosCatalogNode {
public:
    QNBProDosFileCatNode() = default;
    // Reads the file's attributes: ("QNBProDosFileCatNode", 1) when they cannot be read,
    // 2 when the file is larger than a ProDOS EOF can say.
    QNBProDosFileCatNode(const std::string& name, const std::string& hostPath, uint16_t keyBlock, uint8_t fileType,
                         QNBProDosSharedDisk* volume);

    void Serialize(AIIStream& stream) override;
    void Deserialize(AIIStream& stream) override;
    std::string GetClassName() const override;
    void WriteEntry(uint8_t* entry) override;
    void BuildBlocks() override;
    uint8_t GetAccessBits() const override { return 0x20; }

    uint8_t GetFileType() const { return uint8_t(mFileType); }
    uint16_t GetAuxType() const;
    uint8_t GetStorageType() const;
    uint16_t GetBlocksUsed() const;
    void SetFileType(uint8_t type) { mFileType = type; }
    // A modification date ProDOS gave the file that its host file does not have yet: it
    // goes there with the content it dates. Not part of the saved state.
    void HoldModificationDate(std::optional<int64_t> seconds) { mHeldModificationDate = seconds; }
    std::optional<int64_t> GetHeldModificationDate() const { return mHeldModificationDate; }
    // ProDOS gave the file a new end whose content the host file does not have yet (it cut
    // the file before its new data came): the held write-back writes it.
    void HoldContent(bool held) { mHeldContent = held; }
    bool IsContentHeld() const { return mHeldContent; }

    // A text file's bytes on the host: its returns as line feeds, as host text keeps its
    // lines, or every byte as ProDOS wrote it. A host file that holds a return, or carries
    // user.quenby.rawText, is kept as written; so is one into which ProDOS writes a line
    // feed, which the translation could not give back. Decided when the file is first
    // read or written (the host file is read then); only for type $04.
    enum class TextForm : uint8_t { Undecided, LineFeeds, AsWritten };
    bool TranslatesReturns();
    void SetTextForm(TextForm form) { mTextForm = form; }
    // Host bytes as ProDOS reads them, and ProDOS's bytes as the host file keeps them.
    void HostToProDos(uint8_t* bytes, size_t length);
    void ProDosToHost(std::vector<uint8_t>& bytes);
    static constexpr const char* kRawTextAttribute = "quenby.rawText";

    // The host file as the volume last left it (or found it at the mount): inode, length
    // and modification time. A file that no longer matches was changed by another program,
    // and the volume never writes over that.
    struct HostStamp {
        uint64_t inode = 0;
        uint64_t size = 0;
        int64_t seconds = 0;
        int64_t nanoseconds = 0;
        bool operator==(const HostStamp&) const = default;
    };
    // Takes the host file's stamp as it is now.
    void Restamp();
    // The host file is not what the volume last left there (a file that is gone is changed
    // too). A node without a stamp (one restored from an older state) takes one now.
    bool ChangedOnHost();

    static constexpr uint64_t kMaxSize = 16777215;

private:
    int32_t mFileType = 0;
    std::optional<int64_t> mHeldModificationDate;
    bool mHeldContent = false;
    TextForm mTextForm = TextForm::Undecided;
    std::optional<HostStamp> mStamp;
};

// ProDOS dates: day + month x 32 + (year mod 100) x 512, in the system time zone.
uint16_t ProDosDate(int64_t seconds, uint8_t& minute, uint8_t& hour);
int64_t HostDateFromProDos(uint16_t date, uint8_t minute, uint8_t hour);
