#include "platform/UserDefaults.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/AppFolders.h"
#include "platform/NotificationCenter.h"
#include "platform/PlatformFiles.h"
#include "platform/PropertyList.h"

UserDefaults& UserDefaults::Standard()
{
    static UserDefaults defaults(AppFolders::UserDefaultsPath());
    return defaults;
}

UserDefaults::UserDefaults(std::string path) : mPath(std::move(path))
{
    QFile file(QString::fromStdString(mPath));
    if (!file.exists())
        return;
    std::optional<QVariant> values = PropertyList::Read(mPath);
    if (values && values->typeId() == QMetaType::QVariantMap) {
        mValues = values->toMap();
        return;
    }
    const std::string aside = mPath + ".unreadable";
    QFile::remove(QString::fromStdString(aside));
    file.close();
    file.rename(QString::fromStdString(aside));
    qWarning("Quenby: the user defaults %s cannot be read; they were moved to %s and start empty", mPath.c_str(),
             aside.c_str());
}

QVariant UserDefaults::objectForKey(const std::string& key) const
{
    std::lock_guard lock(mMutex);
    return mValues.value(QString::fromStdString(key));
}

bool UserDefaults::boolForKey(const std::string& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble() != 0;
    default:
        return false;
    }
}

int64_t UserDefaults::integerForKey(const std::string& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::Double:
        return int64_t(value.toDouble());
    default:
        return 0;
    }
}

double UserDefaults::doubleForKey(const std::string& key) const
{
    const QVariant value = objectForKey(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble();
    default:
        return 0;
    }
}

std::string UserDefaults::stringForKey(const std::string& key) const
{
    const QVariant value = objectForKey(key);
    return value.typeId() == QMetaType::QString ? value.toString().toStdString() : std::string();
}

void UserDefaults::setObject(const std::string& key, const QVariant& value)
{
    // Stored as it will read back from the file, so a read before and after a reload
    // gives the same kind.
    std::optional<QVariant> stored = PropertyList::Normalized(value);
    if (!stored) {
        qWarning("Quenby: the user default %s cannot hold a value of kind %s", key.c_str(), value.typeName());
        return;
    }
    {
        std::lock_guard lock(mMutex);
        mValues.insert(QString::fromStdString(key), *stored);
    }
    Changed(key);
}

void UserDefaults::removeObjectForKey(const std::string& key)
{
    {
        std::lock_guard lock(mMutex);
        if (mValues.remove(QString::fromStdString(key)) == 0)
            return;
    }
    Changed(key);
}

void UserDefaults::Changed(const std::string& key)
{
    Write();
    NotificationCenter::Default().Post(kUserDefaultsDidChangeNotification, this,
                                       {{"Key", QString::fromStdString(key)}});
}

bool UserDefaults::synchronize()
{
    {
        std::lock_guard lock(mMutex);
        if (!mWritePending)
            return true;
    }
    return Write();
}

bool UserDefaults::Write()
{
    QVariantMap values;
    {
        std::lock_guard lock(mMutex);
        values = mValues;
        mWritePending = true;
    }
    const std::optional<QByteArray> xml = PropertyList::XML(QVariant(values));
    const QString path = QString::fromStdString(mPath);
    QDir().mkpath(QFileInfo(path).absolutePath());
    const int error = xml ? PlatformFiles::SaveFile(mPath, reinterpret_cast<const uint8_t*>(xml->constData()),
                                                    size_t(xml->size()))
                          : EINVAL;
    if (error != 0) {
        qWarning("Quenby: the user defaults cannot be written to %s (%s); the change is kept until they can",
                 mPath.c_str(), std::strerror(error));
        return false;
    }
    std::lock_guard lock(mMutex);
    mWritePending = false;
    return true;
}
