/*
 * Keeps one value of a fixed set of kinds in a variant, so nested settings can be stored and
 * compared as a single type. The constructor used picks the kind; each accessor returns null when
 * the value is of another kind.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

// A property-list value as the user defaults keep it: text, integer, real, boolean, array
// or dictionary with text keys.
class KXGCPropertyList {
public:
    using Array = std::vector<KXGCPropertyList>;
    using Dictionary = std::map<std::string, KXGCPropertyList>;

    KXGCPropertyList() : mValue(std::string()) {}
    KXGCPropertyList(std::string text) : mValue(std::move(text)) {}
    // Without this overload a string literal would become a bool, as the built-in pointer
    // conversion beats the one to std::string.
    KXGCPropertyList(const char* text) : mValue(std::string(text)) {}
    KXGCPropertyList(int64_t number) : mValue(number) {}
    // A plain int would otherwise be ambiguous between int64_t, double and bool.
    KXGCPropertyList(int number) : mValue(static_cast<int64_t>(number)) {}
    KXGCPropertyList(double number) : mValue(number) {}
    KXGCPropertyList(bool flag) : mValue(flag) {}
    KXGCPropertyList(Array array) : mValue(std::move(array)) {}
    KXGCPropertyList(Dictionary dictionary) : mValue(std::move(dictionary)) {}

    const std::string* string() const { return std::get_if<std::string>(&mValue); }
    const int64_t* integer() const { return std::get_if<int64_t>(&mValue); }
    const double* real() const { return std::get_if<double>(&mValue); }
    const bool* boolean() const { return std::get_if<bool>(&mValue); }
    const Array* array() const { return std::get_if<Array>(&mValue); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&mValue); }

    // Kinds must match too: integer 1 and real 1.0 are unequal.
    bool operator==(const KXGCPropertyList& other) const { return mValue == other.mValue; }

private:
    std::variant<std::string, int64_t, double, bool, Array, Dictionary> mValue;
};
