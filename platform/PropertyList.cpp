#include "platform/PropertyList.h"

#include "platform/PlatformFiles.h"
#include "platform/archive/BinaryPlistCheck.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>
#include <span>

namespace {

// Deeper nesting than this is no property list of ours; it also ends a reference cycle in a
// binary property list.
constexpr int kMaxDepth = 64;
// Settings, language tables and folder mappings are small: a larger file is none of ours,
// and is not read.
constexpr size_t kMaxFileBytes = 16 * 1024 * 1024;

struct PlistDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistHolder = std::unique_ptr<void, PlistDeleter>;

// The property-list node of a value; null for a kind a property list cannot hold.
plist_t ToPlist(const QVariant& value, int depth)
{
    if (depth > kMaxDepth)
        return nullptr;
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // libplist keeps integers as 64 bits and writes them back signed.
        return plist_new_uint(uint64_t(value.toLongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString:
        return plist_new_string(value.toString().toStdString().c_str());
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return plist_new_data(bytes.constData(), uint64_t(bytes.size()));
    }
    case QMetaType::QVariantList: {
        PlistHolder array(plist_new_array());
        for (const QVariant& item : value.toList()) {
            plist_t node = ToPlist(item, depth + 1);
            if (!node)
                return nullptr;
            plist_array_append_item(array.get(), node);
        }
        return array.release();
    }
    case QMetaType::QVariantMap: {
        PlistHolder dictionary(plist_new_dict());
        const QVariantMap map = value.toMap();
        for (auto item = map.begin(); item != map.end(); ++item) {
            plist_t node = ToPlist(item.value(), depth + 1);
            if (!node)
                return nullptr;
            plist_dict_set_item(dictionary.get(), item.key().toStdString().c_str(), node);
        }
        return dictionary.release();
    }
    default:
        return nullptr;
    }
}

// The value of a node; nullopt for kinds we do not keep (dates, UIDs) and past kMaxDepth.
std::optional<QVariant> FromPlist(plist_t node, int depth)
{
    if (!node || depth > kMaxDepth)
        return std::nullopt;
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t flag = 0;
        plist_get_bool_val(node, &flag);
        return QVariant(flag != 0);
    }
    case PLIST_UINT: {
        uint64_t number = 0;
        plist_get_uint_val(node, &number);
        return QVariant(qint64(number));
    }
    case PLIST_REAL: {
        double number = 0;
        plist_get_real_val(node, &number);
        return QVariant(number);
    }
    case PLIST_STRING: {
        uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return QVariant(QString::fromUtf8(text, qsizetype(length)));
    }
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(bytes, qsizetype(length)));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t size = plist_array_get_size(node);
        for (uint32_t i = 0; i < size; ++i)
            if (std::optional<QVariant> item = FromPlist(plist_array_get_item(node, i), depth + 1))
                list.append(*item);
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            if (!key)
                break;
            if (std::optional<QVariant> value = FromPlist(item, depth + 1))
                map.insert(QString::fromUtf8(key), *value);
            free(key);
        }
        free(iterator);
        return QVariant(map);
    }
    default:
        return std::nullopt;
    }
}

} // namespace

std::optional<QVariant> PropertyList::Parse(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return std::nullopt;
    // libplist's binary reader recurses once per nesting level and takes time quadratic in
    // it: a damaged or hostile binary file is checked before it sees it.
    const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
    if (bytes.startsWith("bplist") && BinaryPlistProblem(raw))
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    PlistHolder holder(root);
    return FromPlist(root, 0);
}

std::optional<QVariant> PropertyList::Read(const std::string& path)
{
    bool longer = false;
    const std::optional<std::vector<uint8_t>> bytes = PlatformFiles::ReadFile(path, kMaxFileBytes, longer);
    if (!bytes || longer)
        return std::nullopt;
    return Parse(QByteArray(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size())));
}

std::optional<QByteArray> PropertyList::XML(const QVariant& value)
{
    PlistHolder root(ToPlist(value, 0));
    if (!root)
        return std::nullopt;
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.get(), &xml, &length);
    if (!xml)
        return std::nullopt;
    QByteArray bytes(xml, qsizetype(length));
    plist_to_xml_free(xml);
    return bytes;
}

std::optional<QVariant> PropertyList::Normalized(const QVariant& value)
{
    PlistHolder node(ToPlist(value, 0));
    return FromPlist(node.get(), 0);
}
