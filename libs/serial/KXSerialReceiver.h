#pragma once

#include <cstdint>
#include <string>

#include "libs/serial/PortwellExport.h"

// What a KXSerialReader feeds. Both calls come on the reader's own thread: copy what is
// needed and hand it to your own threads; never stop the reader from inside a call.
class PORTWELL_EXPORT KXSerialReceiver {
public:
    virtual ~KXSerialReceiver() = default;

    // The 1 to maxBytesToReport bytes of one read; valid only during the call.
    virtual void processSerialInput(const uint8_t* bytes, uint32_t length) = 0;
    // A read failed with `error`. A lasting failure (a device unplugged) is reported
    // again about ten times a second until the reader is stopped.
    virtual void serialErrorOccurred(int32_t error, const std::string& context) = 0;
};
