#pragma once

#include <linux/input.h>

#include <cstdint>
#include <memory>
#include <string>

#include "libs/gamecontroller/linux/KXEvdevDevice.h"

struct libevdev;

namespace joyvane::test {

// An evdev device made in memory (libevdev_new, capabilities set by the test) whose events
// the test writes into a pipe; the device reads the other end.
class EvdevPipe {
public:
    // uniq and phys may be null.
    EvdevPipe(const char* name, int vendor, int product, const char* uniq, const char* phys);
    ~EvdevPipe();
    void axis(unsigned code, int min, int max);
    void key(unsigned code);
    // Hands the description and the reading end to a new device.
    std::shared_ptr<KXEvdevDevice> open();

    void write(uint16_t type, uint16_t code, int32_t value);
    // The first half of one event record, then the rest of it.
    void writeHalf(uint16_t type, uint16_t code, int32_t value);
    void writeRest();
    void closeWriter();

private:
    libevdev* mDescription;
    int mRead = -1;
    int mWrite = -1;
    input_event mHeld{};
};

} // namespace joyvane::test

// Lower-case hexadecimal of a location, as the instance identifier shows it.
std::string KXGCFormatHex(uint32_t value);
