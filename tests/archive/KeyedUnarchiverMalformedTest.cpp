#include "platform/archive/KXKeyedArchiver.h"
#include "platform/archive/KXKeyedUnarchiver.h"

#include <plist/plist.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/KXException.h"
#include "tests/support/TestFiles.h"

using quenby::test::CodeOf;
using Bytes = std::vector<uint8_t>;

namespace {

// A binary property list assembled object by object, for faults no writer makes. The
// objects' bytes hold references of `referenceSize` bytes; offsets take four.
Bytes RawPlist(const std::vector<Bytes>& objects, uint64_t top = 0, uint8_t referenceSize = 1)
{
    Bytes out = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
    std::vector<uint64_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(out.size());
        out.insert(out.end(), object.begin(), object.end());
    }
    const uint64_t table = out.size();
    for (uint64_t offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(uint8_t(offset >> shift));
    out.insert(out.end(), 6, 0);
    out.push_back(4);
    out.push_back(referenceSize);
    for (uint64_t field : {uint64_t(objects.size()), top, table})
        for (int shift = 56; shift >= 0; shift -= 8)
            out.push_back(uint8_t(field >> shift));
    return out;
}

Bytes Joined(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

Bytes Plist(plist_t root)
{
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    Bytes out(bytes, bytes + length);
    plist_to_bin_free(bytes);
    plist_free(root);
    return out;
}

// A keyed archive's skeleton built with libplist, for the faults our writer never makes.
class Handmade {
public:
    Handmade() : mRoot(plist_new_dict()), mTop(plist_new_dict()), mObjects(plist_new_array())
    {
        plist_dict_set_item(mRoot, "$archiver", plist_new_string("NSKeyedArchiver"));
        plist_dict_set_item(mRoot, "$top", mTop);
        plist_dict_set_item(mRoot, "$objects", mObjects);
        Add(plist_new_string("$null"));
    }

    uint64_t Add(plist_t object)
    {
        plist_array_append_item(mObjects, object);
        return plist_array_get_size(mObjects) - 1;
    }
    // A collection whose members are the given objects' UIDs (keys too for a dictionary).
    uint64_t Collection(const char* className, const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values)
    {
        plist_t record = plist_new_dict();
        plist_dict_set_item(record, "$classname", plist_new_string(className));
        plist_t object = plist_new_dict();
        plist_dict_set_item(object, "$class", plist_new_uid(Add(record)));
        if (std::string(className).find("Dictionary") != std::string::npos)
            plist_dict_set_item(object, "NS.keys", Uids(keys));
        plist_dict_set_item(object, "NS.objects", Uids(values));
        return Add(object);
    }
    void Top(const char* key, plist_t value) { plist_dict_set_item(mTop, key, value); }
    plist_t Root() const { return mRoot; }
    Bytes Finish() { return Plist(mRoot); }

    static plist_t Uids(const std::vector<uint64_t>& indexes)
    {
        plist_t array = plist_new_array();
        for (uint64_t index : indexes)
            plist_array_append_item(array, plist_new_uid(index));
        return array;
    }

private:
    plist_t mRoot;
    plist_t mTop;
    plist_t mObjects;
};

int CodeOfReading(const Bytes& bytes, const std::function<void(const KXKeyedUnarchiver&)>& read = {})
{
    return CodeOf([&] {
        KXKeyedUnarchiver archive(bytes);
        if (read)
            read(archive);
    });
}

Bytes SmallArchive()
{
    KXKeyedArchiver archiver;
    archiver.EncodeInt32("QNBConfVersionNo", 9);
    archiver.EncodeFloat("QNBConfSpeakerVolume", 0.5f);
    archiver.EncodeString("QNBConfROMPath", "/roms/apple2e.rom");
    archiver.EncodeData("QNBConfCardOptions[0]", Bytes{0, 0, 0, 1});
    archiver.EncodeDictionary("QNBConfOptions", {{"DirPath", "~/Desktop"}, {"List", KXPlistValue::Array{1, 2.5}}});
    return archiver.Finish();
}

void ReadEverything(const KXKeyedUnarchiver& archive)
{
    for (const char* key : {"QNBConfVersionNo", "QNBConfSpeakerVolume", "QNBConfROMPath", "QNBConfCardOptions[0]",
                            "QNBConfOptions"}) {
        for (const auto& decode : std::vector<std::function<void()>>{
                 [&] { archive.DecodeInt32(key); }, [&] { archive.DecodeBool(key); },
                 [&] { archive.DecodeDouble(key); }, [&] { archive.DecodeString(key); },
                 [&] { archive.DecodeData(key); }, [&] { archive.DecodeDictionary(key); }}) {
            try {
                decode();
            } catch (const KXException&) {
            }
        }
    }
}

TEST(KeyedUnarchiverMalformed, BytesThatAreNoBinaryPropertyListAreRefused)
{
    const std::string xml = "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict/></plist>";
    const Bytes cases[] = {
        {},
        {'b', 'p', 'l', 'i', 's', 't', '0', '0'},
        Bytes(xml.begin(), xml.end()),
        Bytes(64, 0),
    };
    for (const Bytes& bytes : cases)
        EXPECT_EQ(CodeOfReading(bytes), 1) << bytes.size() << " bytes";
}

TEST(KeyedUnarchiverMalformed, EveryTruncationIsRefused)
{
    const Bytes archive = SmallArchive();
    for (size_t length = 0; length < archive.size(); ++length)
        EXPECT_EQ(CodeOfReading(Bytes(archive.begin(), archive.begin() + long(length))), 1) << length;
}

// Every byte replaced in turn: whatever reads must decode without a fault (the sanitizers
// watch), and whatever fails must fail as a KXException.
TEST(KeyedUnarchiverMalformed, EveryCorruptedByteReadsOrFailsCleanly)
{
    const Bytes archive = SmallArchive();
    for (size_t at = 0; at < archive.size(); ++at) {
        for (uint8_t replacement : {uint8_t(0x00), uint8_t(0xFF), uint8_t(archive[at] ^ 0x01), uint8_t(0x0F)}) {
            Bytes corrupted = archive;
            corrupted[at] = replacement;
            try {
                KXKeyedUnarchiver read(corrupted);
                ReadEverything(read);
            } catch (const KXException&) {
            }
        }
    }
}

// What libplist must never see: it recurses per level and copies shared objects.
TEST(KeyedUnarchiverMalformed, PropertyListsThatWouldOverwhelmTheParserAreRefused)
{
    const Bytes yes = {0x09};
    auto array = [](std::vector<uint8_t> references) {
        Bytes object = {uint8_t(0xA0 | references.size())};
        object.insert(object.end(), references.begin(), references.end());
        return object;
    };
    std::vector<Bytes> deep;
    for (uint32_t next = 1; next <= 100000; ++next)
        deep.push_back({0xA1, uint8_t(next >> 24), uint8_t(next >> 16), uint8_t(next >> 8), uint8_t(next)});
    deep.push_back(yes);
    // Forty levels of four references each to the next: 4^40 copies.
    std::vector<Bytes> fanOut;
    for (uint8_t i = 0; i < 40; ++i)
        fanOut.push_back(array({uint8_t(i + 1), uint8_t(i + 1), uint8_t(i + 1), uint8_t(i + 1)}));
    fanOut.push_back(yes);

    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"an array nested 100000 deep", RawPlist(deep, 0, 4)},
        {"a tree of 4^40 nodes in 41 objects", RawPlist(fanOut)},
        {"an array that contains itself", RawPlist({array({0})})},
        {"a reference past the last object", RawPlist({array({1})})},
        {"an object offset inside the trailer", [&] {
             Bytes b = RawPlist({yes});
             b[b.size() - 33] = 0xF0;
             return b;
         }()},
        {"a top object past the last", RawPlist({yes}, 1)},
        {"a count past the table", RawPlist({{0x5F, 0x10, 0xFF, 'a'}})},
        {"a dictionary key that is a number", RawPlist({{0xD1, 1, 2}, {0x10, 0x05}, yes})},
        {"a sixteen-byte integer", RawPlist({Joined({0x14}, Bytes(16, 0xFF))})},
        {"ASCII text with a byte above 127", RawPlist({{0x51, 0xE9}})},
        {"ASCII text with a NUL", RawPlist({{0x52, 'a', 0}})},
        {"UTF-16 text with a lone surrogate", RawPlist({{0x61, 0xD8, 0x3D}})},
        {"a set", RawPlist({{0xC1, 1}, yes})},
        {"a date", RawPlist({Joined({0x33}, Bytes(8, 0))})},
        {"a null", RawPlist({{0x00}})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOfReading(c.bytes), 1) << c.what;
}

TEST(KeyedUnarchiverMalformed, PropertyListsThatAreNoKeyedArchiveAreRefused)
{
    auto without = [](const char* key) {
        Handmade archive;
        plist_dict_remove_item(archive.Root(), key);
        return archive.Finish();
    };
    auto replacing = [](const char* key, plist_t value) {
        Handmade archive;
        plist_dict_set_item(archive.Root(), key, value);
        return archive.Finish();
    };
    plist_t objectsWithoutNull = plist_new_array();
    plist_array_append_item(objectsWithoutNull, plist_new_string("first"));
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a plain array", Plist(plist_new_array())},
        {"no $archiver", without("$archiver")},
        {"another archiver", replacing("$archiver", plist_new_string("NSArchiver"))},
        {"no $top", without("$top")},
        {"$top an array", replacing("$top", plist_new_array())},
        {"no $objects", without("$objects")},
        {"$objects without $null", replacing("$objects", objectsWithoutNull)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOfReading(c.bytes), 2) << c.what;
}

TEST(KeyedUnarchiverMalformed, MalformedObjectsAreRefusedWhenRead)
{
    struct Case {
        const char* what;
        std::function<Bytes()> build;
        int code;
    };
    auto decodeD = [](const KXKeyedUnarchiver& a) { a.DecodeDictionary("d"); };
    const Case cases[] = {
        {"a UID past the last object",
         [] {
             Handmade a;
             a.Top("d", plist_new_uid(99));
             return a.Finish();
         },
         4},
        {"a dictionary that contains itself",
         [] {
             Handmade a;
             uint64_t key = a.Add(plist_new_string("self"));
             // The dictionary will be the object after its class record.
             uint64_t self = key + 2;
             EXPECT_EQ(a.Collection("NSDictionary", {key}, {self}), self);
             a.Top("d", plist_new_uid(self));
             return a.Finish();
         },
         4},
        {"an array inside a dictionary that holds the dictionary",
         [] {
             Handmade a;
             uint64_t key = a.Add(plist_new_string("loop"));
             uint64_t array = a.Collection("NSArray", {}, {key + 4});
             uint64_t dictionary = a.Collection("NSDictionary", {key}, {array});
             EXPECT_EQ(dictionary, key + 4);
             a.Top("d", plist_new_uid(dictionary));
             return a.Finish();
         },
         4},
        {"$null as a value",
         [] {
             Handmade a;
             uint64_t key = a.Add(plist_new_string("k"));
             a.Top("d", plist_new_uid(a.Collection("NSDictionary", {key}, {0})));
             return a.Finish();
         },
         4},
        {"more keys than objects",
         [] {
             Handmade a;
             uint64_t key = a.Add(plist_new_string("k"));
             a.Top("d", plist_new_uid(a.Collection("NSDictionary", {key, key}, {key})));
             return a.Finish();
         },
         4},
        {"a key that is not text",
         [] {
             Handmade a;
             uint64_t number = a.Add(plist_new_uint(1));
             a.Top("d", plist_new_uid(a.Collection("NSDictionary", {number}, {number})));
             return a.Finish();
         },
         4},
        {"a class this reader does not know",
         [] {
             Handmade a;
             uint64_t key = a.Add(plist_new_string("k"));
             a.Top("d", plist_new_uid(a.Collection("NSSet", {}, {key})));
             return a.Finish();
         },
         4},
        {"dictionaries nested past the limit",
         [] {
             Handmade a;
             uint64_t key = a.Add(plist_new_string("in"));
             uint64_t inner = a.Collection("NSDictionary", {}, {});
             for (int level = 1; level <= kMaximumArchiveNesting; ++level)
                 inner = a.Collection("NSDictionary", {key}, {inner});
             a.Top("d", plist_new_uid(inner));
             return a.Finish();
         },
         4},
        // One kilobyte referenced 2000 times: a few kilobytes that would decode to two megabytes.
        {"one object referenced far more often than the archive's size allows",
         [] {
             Handmade a;
             uint64_t data = a.Add(plist_new_data(std::string(1000, 'x').data(), 1000));
             a.Top("d", plist_new_uid(a.Collection("NSArray", {}, std::vector<uint64_t>(2000, data))));
             return a.Finish();
         },
         4},
        {"a dictionary that is an array", [] {
             Handmade a;
             a.Top("d", plist_new_uid(a.Collection("NSArray", {}, {})));
             return a.Finish();
         },
         3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeOfReading(c.build(), decodeD), c.code) << c.what;
}

TEST(KeyedUnarchiverMalformed, AnIntegerPast32BitsIsRefusedAsAnInt32)
{
    Handmade a;
    a.Top("big", plist_new_uint(uint64_t(1) << 31));
    a.Top("small", plist_new_uint(uint64_t(-(int64_t(1) << 31) - 1)));
    a.Top("fits", plist_new_uint(uint64_t(-(int64_t(1) << 31))));
    KXKeyedUnarchiver read(a.Finish());
    EXPECT_EQ(CodeOf([&] { read.DecodeInt32("big"); }), 3);
    EXPECT_EQ(CodeOf([&] { read.DecodeInt32("small"); }), 3);
    EXPECT_EQ(read.DecodeInt32("fits"), INT32_MIN);
}

// A dictionary shared by two others is no cycle: the platform's archiver writes an object
// once however often it is referenced.
TEST(KeyedUnarchiverMalformed, ASharedDictionaryIsNoCycle)
{
    Handmade a;
    uint64_t key = a.Add(plist_new_string("k"));
    uint64_t shared = a.Collection("NSDictionary", {key}, {key});
    uint64_t first = a.Add(plist_new_string("first"));
    uint64_t second = a.Add(plist_new_string("second"));
    a.Top("d", plist_new_uid(a.Collection("NSMutableDictionary", {first, second}, {shared, shared})));
    KXKeyedUnarchiver read(a.Finish());
    const KXPlistValue::Dictionary inner = {{"k", "k"}};
    EXPECT_EQ(read.DecodeDictionary("d"), (KXPlistValue::Dictionary{{"first", inner}, {"second", inner}}));
}

} // namespace
