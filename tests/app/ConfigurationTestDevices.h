#pragma once

#include "app/configuration/QNBDeviceConfig.h"
#include "core/IAIIDevice.h"
#include "core/Refcountable.h"

namespace quenby::test {

// A serial connection stands for every reference-counted implementer; it counts the
// deletions so that a test sees exactly when the last reference went.
class CountedDevice : public IAIIDevice, public Refcountable {
public:
    explicit CountedDevice(int& deletions) : mDeletions(deletions) {}
    ~CountedDevice() override { ++mDeletions; }

private:
    int& mDeletions;
};

// A drive or printer: the document owns it, the configuration only points at it.
class PlainDevice : public IAIIDevice {};

class TapeDeck : public QNBFixedDeviceHost {};

} // namespace quenby::test
