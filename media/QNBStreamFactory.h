#pragma once

#include "core/AIIStreamFactory.h"

// Recreates the folder volume's objects (volume, catalog, nodes, blocks) from the class
// identifiers stored with them in a machine state.
class QNBStreamFactory : public AIIStreamFactory {
public:
    static QNBStreamFactory& Shared();
    AIISerializable* Create(const char* className) override;

    static constexpr const char* kSharedDisk = "5EB78CAB-19F3-44C6-B3F9-CFCC32ED3C0A";
    static constexpr const char* kCatalog = "FA5C8744-65BA-40C2-9DC8-E4734D507F80";
    static constexpr const char* kBootBlock = "ECC79133-34A8-4A56-943A-871135489BAA";
    static constexpr const char* kDirCatNode = "9AEA8347-1467-4E89-8A43-1271A4515E0C";
    static constexpr const char* kDirectoryBlock = "93FDE1C3-A564-4A09-B618-606B59513F2E";
    static constexpr const char* kFileCatNode = "CA791C49-EA1F-4023-85D9-6C1554A6F51E";
    static constexpr const char* kFileDataBlock = "5CB3844D-1467-402F-AC1D-021EC9398588";
    static constexpr const char* kIndexBlock = "E4E7D50B-FA33-46C0-A289-F5565C5E6E91";
    static constexpr const char* kMasterIndexBlock = "E1373F29-55C7-424D-ACEC-8D0C8684A768";
    static constexpr const char* kUnknownBlock = "FA2DC2D2-7E00-41D8-903C-23E5A97EF4E7";
    static constexpr const char* kBitmapBlock = "4A38BA56-147E-4BCC-A84D-3AA67A7E5D4F";
};
