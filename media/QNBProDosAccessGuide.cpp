/*
 * Maps the host's owner permission bits and the immutable flag to a write-protect answer and a
 * ProDOS access byte.
 */
#include "media/QNBProDosAccessGuide.h"

#include "media/QNBFileAttributes.h"
#include "media/QNBProDosCatalogNode.h"

bool QNBProDosAccessGuide::writeProtectionForAttributes(const QNBFileAttributes& attributes, bool folderNotWritable)
{
    return !((attributes.permissions & 0200) && !attributes.immutable && !folderNotWritable);
}

uint8_t QNBProDosAccessGuide::accessCodeForAttributes(const QNBFileAttributes& attributes,
                                                      const QNBProDosCatalogNode& node)
{
    uint8_t code = node.GetAccessBits();
    // An unlocked 0644 file in a folder, with no bits of its own, gets 0x80 + 0x40 + 0x02 + 0x01 =
    // 0xC3.
    if (!attributes.immutable) {
        if (node.GetParent())
            code |= 0x80;
        code |= 0x40;
        if (attributes.permissions & 0200)
            code |= 0x02;
    }
    if (attributes.permissions & 0400)
        code |= 0x01;
    return code;
}
