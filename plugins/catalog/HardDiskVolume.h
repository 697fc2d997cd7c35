#pragma once

#include "plugins/catalog/ProDosBlockProvider.h"

#include <memory>
#include <string>

class QNBHDImage;

// The ProDOS blocks of a hard-disk image file (hdv, po, 2mg), opened read-only. Opening
// takes the image's exclusive lock, so an image that the emulator holds is refused.
class HardDiskVolume : public ProDosBlockProvider {
public:
    // Throws KXException("QNBHDImage", open result) when the image cannot be opened.
    explicit HardDiskVolume(const std::string& path);
    ~HardDiskVolume() override;

    // Throws KXException("QNBHDImage", read result) when the block cannot be read.
    void GetProDosBlock(unsigned block, uint8_t* buffer) override;
    unsigned GetNumberOfBlocks() override;

private:
    std::unique_ptr<QNBHDImage> mImage;
};
