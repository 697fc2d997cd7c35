#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>
#include <string>

// Property lists (XML or binary, read with libplist) as Qt values: dictionaries as
// QVariantMap (text keys, so they enumerate in key order), arrays as QVariantList,
// integers as qint64, reals as double, booleans as bool, texts as QString, data as
// QByteArray. Dates and UIDs are not kept: such entries are left out.
class PropertyList {
public:
    // The root value; nullopt when the bytes are no property list.
    static std::optional<QVariant> Parse(const QByteArray& bytes);
    // The root value of a file; nullopt when it is missing, unreadable, no regular file,
    // larger than any of ours (16 MB) or no property list.
    static std::optional<QVariant> Read(const std::string& path);
    // The value as XML; nullopt for a value of a kind a property list cannot hold.
    static std::optional<QByteArray> XML(const QVariant& value);
    // The value as it reads back from a property list (an int becomes a qint64); nullopt
    // for a kind a property list cannot hold.
    static std::optional<QVariant> Normalized(const QVariant& value);
};
