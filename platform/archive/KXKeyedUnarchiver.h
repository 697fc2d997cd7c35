#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/archive/KXPlistValue.h"

// Dictionaries (and arrays inside them) nest at most this deep in an archive.
constexpr int kMaximumArchiveNesting = 32;

// Reads a keyed archive as KXKeyedArchiver writes it. An absent key (or one holding
// "$null") reads as 0, false or none, so callers test presence with ContainsKey only where
// absence means something else. Failures throw KXException with context "KXKeyedUnarchiver":
//   1  the bytes are not a binary property list that can be read safely;
//   2  the property list is not a keyed archive ("$archiver", "$top", "$objects", "$null");
//   3  the key holds another kind of value than asked for (or an integer past 32 bits);
//   4  an object is malformed: a UID out of range, a cycle, nesting beyond
//      kMaximumArchiveNesting, an unknown class, or more content than the archive's size
//      can account for.
// Integers read as reals where a float or double is asked for; no other kind converts.
class KXKeyedUnarchiver {
public:
    explicit KXKeyedUnarchiver(std::span<const uint8_t> archive);
    KXKeyedUnarchiver(const KXKeyedUnarchiver&) = delete;
    KXKeyedUnarchiver& operator=(const KXKeyedUnarchiver&) = delete;

    bool ContainsKey(std::string_view key) const;

    int32_t DecodeInt32(std::string_view key) const;
    bool DecodeBool(std::string_view key) const;
    float DecodeFloat(std::string_view key) const;
    double DecodeDouble(std::string_view key) const;
    std::optional<std::string> DecodeString(std::string_view key) const;
    std::optional<std::vector<uint8_t>> DecodeData(std::string_view key) const;
    std::optional<KXPlistValue::Dictionary> DecodeDictionary(std::string_view key) const;

private:
    struct Walk;
    struct PlistFree {
        void operator()(void* plist) const;
    };

    void* Lookup(std::string_view key) const;
    void* Object(uint64_t index) const;
    uint64_t Index(void* uid) const;
    void* ResolvedValue(std::string_view key) const;
    void Spend(Walk& walk, uint64_t amount) const;
    KXPlistValue DecodeObject(void* reference, int depth, Walk& walk) const;
    KXPlistValue DecodeCollection(uint64_t index, void* object, int depth, Walk& walk) const;

    std::unique_ptr<void, PlistFree> mRoot;
    void* mTop = nullptr;
    void* mObjects = nullptr;
    uint64_t mObjectCount = 0;
    uint64_t mBudget = 0;
};
