#pragma once

#include <cstdint>

#include "core/IAIIDevice.h"

class AIIStream;

// The host block device behind one unit of the ProDOS block-device card (a hard-disk
// drive). Blocks are 512 bytes. Every call comes on the processor thread with the machine
// lock held.
class IAIIBlockDevice : public IAIIDevice {
public:
    // Results of the block calls: 0 success, kWriteProtected, anything else a failure.
    static constexpr int kWriteProtected = 2;

    virtual int GetBlockCount(unsigned& count) = 0;
    virtual int ReadBlock(unsigned block, uint8_t* buffer) = 0;
    virtual int WriteBlock(unsigned block, const uint8_t* buffer) = 0;
    virtual bool IsWritable() = 0;
    virtual bool IsFormattable() = 0;
    virtual bool IsOnline() = 0;
    virtual bool IsWriteProtected() = 0;
    virtual void Serialize(AIIStream& stream) = 0;
    virtual void Deserialize(AIIStream& stream) = 0;
};
