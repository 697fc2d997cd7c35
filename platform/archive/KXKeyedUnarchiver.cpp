#include "platform/archive/KXKeyedUnarchiver.h"

#include <plist/plist.h>

#include <cfloat>
#include <cmath>
#include <limits>

#include "core/KXException.h"
#include "platform/archive/BinaryPlistCheck.h"

namespace {

constexpr const char* kUnarchiverContext = "KXKeyedUnarchiver";

[[noreturn]] void Refuse(int32_t code, const char* why) { throw KXException(kUnarchiverContext, code, why); }

double RealValue(void* node)
{
    if (plist_get_node_type(node) == PLIST_REAL) {
        double value = 0;
        plist_get_real_val(node, &value);
        return value;
    }
    if (plist_get_node_type(node) == PLIST_UINT) {
        uint64_t raw = 0;
        plist_get_uint_val(node, &raw);
        return double(int64_t(raw));
    }
    Refuse(3, "not a number");
}

} // namespace

struct KXKeyedUnarchiver::Walk {
    std::vector<bool> open; // collections being decoded on the current path
    uint64_t spent = 0;
};

void KXKeyedUnarchiver::PlistFree::operator()(void* plist) const { plist_free(plist); }

KXKeyedUnarchiver::KXKeyedUnarchiver(std::span<const uint8_t> archive)
{
    if (archive.size() > std::numeric_limits<uint32_t>::max())
        Refuse(1, "larger than a property list can be");
    if (auto problem = BinaryPlistProblem(archive))
        throw KXException(kUnarchiverContext, 1, *problem);
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(archive.data()), uint32_t(archive.size()), &root);
    if (!root)
        Refuse(1, "libplist could not read it");
    mRoot.reset(root);

    void* archiver = plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, "$archiver") : nullptr;
    if (!archiver || plist_get_node_type(archiver) != PLIST_STRING ||
        plist_string_val_compare(archiver, "NSKeyedArchiver") != 0)
        Refuse(2, "no \"$archiver\" NSKeyedArchiver");
    mTop = plist_dict_get_item(root, "$top");
    mObjects = plist_dict_get_item(root, "$objects");
    if (!mTop || plist_get_node_type(mTop) != PLIST_DICT || !mObjects || plist_get_node_type(mObjects) != PLIST_ARRAY)
        Refuse(2, "no \"$top\" dictionary or \"$objects\" array");
    mObjectCount = plist_array_get_size(mObjects);
    void* null = mObjectCount > 0 ? plist_array_get_item(mObjects, 0) : nullptr;
    if (!null || plist_get_node_type(null) != PLIST_STRING || plist_string_val_compare(null, "$null") != 0)
        Refuse(2, "\"$objects\" does not begin with \"$null\"");
    // What one decoding may produce; the same bound the property list itself is held to.
    mBudget = kPlistExpansion * archive.size();
}

void* KXKeyedUnarchiver::Lookup(std::string_view key) const
{
    return plist_dict_get_item(mTop, std::string(key).c_str());
}

void* KXKeyedUnarchiver::Object(uint64_t index) const { return plist_array_get_item(mObjects, uint32_t(index)); }

uint64_t KXKeyedUnarchiver::Index(void* uid) const
{
    uint64_t index = 0;
    plist_get_uid_val(uid, &index);
    if (index >= mObjectCount)
        Refuse(4, "UID past the end of \"$objects\"");
    return index;
}

// Follows a UID to its object; "$null" (UID 0) and an absent key give nothing.
void* KXKeyedUnarchiver::ResolvedValue(std::string_view key) const
{
    void* value = Lookup(key);
    if (!value || plist_get_node_type(value) != PLIST_UID)
        return value;
    uint64_t index = Index(value);
    return index == 0 ? nullptr : Object(index);
}

bool KXKeyedUnarchiver::ContainsKey(std::string_view key) const { return Lookup(key) != nullptr; }

int32_t KXKeyedUnarchiver::DecodeInt32(std::string_view key) const
{
    void* value = ResolvedValue(key);
    if (!value)
        return 0;
    if (plist_get_node_type(value) != PLIST_UINT)
        Refuse(3, "not an integer");
    uint64_t raw = 0;
    plist_get_uint_val(value, &raw);
    const int64_t number = int64_t(raw);
    if (number < std::numeric_limits<int32_t>::min() || number > std::numeric_limits<int32_t>::max())
        Refuse(3, "integer past 32 bits");
    return int32_t(number);
}

bool KXKeyedUnarchiver::DecodeBool(std::string_view key) const
{
    void* value = ResolvedValue(key);
    if (!value)
        return false;
    if (plist_get_node_type(value) != PLIST_BOOLEAN)
        Refuse(3, "not a boolean");
    uint8_t flag = 0;
    plist_get_bool_val(value, &flag);
    return flag != 0;
}

float KXKeyedUnarchiver::DecodeFloat(std::string_view key) const
{
    const double value = DecodeDouble(key);
    // Past float's range the conversion is undefined in C++; IEEE rounds it to infinity.
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        return value > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return float(value);
}

double KXKeyedUnarchiver::DecodeDouble(std::string_view key) const
{
    void* value = ResolvedValue(key);
    return value ? RealValue(value) : 0.0;
}

std::optional<std::string> KXKeyedUnarchiver::DecodeString(std::string_view key) const
{
    void* value = ResolvedValue(key);
    if (!value)
        return std::nullopt;
    if (plist_get_node_type(value) != PLIST_STRING)
        Refuse(3, "not text");
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(value, &length);
    return std::string(text, length);
}

