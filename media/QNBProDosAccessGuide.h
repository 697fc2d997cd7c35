#pragma once

#include <cstdint>

class QNBProDosCatalogNode;
struct QNBFileAttributes;

// Write protection and ProDOS access bytes from host attributes (the immutable flag is
// our substitute, kept in the attribute snapshot).
class QNBProDosAccessGuide {
public:
    // Protected unless the owner may write, the folder is not immutable and was writable.
    static bool writeProtectionForAttributes(const QNBFileAttributes& attributes, bool folderNotWritable);
    // Destroy (not for the volume directory) and rename unless immutable, the node's own
    // bits, write when the owner may write and not immutable, read when the owner may read.
    static uint8_t accessCodeForAttributes(const QNBFileAttributes& attributes, const QNBProDosCatalogNode& node);
};
