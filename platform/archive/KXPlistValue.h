#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

// A property-list value as a keyed archive keeps it inside a dictionary: text (UTF-8),
// integer, real, boolean, data, array, or dictionary with text keys.
class KXPlistValue {
public:
    using Data = std::vector<uint8_t>;
    using Array = std::vector<KXPlistValue>;
    using Dictionary = std::map<std::string, KXPlistValue>;

    KXPlistValue() : mValue(std::string()) {}
    KXPlistValue(std::string text) : mValue(std::move(text)) {}
    KXPlistValue(const char* text) : mValue(std::string(text)) {}
    KXPlistValue(int64_t number) : mValue(number) {}
    KXPlistValue(int number) : mValue(static_cast<int64_t>(number)) {}
    KXPlistValue(double number) : mValue(number) {}
    KXPlistValue(bool flag) : mValue(flag) {}
    KXPlistValue(Data bytes) : mValue(std::move(bytes)) {}
    KXPlistValue(Array array) : mValue(std::move(array)) {}
    KXPlistValue(Dictionary dictionary) : mValue(std::move(dictionary)) {}

    const std::string* string() const { return std::get_if<std::string>(&mValue); }
    const int64_t* integer() const { return std::get_if<int64_t>(&mValue); }
    const double* real() const { return std::get_if<double>(&mValue); }
    const bool* boolean() const { return std::get_if<bool>(&mValue); }
    const Data* data() const { return std::get_if<Data>(&mValue); }
    const Array* array() const { return std::get_if<Array>(&mValue); }
    const Dictionary* dictionary() const { return std::get_if<Dictionary>(&mValue); }

    bool operator==(const KXPlistValue& other) const { return mValue == other.mValue; }

private:
    std::variant<std::string, int64_t, double, bool, Data, Array, Dictionary> mValue;
};
