#include "platform/UserDefaults.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

#include "platform/AppFolders.h"
#include "platform/NotificationCenter.h"
#include "tests/support/Fixtures.h"

namespace fs = std::filesystem;

namespace {

std::string StorePath(const std::string& name) { return (quenby::test::TestTempDir() / name).string(); }

} // namespace

TEST(UserDefaults, ValuesKeepTheirKindsAcrossAReload)
{
    struct Case {
        const char* key;
        QVariant value;
        QMetaType::Type kind;
    };
    const QVariantMap nested{{"Name", "Pad"}, {"Axes", QVariantList{qint64(-1), 2.5, false}}};
    const Case cases[] = {
        {"Flag", QVariant(true), QMetaType::Bool},
        {"FlagOff", QVariant(false), QMetaType::Bool},
        {"Zero", QVariant(0), QMetaType::LongLong},
        {"One", QVariant(1), QMetaType::LongLong},
        {"Negative", QVariant(qint64(-42)), QMetaType::LongLong},
        {"Wide", QVariant(std::numeric_limits<qint64>::min()), QMetaType::LongLong},
        {"WideUp", QVariant(std::numeric_limits<qint64>::max()), QMetaType::LongLong},
        {"Real", QVariant(0.1), QMetaType::Double},
        {"WholeReal", QVariant(2.0), QMetaType::Double},
        {"Text", QVariant(QString::fromUtf8("Größe “1”")), QMetaType::QString},
        {"Bytes", QVariant(QByteArray("\0\x01\xFF", 3)), QMetaType::QByteArray},
        {"List", QVariant(QVariantList{1, "two"}), QMetaType::QVariantList},
        {"Map", QVariant(nested), QMetaType::QVariantMap},
    };
    const std::string path = StorePath("kinds.plist");
    {
        UserDefaults defaults(path);
        for (const Case& c : cases) {
            defaults.setObject(c.key, c.value);
            EXPECT_EQ(defaults.objectForKey(c.key).typeId(), c.kind) << c.key << " before the reload";
        }
    }
    UserDefaults reloaded(path);
    for (const Case& c : cases) {
        const QVariant value = reloaded.objectForKey(c.key);
        EXPECT_EQ(value.typeId(), c.kind) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }
    const QVariantMap map = reloaded.objectForKey("Map").toMap();
    EXPECT_EQ(map.value("Axes").toList().at(0).typeId(), QMetaType::LongLong);
    EXPECT_EQ(map.value("Axes").toList().at(2).typeId(), QMetaType::Bool);
}

TEST(UserDefaults, TypedReadsAndRemoval)
{
    UserDefaults defaults(StorePath("typed.plist"));
    defaults.setInteger("Edge", 2);
    defaults.setBool("Sound", true);
    defaults.setString("Folder", "/home/u/Disks");
    defaults.setDouble("Rate", 0.5);

    EXPECT_TRUE(defaults.boolForKey("Sound"));
    EXPECT_TRUE(defaults.boolForKey("Edge"));
    EXPECT_FALSE(defaults.boolForKey("Folder"));
    EXPECT_FALSE(defaults.boolForKey("Absent"));
    EXPECT_EQ(defaults.integerForKey("Edge"), 2);
    EXPECT_EQ(defaults.integerForKey("Sound"), 1);
    EXPECT_EQ(defaults.integerForKey("Folder"), 0);
    EXPECT_EQ(defaults.doubleForKey("Rate"), 0.5);
    EXPECT_EQ(defaults.stringForKey("Folder"), "/home/u/Disks");
    EXPECT_EQ(defaults.stringForKey("Edge"), "");

    defaults.removeObjectForKey("Edge");
    EXPECT_FALSE(defaults.objectForKey("Edge").isValid());
    EXPECT_FALSE(UserDefaults(defaults.path()).objectForKey("Edge").isValid());
    EXPECT_TRUE(UserDefaults(defaults.path()).boolForKey("Sound"));
}