std::optional<std::vector<uint8_t>> KXKeyedUnarchiver::DecodeData(std::string_view key) const
{
    void* value = ResolvedValue(key);
    if (!value)
        return std::nullopt;
    if (plist_get_node_type(value) != PLIST_DATA)
        Refuse(3, "not data");
    uint64_t length = 0;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(value, &length));
    return std::vector<uint8_t>(bytes, bytes + length);
}

std::optional<KXPlistValue::Dictionary> KXKeyedUnarchiver::DecodeDictionary(std::string_view key) const
{
    void* reference = Lookup(key);
    if (!reference)
        return std::nullopt;
    if (plist_get_node_type(reference) != PLIST_UID)
        Refuse(3, "not an object");
    if (Index(reference) == 0)
        return std::nullopt;
    Walk walk;
    walk.open.assign(mObjectCount, false);
    KXPlistValue value = DecodeObject(reference, 1, walk);
    if (!value.dictionary())
        Refuse(3, "not a dictionary");
    return *value.dictionary();
}

void KXKeyedUnarchiver::Spend(Walk& walk, uint64_t amount) const
{
    walk.spent += amount;
    if (walk.spent > mBudget)
        Refuse(4, "more content than the archive holds");
}

KXPlistValue KXKeyedUnarchiver::DecodeObject(void* reference, int depth, Walk& walk) const
{
    if (plist_get_node_type(reference) != PLIST_UID)
        Refuse(4, "a collection entry is not a UID");
    const uint64_t index = Index(reference);
    if (index == 0)
        Refuse(4, "\"$null\" inside a collection");
    void* object = Object(index);
    uint64_t length = 0;
    switch (plist_get_node_type(object)) {
    case PLIST_STRING: {
        const char* text = plist_get_string_ptr(object, &length);
        Spend(walk, 1 + length);
        return std::string(text, length);
    }
    case PLIST_DATA: {
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(plist_get_data_ptr(object, &length));
        Spend(walk, 1 + length);
        return KXPlistValue::Data(bytes, bytes + length);
    }
    case PLIST_UINT: {
        Spend(walk, 1);
        uint64_t raw = 0;
        plist_get_uint_val(object, &raw);
        return int64_t(raw);
    }
    case PLIST_REAL:
        Spend(walk, 1);
        return RealValue(object);
    case PLIST_BOOLEAN: {
        Spend(walk, 1);
        uint8_t flag = 0;
        plist_get_bool_val(object, &flag);
        return flag != 0;
    }
    case PLIST_DICT:
        return DecodeCollection(index, object, depth, walk);
    default:
        Refuse(4, "an object of an unsupported kind");
    }
}

KXPlistValue KXKeyedUnarchiver::DecodeCollection(uint64_t index, void* object, int depth, Walk& walk) const
{
    if (depth > kMaximumArchiveNesting)
        Refuse(4, "nested too deeply");
    if (walk.open[index])
        Refuse(4, "a collection contains itself");
    Spend(walk, 1);

    void* classReference = plist_dict_get_item(object, "$class");
    if (!classReference || plist_get_node_type(classReference) != PLIST_UID)
        Refuse(4, "an object without \"$class\"");
    void* record = Object(Index(classReference));
    void* nameNode = plist_get_node_type(record) == PLIST_DICT ? plist_dict_get_item(record, "$classname") : nullptr;
    if (!nameNode || plist_get_node_type(nameNode) != PLIST_STRING)
        Refuse(4, "a class record without \"$classname\"");
    uint64_t length = 0;
    const char* namePointer = plist_get_string_ptr(nameNode, &length);
    const std::string name(namePointer, length);

    // The mutable classes are archived in the same layout as their immutable bases.
    const bool isDictionary = name == "NSDictionary" || name == "NSMutableDictionary";
    if (!isDictionary && name != "NSArray" && name != "NSMutableArray")
        Refuse(4, "an object of an unknown class");
    void* values = plist_dict_get_item(object, "NS.objects");
    void* keys = isDictionary ? plist_dict_get_item(object, "NS.keys") : nullptr;
    if (!values || plist_get_node_type(values) != PLIST_ARRAY ||
        (isDictionary && (!keys || plist_get_node_type(keys) != PLIST_ARRAY ||
                          plist_array_get_size(keys) != plist_array_get_size(values))))
        Refuse(4, "a collection without matching \"NS.keys\" and \"NS.objects\"");

    walk.open[index] = true;
    const uint32_t count = plist_array_get_size(values);
    KXPlistValue result;
    if (isDictionary) {
        KXPlistValue::Dictionary dictionary;
        for (uint32_t i = 0; i < count; ++i) {
            KXPlistValue key = DecodeObject(plist_array_get_item(keys, i), depth + 1, walk);
            if (!key.string())
                Refuse(4, "a dictionary key that is not text");
            dictionary.insert_or_assign(*key.string(), DecodeObject(plist_array_get_item(values, i), depth + 1, walk));
        }
        result = std::move(dictionary);
    } else {
        KXPlistValue::Array array;
        for (uint32_t i = 0; i < count; ++i)
            array.push_back(DecodeObject(plist_array_get_item(values, i), depth + 1, walk));
        result = std::move(array);
    }
    walk.open[index] = false;
    return result;
}
