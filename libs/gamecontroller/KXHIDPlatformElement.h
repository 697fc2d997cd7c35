#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// What the platform tells about one HID element; immutable once its device has been
// described. Element objects share it, so it stays valid as long as any of them lives.
struct KXHIDPlatformElement {
    uint32_t cookie = 0;
    int32_t type = 0;            // a KXHIDElementType value
    int32_t collectionType = 0;  // meaningful for type Collection only
    uint32_t usagePage = 0;
    uint32_t usage = 0;
    int64_t logicalMin = 0;
    int64_t logicalMax = 0;
    // Returns to a rest position by itself (a self-centring stick).
    bool hasPreferredState = false;
    // The children of a collection; absent when the platform has no list for it.
    std::optional<std::vector<std::shared_ptr<const KXHIDPlatformElement>>> children;
};
