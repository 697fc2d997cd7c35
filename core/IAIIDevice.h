#pragma once

// The common base of the host devices handed to cards (disk drives, printers, block
// devices, serial ports), so that a configuration can hold any of them for a slot.
class IAIIDevice {
public:
    virtual ~IAIIDevice() = default;
};