TEST(UserDefaults, AChangePostsItsKeyAndAnUnstorableValueIsRefused)
{
    UserDefaults defaults(StorePath("notify.plist"));
    std::vector<std::string> changed;
    const uint64_t token = NotificationCenter::Default().AddObserver(
        kUserDefaultsDidChangeNotification, &defaults,
        [&](const Notification& n) { changed.push_back(n.userInfo.value("Key").toString().toStdString()); });
    defaults.setBool("LidSound", false);
    defaults.setObject("When", QVariant(QDateTime::currentDateTime()));
    defaults.removeObjectForKey("LidSound");
    defaults.removeObjectForKey("NeverSet");
    NotificationCenter::Default().RemoveObserver(token);
    EXPECT_EQ(changed, (std::vector<std::string>{"LidSound", "LidSound"}));
    EXPECT_FALSE(defaults.objectForKey("When").isValid());
}

TEST(UserDefaults, AnUnreadableFileIsKeptAsideAndTheStoreStartsEmpty)
{
    const std::string path = StorePath("broken.plist");
    std::ofstream(path) << "<plist><dict><key>A</key><integer>1";
    UserDefaults defaults(path);
    EXPECT_FALSE(defaults.objectForKey("A").isValid());
    EXPECT_TRUE(fs::exists(path + ".unreadable"));
    defaults.setBool("B", true);
    EXPECT_TRUE(UserDefaults(path).boolForKey("B"));
}

// A binary property list of `depth` arrays, each holding the next: libplist's own reader
// recurses once per level and overflows the stack long before the end.
static std::string NestedBinaryPlist(unsigned depth)
{
    std::string bytes = "bplist00";
    std::vector<uint32_t> offsets;
    for (unsigned i = 0; i < depth; ++i) {
        offsets.push_back(uint32_t(bytes.size()));
        bytes += char(0xA1); // array of one element, 2-byte object reference
        bytes += char((i + 1) >> 8);
        bytes += char((i + 1) & 0xFF);
    }
    offsets.push_back(uint32_t(bytes.size()));
    bytes += char(0xD0); // the innermost: an empty dictionary
    const uint32_t table = uint32_t(bytes.size());
    for (uint32_t offset : offsets) {
        for (int shift = 24; shift >= 0; shift -= 8)
            bytes += char((offset >> shift) & 0xFF);
    }
    std::string trailer(6, '\0');
    trailer += char(4); // offset size
    trailer += char(2); // object reference size
    auto put64 = [&trailer](uint64_t value) {
        for (int shift = 56; shift >= 0; shift -= 8)
            trailer += char((value >> shift) & 0xFF);
    };
    put64(offsets.size());
    put64(0);
    put64(table);
    return bytes + trailer;
}

TEST(UserDefaults, ADeeplyNestedBinaryFileIsKeptAsideWithoutACrash)
{
    const std::string path = StorePath("nested.plist");
    std::ofstream(path, std::ios::binary) << NestedBinaryPlist(60000);
    // Handed to libplist, this file takes some twenty seconds before it fails.
    const auto start = std::chrono::steady_clock::now();
    UserDefaults defaults(path);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(fs::exists(path + ".unreadable"));
    EXPECT_FALSE(defaults.objectForKey("A").isValid());
}

TEST(UserDefaults, AFailedWriteKeepsTheValueAndSynchronizeRetries)
{
    const fs::path folder = quenby::test::TestTempDir() / "blocked";
    std::ofstream(folder.string()) << "a file where the folder should be";
    UserDefaults defaults((folder / "UserDefaults.plist").string());
    defaults.setInteger("StartupAction", 3);
    EXPECT_EQ(defaults.integerForKey("StartupAction"), 3);
    EXPECT_FALSE(defaults.synchronize());
    fs::remove(folder);
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(UserDefaults(defaults.path()).integerForKey("StartupAction"), 3);
}

TEST(UserDefaults, TheStandardStoreLivesInTheConfigurationFolder)
{
    EXPECT_EQ(UserDefaults::Standard().path(), AppFolders::UserDefaultsPath());
    UserDefaults::Standard().setBool("DiskDriveSound", true);
    EXPECT_TRUE(fs::exists(AppFolders::UserDefaultsPath()));
}

TEST(UserDefaultsThreads, AMainThreadWriteIsReadAtOnceOnAnotherThread)
{
    UserDefaults defaults(StorePath("threads.plist"));
    std::atomic<bool> written{false};
    std::atomic<bool> seen{false};
    std::thread reader([&] {
        while (!written.load())
            defaults.boolForKey("DiskDriveSound");
        seen = defaults.boolForKey("DiskDriveSound");
    });
    defaults.setBool("DiskDriveSound", true);
    written = true;
    reader.join();
    EXPECT_TRUE(seen.load());
}
