#pragma once

#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <mutex>
#include <string>

// Posted (NotificationCenter, sender: the store) after a value changed; userInfo "Key".
inline constexpr const char* kUserDefaultsDidChangeNotification = "UserDefaultsDidChangeNotification";

// The user's settings: a property list that keeps each value's kind (integers stay
// integers, flags booleans, plus reals, texts, data, arrays and dictionaries with text
// keys). Reads come from a cache under a lock and may be made on any thread (the
// processor thread reads the drive sound switch, the audio thread the printer's);
// writes and their notifications belong to the main thread. Every change is written to
// the file at once, by replacing it whole.
class UserDefaults {
public:
    // The application's store, AppFolders::UserDefaultsPath(), read on first use.
    static UserDefaults& Standard();

    // Reads the file. One that cannot be read as a property list is renamed with the
    // suffix ".unreadable" and the store starts empty, so nothing of it is lost.
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // Any thread. An absent key reads as an invalid QVariant, false, 0 or "".
    QVariant objectForKey(const std::string& key) const;
    bool boolForKey(const std::string& key) const;       // a flag or a number other than 0
    int64_t integerForKey(const std::string& key) const; // a number or a flag
    double doubleForKey(const std::string& key) const;   // a number
    std::string stringForKey(const std::string& key) const;

    // Main thread. A value of a kind a property list cannot hold is refused and logged.
    void setObject(const std::string& key, const QVariant& value);
    void setBool(const std::string& key, bool value) { setObject(key, QVariant(value)); }
    void setInteger(const std::string& key, int64_t value) { setObject(key, QVariant(qint64(value))); }
    void setDouble(const std::string& key, double value) { setObject(key, QVariant(value)); }
    void setString(const std::string& key, const std::string& value)
    {
        setObject(key, QVariant(QString::fromStdString(value)));
    }
    void removeObjectForKey(const std::string& key);

    // Writes the file again when the last write failed; false when it still fails.
    bool synchronize();

    const std::string& path() const { return mPath; }

private:
    bool Write();
    void Changed(const std::string& key);

    const std::string mPath;
    mutable std::mutex mMutex; // guards mValues and mWritePending
    QVariantMap mValues;
    bool mWritePending = false;
};
