/*
 * Exercises a growable byte block that keeps its capacity apart from the number of bytes in use.
 * The tests fill blocks directly through the public fields, then check copying, growth and the
 * stream form, which is version, capacity, length and the bytes in use. Hand-built forms are read
 * back to show what is accepted, and that a refused form leaves the buffer as it was.
 */
#include "core/AIIStream.h"
#include "core/KXByteBuf.h"
#include "core/KXException.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using ByteBufBytes = std::vector<uint8_t>;

// Length and data are independent arguments, so a form can claim more bytes than it carries. The
// unsigned values are written through a signed 32-bit cast, which keeps their bit pattern.
ByteBufBytes Form(int32_t version, uint32_t capacity, uint32_t length, const ByteBufBytes& data)
{
    AIIStream out;
    out.WriteInt32(version);
    out.WriteInt32(int32_t(capacity));
    out.WriteInt32(int32_t(length));
    out.WriteBytes(data.data(), int(data.size()));
    return out.GetContents();
}

// The text must fit the capacity: memcpy goes straight into the block without a check or a call to
// Reserve.
KXByteBuf Filled(uint32_t capacity, const std::string& text)
{
    KXByteBuf buffer(capacity);
    std::memcpy(buffer.mData.get(), text.data(), text.size());
    buffer.mLength = uint32_t(text.size());
    return buffer;
}

TEST(KXByteBuf, AZeroCapacityAllocatesOneByte)
{
    KXByteBuf buffer(0);
    EXPECT_EQ(buffer.mCapacity, 1u);
    EXPECT_EQ(buffer.mLength, 0u);
    ASSERT_NE(buffer.mData, nullptr);
    buffer.mData[0] = 0x5A; // the one byte is really there
}

TEST(KXByteBuf, CopiesOwnTheirBytes)
{
    KXByteBuf original = Filled(16, "samples");
    KXByteBuf copy(original);
    // Changed after the copy was made, so a shared block would show up as "Xamples" in the copy.
    original.mData[0] = 'X';
    EXPECT_EQ(copy.mCapacity, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(copy.mData.get()), copy.mLength), "samples");
    KXByteBuf assigned(1);
    // The target holds one byte and the source uses seven, so assignment has to provide a larger
    // block.
    assigned = copy;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(assigned.mData.get()), assigned.mLength),
              "samples");
}

TEST(KXByteBuf, ReserveKeepsTheBytesInUse)
{
    KXByteBuf buffer = Filled(4, "abcd");
    buffer.Reserve(4096);
    EXPECT_EQ(buffer.mCapacity, 4096u);
    EXPECT_EQ(std::memcmp(buffer.mData.get(), "abcd", 4), 0);
    buffer.mData[4095] = 1;
    buffer.Reserve(10); // never shrinks
    EXPECT_EQ(buffer.mCapacity, 4096u);
}

TEST(KXByteBuf, StreamFormWritesOnlyTheBytesInUse)
{
    KXByteBuf buffer = Filled(8, "hi");
    AIIStream out;
    buffer.Serialize(out);
    // Three big-endian 32-bit numbers, version 1, capacity 8 and length 2, then the two bytes in
    // use. The six unused bytes are left out, which makes 14 bytes in all.
    EXPECT_EQ(out.GetContents(), (ByteBufBytes{0, 0, 0, 1, 0, 0, 0, 8, 0, 0, 0, 2, 'h', 'i'}));
}

TEST(KXByteBuf, ReadsBackTheStoredCapacityAndBytes)
{
    struct Case {
        const char* what;
        uint32_t ownCapacity;
        uint32_t storedCapacity;
        std::string data;
    };
    const Case cases[] = {
        {"stored capacity larger: the block grows", 2, 4096, "abc"},
        {"stored capacity smaller: the block stays", 512, 3, "xyz"},
        // Valid states hold capacities far beyond the bytes that follow.
        {"a megabyte claimed, three bytes used", 1, 1u << 20, "abc"},
        {"empty", 4, 1, ""},
    };
    for (const Case& c : cases) {
        ByteBufBytes bytes = Form(1, c.storedCapacity, uint32_t(c.data.size()), ByteBufBytes(c.data.begin(), c.data.end()));
        KXByteBuf buffer(c.ownCapacity);
        uint8_t* blockBefore = buffer.mData.get();
        AIIStream in(bytes.data(), int(bytes.size()));
        buffer.Deserialize(in);
        // The capacity field takes the stored value even when the block stays: with 512 of its own
        // and 3 stored, the buffer reports 3 afterwards.
        EXPECT_EQ(buffer.mCapacity, c.storedCapacity) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.mData.get()), buffer.mLength), c.data)
            << c.what;
        // A stored capacity that fits must not reallocate, so the pointer taken before reading
        // still has to be the current one.
        if (c.storedCapacity <= c.ownCapacity)
            EXPECT_EQ(buffer.mData.get(), blockBefore) << c.what;
        else
            buffer.mData[c.storedCapacity - 1] = 0; // the whole capacity is usable
        EXPECT_EQ(in.GetRemaining(), 0) << c.what;
    }
}

TEST(KXByteBuf, InconsistentOrTruncatedFormsAreRefusedWithoutChange)
{
    struct Case {
        const char* what;
        ByteBufBytes bytes;
        const char* context;
        int code;
    };
    // Each row breaks one rule. The limit is 64 MiB inclusive at most, so one byte more is
    // refused; 0xFFFFFFF0 reads as -16 when signed; and the last form ends after 10 of the 12
    // header bytes. A wrong version has its own context and code, while the others report as
    // stream errors.
    const Case cases[] = {
        {"version 2", Form(2, 4, 1, {'a'}), "AIIComputerPart", 1},
        {"length above capacity", Form(1, 2, 3, {'a', 'b', 'c'}), "AIIStream", 2},
        {"capacity above 64 MiB", Form(1, (64u << 20) + 1, 1, {'a'}), "AIIStream", 2},
        {"negative capacity", Form(1, 0xFFFFFFF0u, 1, {'a'}), "AIIStream", 2},
        {"length beyond the stream", Form(1, 1u << 20, 1000, {'a', 'b'}), "AIIStream", 2},
        {"header cut short", ByteBufBytes{0, 0, 0, 1, 0, 0, 0, 4, 0, 0}, "AIIStream", 2},
    };
    for (const Case& c : cases) {
        KXByteBuf buffer = Filled(8, "keep");
        AIIStream in(c.bytes.data(), int(c.bytes.size()));
        try {
            buffer.Deserialize(in);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), c.context) << c.what;
            EXPECT_EQ(e.GetCode(), c.code) << c.what;
        }
        // Capacity, length and contents are all unchanged, so Deserialize may alter the buffer
        // only once the whole form has proved good.
        EXPECT_EQ(buffer.mCapacity, 8u) << c.what;
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.mData.get()), buffer.mLength), "keep")
            << c.what;
    }
}

} // namespace
