#pragma once

#include <compare>
#include <functional>
#include <string>

// An application action as the configuration store keeps and reports it: just its name.
// Actions compare, order (by code point, as UTF-8 bytes order) and hash by name.
struct KXGCAction {
    std::string rawValue;

    KXGCAction() = default;
    explicit KXGCAction(std::string name) : rawValue(std::move(name)) {}

    bool operator==(const KXGCAction& other) const = default;
    std::strong_ordering operator<=>(const KXGCAction& other) const { return rawValue <=> other.rawValue; }
};

template <>
struct std::hash<KXGCAction> {
    size_t operator()(const KXGCAction& action) const noexcept { return std::hash<std::string>()(action.rawValue); }
};
