#include "app/services/KXGCUserDefaultsAdapter.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include "platform/UserDefaults.h"
#include "tests/support/Fixtures.h"

TEST(KXGCUserDefaultsAdapter, EveryPropertyListKindSurvivesAReload)
{
    const std::string path = (quenby::test::TestTempDir() / "joyvane.plist").string();
    const KXGCPropertyList::Dictionary device{
        {"Name", "Pad"},
        {"Reversed", KXGCPropertyList::Array{true, false}},
        {"Deadzone", 0.125},
        {"Nested", KXGCPropertyList::Dictionary{{"Cookie", int64_t(-7)}}},
    };
    const std::pair<const char*, KXGCPropertyList> cases[] = {
        {"String", "Button 1"},
        {"Integer", int64_t(1) << 40},
        {"NegativeInteger", -3},
        {"Real", 2.0},
        {"True", true},
        {"False", false},
        {"Array", KXGCPropertyList::Array{1, "two", 3.5, false}},
        {"EmptyArray", KXGCPropertyList::Array{}},
        {"Dictionary", device},
    };
    {
        UserDefaults defaults(path);
        KXGCUserDefaultsAdapter adapter(defaults);
        for (const auto& [key, value] : cases)
            adapter.setObject(key, value);
        EXPECT_TRUE(adapter.synchronize());
    }
    UserDefaults reloaded(path);
    KXGCUserDefaultsAdapter adapter(reloaded);
    for (const auto& [key, value] : cases) {
        const std::optional<KXGCPropertyList> read = adapter.objectForKey(key);
        ASSERT_TRUE(read) << key;
        EXPECT_TRUE(*read == value) << key;
    }
    EXPECT_TRUE(adapter.objectForKey("Integer")->integer()) << "an integer stays an integer";
    EXPECT_TRUE(adapter.objectForKey("Real")->real()) << "a whole real stays a real";

    adapter.removeObjectForKey("String");
    EXPECT_FALSE(adapter.objectForKey("String"));
    EXPECT_FALSE(adapter.objectForKey("NeverStored"));
}

TEST(KXGCUserDefaultsAdapter, AValueJoyvaneCannotHoldReadsAsAbsent)
{
    UserDefaults defaults((quenby::test::TestTempDir() / "data.plist").string());
    defaults.setObject("Bytes", QByteArray("\x01\x02", 2));
    defaults.setObject("ListWithBytes", QVariantList{1, QByteArray("x")});
    KXGCUserDefaultsAdapter adapter(defaults);
    EXPECT_FALSE(adapter.objectForKey("Bytes"));
    EXPECT_FALSE(adapter.objectForKey("ListWithBytes"));
}
