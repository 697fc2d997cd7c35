#pragma once

#include <memory>
#include <optional>
#include <vector>

class KXHIDElement;
using KXHIDElementList = std::vector<std::shared_ptr<KXHIDElement>>;

// Something that owns elements: a device (its flat list) or a collection element (its
// children). Owners are always held by shared pointer; back references are weak.
class KXHIDElementOwning : public std::enable_shared_from_this<KXHIDElementOwning> {
public:
    virtual ~KXHIDElementOwning() = default;
    // Absent for an element that is no collection, and for a device whose list could not be read.
    virtual std::optional<KXHIDElementList> ownedElements() const = 0;
    // The owner; a device has none.
    virtual std::shared_ptr<KXHIDElementOwning> elementOwner() const = 0;
};
