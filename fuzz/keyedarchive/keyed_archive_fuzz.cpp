// Reads a keyed archive from outside input, as opening a machine document does. Every
// failure must be a KXException, and what reads must write and read back alike.
#include "core/KXException.h"
#include "platform/archive/KXKeyedArchiver.h"
#include "platform/archive/KXKeyedUnarchiver.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

// The keys the seeds use: one per kind, "$null", and a document's.
constexpr const char* kKeys[] = {"i", "b", "f", "d", "s", "x", "o", "n", "QNBDocID", "QNBConfig", "QNBConfOptions"};

struct Copied {
    std::vector<uint8_t> archive;
    KXPlistValue::Dictionary values; // what was written, by key
};

// Each key is copied as the first kind that reads from it; every reader still runs. A copy
// may differ from its source (an integer past 32 bits reads as a real), but a copy of the
// copy must hold the same values. Writing what was read must never fail.
Copied Copy(const KXKeyedUnarchiver& archive)
{
    KXKeyedArchiver copy;
    Copied copied;
    for (const char* key : kKeys) {
        if (!archive.ContainsKey(key))
            continue;
        auto attempt = [&](auto read, auto write) {
            std::optional<decltype(read())> value;
            try {
                value = read();
            } catch (const KXException&) {
                return;
            }
            if (!copied.values.contains(key))
                write(*value);
        };
        attempt([&] { return archive.DecodeInt32(key); },
                [&](int32_t value) {
                    copy.EncodeInt32(key, value);
                    copied.values[key] = value;
                });
        attempt([&] { return archive.DecodeBool(key); },
                [&](bool value) {
                    copy.EncodeBool(key, value);
                    copied.values[key] = value;
                });
        attempt([&] { return archive.DecodeFloat(key); }, [](float) {});
        attempt([&] { return archive.DecodeDouble(key); },
                [&](double value) {
                    copy.EncodeDouble(key, value);
                    copied.values[key] = value;
                });
        attempt([&] { return archive.DecodeString(key); },
                [&](const std::optional<std::string>& text) {
                    if (text) {
                        copy.EncodeString(key, *text);
                        copied.values[key] = *text;
                    }
                });
        attempt([&] { return archive.DecodeData(key); },
                [&](const std::optional<std::vector<uint8_t>>& data) {
                    if (data) {
                        copy.EncodeData(key, *data);
                        copied.values[key] = *data;
                    }
                });
        attempt([&] { return archive.DecodeDictionary(key); },
                [&](const std::optional<KXPlistValue::Dictionary>& dictionary) {
                    if (dictionary) {
                        copy.EncodeDictionary(key, *dictionary);
                        copied.values[key] = *dictionary;
                    }
                });
    }
    copied.archive = copy.Finish();
    return copied;
}

// Equality with reals compared by their bits, so that a NaN equals itself. The bytes of two
// archives cannot be compared: libplist shares equal data objects depending on where they
// lie in memory.
bool Same(const KXPlistValue& a, const KXPlistValue& b)
{
    if (a.real() && b.real())
        return std::memcmp(a.real(), b.real(), sizeof(double)) == 0;
    if (a.array() && b.array()) {
        const KXPlistValue::Array &x = *a.array(), &y = *b.array();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i)
            if (!Same(x[i], y[i]))
                return false;
        return true;
    }
    if (a.dictionary() && b.dictionary()) {
        const KXPlistValue::Dictionary &x = *a.dictionary(), &y = *b.dictionary();
        if (x.size() != y.size())
            return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
            if (i->first != j->first || !Same(i->second, j->second))
                return false;
        return true;
    }
    return a == b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<KXKeyedUnarchiver> archive;
    try {
        archive = std::make_unique<KXKeyedUnarchiver>(std::span<const uint8_t>(data, size));
    } catch (const KXException&) {
        return 0;
    }
    const Copied copy = Copy(*archive);
    if (!Same(Copy(KXKeyedUnarchiver(copy.archive)).values, copy.values))
        std::abort();
    return 0;
}
