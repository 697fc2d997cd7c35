#include "app/services/KXGCUserDefaultsAdapter.h"

#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include "platform/UserDefaults.h"

namespace {

// False for a value of a kind Joyvane's property lists cannot hold, here or nested.
bool ToPropertyList(const QVariant& value, KXGCPropertyList& out)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        out = KXGCPropertyList(value.toString().toStdString());
        return true;
    case QMetaType::LongLong:
        out = KXGCPropertyList(int64_t(value.toLongLong()));
        return true;
    case QMetaType::Double:
        out = KXGCPropertyList(value.toDouble());
        return true;
    case QMetaType::Bool:
        out = KXGCPropertyList(value.toBool());
        return true;
    case QMetaType::QVariantList: {
        KXGCPropertyList::Array array;
        for (const QVariant& item : value.toList())
            if (!ToPropertyList(item, array.emplace_back()))
                return false;
        out = KXGCPropertyList(std::move(array));
        return true;
    }
    case QMetaType::QVariantMap: {
        KXGCPropertyList::Dictionary dictionary;
        const QVariantMap map = value.toMap();
        for (auto item = map.begin(); item != map.end(); ++item)
            if (!ToPropertyList(item.value(), dictionary[item.key().toStdString()]))
                return false;
        out = KXGCPropertyList(std::move(dictionary));
        return true;
    }
    default:
        return false;
    }
}

QVariant ToVariant(const KXGCPropertyList& value)
{
    if (const std::string* text = value.string())
        return QVariant(QString::fromStdString(*text));
    if (const int64_t* number = value.integer())
        return QVariant(qint64(*number));
    if (const double* number = value.real())
        return QVariant(*number);
    if (const bool* flag = value.boolean())
        return QVariant(*flag);
    if (const KXGCPropertyList::Array* array = value.array()) {
        QVariantList list;
        for (const KXGCPropertyList& item : *array)
            list.append(ToVariant(item));
        return QVariant(list);
    }
    QVariantMap map;
    for (const auto& [key, item] : *value.dictionary())
        map.insert(QString::fromStdString(key), ToVariant(item));
    return QVariant(map);
}

} // namespace

KXGCUserDefaultsAdapter::KXGCUserDefaultsAdapter(UserDefaults& defaults) : mDefaults(defaults) {}

std::optional<KXGCPropertyList> KXGCUserDefaultsAdapter::objectForKey(const std::string& key) const
{
    const QVariant value = mDefaults.objectForKey(key);
    KXGCPropertyList converted;
    if (!value.isValid() || !ToPropertyList(value, converted))
        return std::nullopt;
    return converted;
}

void KXGCUserDefaultsAdapter::setObject(const std::string& key, const KXGCPropertyList& value)
{
    mDefaults.setObject(key, ToVariant(value));
}

void KXGCUserDefaultsAdapter::removeObjectForKey(const std::string& key) { mDefaults.removeObjectForKey(key); }

bool KXGCUserDefaultsAdapter::synchronize() { return mDefaults.synchronize(); }
