// Reads a slot's option dictionary and a byte buffer from outside input, as the
// configuration archive and a saved sound generator do. Every failure must be a
// KXException; what reads completely must write and read back equal.
#include "core/AIIDictionary.h"
#include "core/AIIStream.h"
#include "core/KXByteBuf.h"
#include "core/KXException.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

template <typename Value>
Value Reread(const Value& value, Value fresh)
{
    AIIStream out;
    value.Serialize(out);
    std::vector<uint8_t> bytes = out.GetContents();
    AIIStream in(bytes.data(), int(bytes.size()));
    fresh.Deserialize(in);
    if (in.GetRemaining() != 0)
        std::abort();
    return fresh;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AIIStream stream(data, int(size));
    try {
        AIIDictionary options;
        options.Deserialize(stream);
        // The typed readers accept any stored text.
        AIIDictionary probe = options;
        for (const char* key : {"SSCSwitchesBank1", "a", "", "PageLength"}) {
            int i = 0;
            double d = 0;
            bool b = false;
            probe.GetInt(key, i);
            probe.GetDouble(key, d);
            probe.GetBool(key, b);
        }
        if (Reread(options, AIIDictionary()) != options)
            std::abort();

        KXByteBuf buffer(uint32_t(size % 64));
        buffer.Deserialize(stream);
        KXByteBuf back = Reread(buffer, KXByteBuf(0));
        if (back.mLength != buffer.mLength || back.mCapacity != buffer.mCapacity ||
            std::memcmp(back.mData.get(), buffer.mData.get(), buffer.mLength) != 0)
            std::abort();
    } catch (const KXException&) {
    }
    return 0;
}
