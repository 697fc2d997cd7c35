#include "media/QNBStreamFactory.h"

#include "media/QNBProDosBlock.h"
#include "media/QNBProDosCatalogNode.h"
#include "media/QNBProDosSharedDisk.h"
#include "media/QNBVirtualProDosCatalog.h"

#include <cstring>

QNBStreamFactory& QNBStreamFactory::Shared()
{
    static QNBStreamFactory factory;
    return factory;
}

AIISerializable* QNBStreamFactory::Create(const char* className)
{
    if (!className)
        return nullptr;
    auto is = [className](const char* identifier) { return std::strcmp(className, identifier) == 0; };
    if (is(kSharedDisk))
        return static_cast<AIISerializable*>(new QNBProDosSharedDisk());
    if (is(kCatalog))
        return new QNBVirtualProDosCatalog();
    if (is(kBootBlock))
        return new QNBProDosBootBlock();
    if (is(kDirCatNode))
        return new QNBProDosDirCatNode();
    if (is(kDirectoryBlock))
        return new QNBProDosDirectoryBlock();
    if (is(kFileCatNode))
        return new QNBProDosFileCatNode();
    if (is(kFileDataBlock))
        return new QNBProDosFileDataBlock();
    if (is(kIndexBlock))
        return new QNBProDosIndexBlock();
    if (is(kMasterIndexBlock))
        return new QNBProDosMasterIndexBlock();
    if (is(kUnknownBlock))
        return new QNBProDosUnknownBlock();
    if (is(kBitmapBlock))
        return new QNBProDosBitmapBlock();
    return nullptr;
}
