#pragma once

#include <cstdint>

// Element and collection types, with the values of the HID element types and of the
// collection item's data (USB HID 1.11, 6.2.2.6), so platform values pass through as they are.
inline constexpr int32_t KXHIDElementTypeMisc = 1;
inline constexpr int32_t KXHIDElementTypeButton = 2;
inline constexpr int32_t KXHIDElementTypeAxis = 3;
inline constexpr int32_t KXHIDElementTypeScanCodes = 4;
inline constexpr int32_t KXHIDElementTypeOutput = 129;
inline constexpr int32_t KXHIDElementTypeFeature = 257;
inline constexpr int32_t KXHIDElementTypeCollection = 513;

inline constexpr int32_t KXHIDElementCollectionTypeNone = -1;
inline constexpr int32_t KXHIDElementCollectionTypePhysical = 0;
inline constexpr int32_t KXHIDElementCollectionTypeApplication = 1;
inline constexpr int32_t KXHIDElementCollectionTypeLogical = 2;
inline constexpr int32_t KXHIDElementCollectionTypeReport = 3;
inline constexpr int32_t KXHIDElementCollectionTypeNamedArray = 4;
inline constexpr int32_t KXHIDElementCollectionTypeUsageSwitch = 5;
inline constexpr int32_t KXHIDElementCollectionTypeUsageModifier = 6;
