#include "platform/archive/KXKeyedArchiver.h"

#include <plist/plist.h>

#include <string>

#include "core/KXException.h"
#include "core/UTF8Text.h"
#include "platform/archive/KXKeyedUnarchiver.h"

namespace {

constexpr const char* kArchiverContext = "KXKeyedArchiver";

// libplist takes text as NUL-terminated UTF-8 and writes whatever bytes it is given.
bool IsPlistText(std::string_view text)
{
    return text.find('\0') == std::string_view::npos &&
           IsValidUTF8(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

void RequirePlistText(std::string_view text)
{
    if (!IsPlistText(text))
        throw KXException(kArchiverContext, 1, "text that is not UTF-8 or holds NUL");
}

// Checked before anything is appended, so a refused dictionary leaves no stray objects.
void RequireWritable(const KXPlistValue& value, int depth)
{
    if (const std::string* text = value.string()) {
        RequirePlistText(*text);
    } else if (const KXPlistValue::Array* array = value.array()) {
        if (depth > kMaximumArchiveNesting)
            throw KXException(kArchiverContext, 1, "nested too deeply");
        for (const KXPlistValue& item : *array)
            RequireWritable(item, depth + 1);
    } else if (const KXPlistValue::Dictionary* dictionary = value.dictionary()) {
        if (depth > kMaximumArchiveNesting)
            throw KXException(kArchiverContext, 1, "nested too deeply");
        for (const auto& [key, item] : *dictionary) {
            RequirePlistText(key);
            RequireWritable(item, depth + 1);
        }
    }
}

} // namespace

KXKeyedArchiver::KXKeyedArchiver()
    : mRoot(plist_new_dict()), mTop(plist_new_dict()), mObjects(plist_new_array())
{
    plist_dict_set_item(mRoot, "$version", plist_new_uint(100000));
    plist_dict_set_item(mRoot, "$archiver", plist_new_string("NSKeyedArchiver"));
    plist_dict_set_item(mRoot, "$top", mTop);
    plist_dict_set_item(mRoot, "$objects", mObjects);
    AppendObject(plist_new_string("$null"));
}

KXKeyedArchiver::~KXKeyedArchiver() { plist_free(mRoot); }

uint64_t KXKeyedArchiver::AppendObject(void* object)
{
    plist_array_append_item(mObjects, object);
    return mObjectCount++;
}

void KXKeyedArchiver::SetTop(std::string_view key, void* value)
{
    plist_dict_set_item(mTop, std::string(key).c_str(), value);
}

void KXKeyedArchiver::EncodeInt32(std::string_view key, int32_t value)
{
    RequirePlistText(key);
    // libplist keeps integers as 64-bit patterns; a negative one is written as the signed
    // eight-byte integer the format defines.
    SetTop(key, plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(value))));
}

void KXKeyedArchiver::EncodeBool(std::string_view key, bool value)
{
    RequirePlistText(key);
    SetTop(key, plist_new_bool(value));
}

void KXKeyedArchiver::EncodeFloat(std::string_view key, float value)
{
    RequirePlistText(key);
    SetTop(key, plist_new_real(value));
}

void KXKeyedArchiver::EncodeDouble(std::string_view key, double value)
{
    RequirePlistText(key);
    SetTop(key, plist_new_real(value));
}

void KXKeyedArchiver::EncodeString(std::string_view key, std::string_view text)
{
    RequirePlistText(key);
    RequirePlistText(text);
    SetTop(key, plist_new_uid(AppendObject(plist_new_string(std::string(text).c_str()))));
}

void KXKeyedArchiver::EncodeData(std::string_view key, std::span<const uint8_t> bytes)
{
    RequirePlistText(key);
    void* data = plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    SetTop(key, plist_new_uid(AppendObject(data)));
}

void KXKeyedArchiver::EncodeDictionary(std::string_view key, const KXPlistValue::Dictionary& dictionary)
{
    RequirePlistText(key);
    KXPlistValue value(dictionary);
    RequireWritable(value, 1);
    SetTop(key, plist_new_uid(AppendValue(value)));
}

uint64_t KXKeyedArchiver::ClassRecord(const char* name, uint64_t& cached)
{
    if (cached == 0) {
        void* record = plist_new_dict();
        plist_dict_set_item(record, "$classname", plist_new_string(name));
        void* classes = plist_new_array();
        plist_array_append_item(classes, plist_new_string(name));
        plist_array_append_item(classes, plist_new_string("NSObject"));
        plist_dict_set_item(record, "$classes", classes);
        cached = AppendObject(record);
    }
    return cached;
}

uint64_t KXKeyedArchiver::AppendValue(const KXPlistValue& value)
{
    if (const std::string* text = value.string())
        return AppendObject(plist_new_string(text->c_str()));
    if (const int64_t* number = value.integer())
        return AppendObject(plist_new_uint(static_cast<uint64_t>(*number)));
    if (const double* number = value.real())
        return AppendObject(plist_new_real(*number));
    if (const bool* flag = value.boolean())
        return AppendObject(plist_new_bool(*flag));
    if (const KXPlistValue::Data* bytes = value.data())
        return AppendObject(plist_new_data(reinterpret_cast<const char*>(bytes->data()), bytes->size()));

    void* object = plist_new_dict();
    void* values = plist_new_array();
    if (const KXPlistValue::Array* array = value.array()) {
        for (const KXPlistValue& item : *array)
            plist_array_append_item(values, plist_new_uid(AppendValue(item)));
        plist_dict_set_item(object, "NS.objects", values);
        plist_dict_set_item(object, "$class", plist_new_uid(ClassRecord("NSArray", mArrayClass)));
    } else {
        void* keys = plist_new_array();
        for (const auto& [key, item] : *value.dictionary()) {
            plist_array_append_item(keys, plist_new_uid(AppendObject(plist_new_string(key.c_str()))));
            plist_array_append_item(values, plist_new_uid(AppendValue(item)));
        }
        plist_dict_set_item(object, "NS.keys", keys);
        plist_dict_set_item(object, "NS.objects", values);
        plist_dict_set_item(object, "$class", plist_new_uid(ClassRecord("NSDictionary", mDictionaryClass)));
    }
    return AppendObject(object);
}

std::vector<uint8_t> KXKeyedArchiver::Finish() const
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(mRoot, &bytes, &length);
    if (!bytes)
        throw KXException(kArchiverContext, 2, "libplist could not write the archive");
    std::vector<uint8_t> archive(bytes, bytes + length);
    plist_to_bin_free(bytes);
    return archive;
}
