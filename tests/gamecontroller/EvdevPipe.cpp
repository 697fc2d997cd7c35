/*
 * Feeds a device under test with raw input_event records through a pipe, in place of a real device
 * node. Capabilities must be declared through axis() and key() before open(), because open() gives
 * the libevdev description and the reading end away. From then on only the writing end stays here,
 * for whole records, for one split in two, and for closing.
 */
#include "tests/gamecontroller/EvdevPipe.h"

#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <unistd.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace joyvane::test {

EvdevPipe::EvdevPipe(const char* name, int vendor, int product, const char* uniq, const char* phys)
    : mDescription(libevdev_new())
{
    libevdev_set_name(mDescription, name);
    libevdev_set_id_vendor(mDescription, vendor);
    libevdev_set_id_product(mDescription, product);
    if (uniq)
        libevdev_set_uniq(mDescription, uniq);
    if (phys)
        libevdev_set_phys(mDescription, phys);
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Only the reading end becomes non-blocking, so a read from an empty pipe returns at once
    // instead of hanging the test.
    mRead = fds[0];
    mWrite = fds[1];
    ::fcntl(mRead, F_SETFL, O_NONBLOCK);
}

EvdevPipe::~EvdevPipe()
{
    if (mDescription)
        libevdev_free(mDescription);
    if (mRead >= 0)
        ::close(mRead);
    closeWriter();
}

void EvdevPipe::axis(unsigned code, int min, int max)
{
    input_absinfo info{};
    info.minimum = min;
    info.maximum = max;
    EXPECT_EQ(libevdev_enable_event_code(mDescription, EV_ABS, code, &info), 0);
}

void EvdevPipe::key(unsigned code)
{
    EXPECT_EQ(libevdev_enable_event_code(mDescription, EV_KEY, code, nullptr), 0);
}

std::shared_ptr<KXEvdevDevice> EvdevPipe::open()
{
    auto device = std::make_shared<KXEvdevDevice>(mDescription, mRead, "pipe");
    // The destructor releases whatever is still held, so both members are cleared once the device
    // has them.
    mDescription = nullptr;
    mRead = -1;
    return device;
}

void EvdevPipe::write(uint16_t type, uint16_t code, int32_t value)
{
    input_event event{};
    event.type = type;
    event.code = code;
    event.value = value;
    ASSERT_EQ(::write(mWrite, &event, sizeof event), static_cast<ssize_t>(sizeof event));
}

void EvdevPipe::writeHalf(uint16_t type, uint16_t code, int32_t value)
{
    // The record is kept so that writeRest() can send its remaining bytes; another write in
    // between would land inside it.
    mHeld = input_event{};
    mHeld.type = type;
    mHeld.code = code;
    mHeld.value = value;
    ASSERT_EQ(::write(mWrite, &mHeld, sizeof mHeld / 2), static_cast<ssize_t>(sizeof mHeld / 2));
}

void EvdevPipe::writeRest()
{
    const char* bytes = reinterpret_cast<const char*>(&mHeld);
    ASSERT_EQ(::write(mWrite, bytes + sizeof mHeld / 2, sizeof mHeld - sizeof mHeld / 2),
              static_cast<ssize_t>(sizeof mHeld - sizeof mHeld / 2));
}

void EvdevPipe::closeWriter()
{
    if (mWrite >= 0)
        ::close(mWrite);
    // The destructor calls this as well, so the reset makes a second call do nothing.
    mWrite = -1;
}

} // namespace joyvane::test

std::string KXGCFormatHex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}
