#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/archive/KXPlistValue.h"

// Writes a keyed archive: a binary property list in the keyed archiver's layout, a root
// dictionary holding "$version" 100000, "$archiver" "NSKeyedArchiver", "$top" (the encoded
// keys) and "$objects". Integers, booleans and reals sit in "$top" itself; text, data and
// dictionaries are objects in "$objects" that "$top" names by UID, with "$null" at index 0.
// A dictionary is an object with "NS.keys" and "NS.objects" (UIDs of its keys and values)
// and a "$class" UID naming its class record ("$classname", "$classes"). A nested archive
// is stored as data.
//
// Text must be UTF-8 without NUL, and dictionaries nest at most kMaximumArchiveNesting deep
// (what KXKeyedUnarchiver reads back); anything else throws KXException ("KXKeyedArchiver", 1)
// and leaves the archive as it was. Encoding a key again replaces its value.
class KXKeyedArchiver {
public:
    KXKeyedArchiver();
    ~KXKeyedArchiver();
    KXKeyedArchiver(const KXKeyedArchiver&) = delete;
    KXKeyedArchiver& operator=(const KXKeyedArchiver&) = delete;

    void EncodeInt32(std::string_view key, int32_t value);
    void EncodeBool(std::string_view key, bool value);
    void EncodeFloat(std::string_view key, float value);
    void EncodeDouble(std::string_view key, double value);
    void EncodeString(std::string_view key, std::string_view text);
    void EncodeData(std::string_view key, std::span<const uint8_t> bytes);
    void EncodeDictionary(std::string_view key, const KXPlistValue::Dictionary& dictionary);

    // The archive's bytes; more keys may still be encoded afterwards. Throws KXException
    // ("KXKeyedArchiver", 2) when libplist cannot write it.
    std::vector<uint8_t> Finish() const;

private:
    uint64_t AppendObject(void* object);
    uint64_t AppendValue(const KXPlistValue& value);
    uint64_t ClassRecord(const char* name, uint64_t& cached);
    void SetTop(std::string_view key, void* value);

    void* mRoot;
    void* mTop;
    void* mObjects;
    uint64_t mObjectCount = 0;
    uint64_t mDictionaryClass = 0;
    uint64_t mArrayClass = 0;
};
