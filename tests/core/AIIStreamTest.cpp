/*
 * Pins down the byte format of AIIStream and its behaviour on damaged input. The first tests cover
 * plain values: big-endian integers, length-prefixed strings, doubles stored as text, and errors
 * that carry a code and leave a known position. The later ones cover object graphs, in which Node
 * and NodeFactory stand for machine parts and their creator, and a Census counts nodes so that
 * leaks and double reads become visible. Small helpers build byte sequences by hand, so that
 * reading can be tested on input that WriteObject would not produce.
 */
#include "core/AIISerializable.h"
#include "core/AIIStream.h"
#include "core/AIIStreamFactory.h"
#include "core/KXException.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using StreamBytes = std::vector<uint8_t>;

// Runs the writer on a fresh stream, so the bytes start at position 0 and object identifiers do
// not depend on earlier tests.
StreamBytes StreamWritten(const std::function<void(AIIStream&)>& write)
{
    AIIStream stream;
    write(stream);
    return stream.GetContents();
}

// Runs `read` on a stream over `bytes` and returns the code of the AIIStream exception it
// threw, or -1 when it threw none.
int FailureCode(const StreamBytes& bytes, const std::function<void(AIIStream&)>& read)
{
    AIIStream stream(bytes.data(), int(bytes.size()));
    try {
        read(stream);
    } catch (const KXException& e) {
        // These checks make the helper fit only for errors raised by the stream itself. An
        // exception thrown by a Node has another context and would fail here, so tests expecting
        // one catch it themselves.
        EXPECT_STREQ(e.GetContext(), "AIIStream");
        EXPECT_EQ(e.GetText(), nullptr);
        return e.GetCode();
    }
    return -1;
}

TEST(AIIStream, WritesTheDocumentedByteLayout)
{
    struct Case {
        const char* what;
        std::function<void(AIIStream&)> write;
        StreamBytes bytes;
    };
    // Integers are stored high byte first and a bool takes four bytes. A string is its byte count
    // and then its bytes, without a terminator. A double is such a string with ten decimals: 0.5
    // becomes the 12 characters 0.5000000000, and the minus sign makes -2 take 13.
    const Case cases[] = {
        {"int16 -2", [](AIIStream& s) { s.WriteInt16(-2); }, {0xFF, 0xFE}},
        {"int32 258", [](AIIStream& s) { s.WriteInt32(258); }, {0, 0, 1, 2}},
        {"int32 min", [](AIIStream& s) { s.WriteInt32(INT32_MIN); }, {0x80, 0, 0, 0}},
        {"int64 2^32+5", [](AIIStream& s) { s.WriteInt64((int64_t(1) << 32) + 5); },
         {0, 0, 0, 1, 0, 0, 0, 5}},
        {"int64 -1", [](AIIStream& s) { s.WriteInt64(-1); },
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"bool true", [](AIIStream& s) { s.WriteBool(true); }, {0, 0, 0, 1}},
        {"bool false", [](AIIStream& s) { s.WriteBool(false); }, {0, 0, 0, 0}},
        {"string abc", [](AIIStream& s) { s.WriteString("abc"); }, {0, 0, 0, 3, 'a', 'b', 'c'}},
        {"empty string", [](AIIStream& s) { s.WriteString(""); }, {0, 0, 0, 0}},
        {"double 0.5", [](AIIStream& s) { s.WriteDouble(0.5); },
         {0, 0, 0, 12, '0', '.', '5', '0', '0', '0', '0', '0', '0', '0', '0', '0'}},
        {"double -2", [](AIIStream& s) { s.WriteDouble(-2); },
         {0, 0, 0, 13, '-', '2', '.', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'}},
        {"raw bytes", [](AIIStream& s) { s.WriteBytes("\x01\x02\x03", 3); }, {1, 2, 3}},
        {"null object", [](AIIStream& s) { s.WriteObject(nullptr); }, {'O', 'N', 'U', 'L'}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(StreamWritten(c.write), c.bytes) << c.what;
}

TEST(AIIStream, ReadsBackEveryValueType)
{
    // Printed with ten decimals this takes 301 digits, a point and 10 more digits, 312 characters
    // in all, so a small fixed buffer for the text would not do.
    const double big = 1e300; // formats to more than 300 digits
    AIIStream out;
    out.WriteInt16(-2);
    out.WriteInt16(0x7FFF);
    out.WriteInt32(INT32_MIN);
    out.WriteInt32(INT32_MAX);
    out.WriteInt64(INT64_MIN);
    out.WriteInt64(INT64_MAX);
    out.WriteBool(true);
    out.WriteBool(false);
    out.WriteString("Grappler+ \xC3\xA9");
    // The explicit length keeps the zero byte in the middle; built from the literal alone, the
    // string would end after the first letter.
    out.WriteString(std::string("a\0b", 3));
    out.WriteDouble(0.1);
    out.WriteDouble(-1234.5678901234);
    out.WriteDouble(big);
    out.WriteDouble(std::numeric_limits<double>::infinity());
    out.WriteDouble(std::nan(""));
    out.WriteDouble(1e-12); // below the ten decimals
    out.WriteBytes("\x00\xFF", 2);
    StreamBytes bytes = out.GetContents();

    // Plain values carry no type marks, so the reads must follow the order of the writes exactly.
    AIIStream in(bytes.data(), int(bytes.size()));
    EXPECT_EQ(in.ReadUInt16(), 65534);
    EXPECT_EQ(in.ReadInt16(), 0x7FFF);
    EXPECT_EQ(in.ReadInt32(), INT32_MIN);
    EXPECT_EQ(in.ReadInt32(), INT32_MAX);
    EXPECT_EQ(in.ReadInt64(), INT64_MIN);
    EXPECT_EQ(in.ReadInt64(), INT64_MAX);
    EXPECT_TRUE(in.ReadBool());
    EXPECT_FALSE(in.ReadBool());
    EXPECT_EQ(in.ReadString(), "Grappler+ \xC3\xA9");
    EXPECT_EQ(in.ReadString(), std::string("a\0b", 3));
    EXPECT_EQ(in.ReadDouble(), 0.1);
    EXPECT_EQ(in.ReadDouble(), -1234.5678901234);
    EXPECT_EQ(in.ReadDouble(), big);
    EXPECT_EQ(in.ReadDouble(), std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(in.ReadDouble()));
    // 1e-12 was printed as 0.0000000000, so what comes back is exactly zero.
    EXPECT_EQ(in.ReadDouble(), 0.0);
    uint8_t raw[2] = {9, 9};
    in.ReadBytes(raw, 2);
    EXPECT_EQ(raw[0], 0);
    EXPECT_EQ(raw[1], 0xFF);
    EXPECT_EQ(in.GetRemaining(), 0);
}

TEST(AIIStream, ReadsTheSignedAndUnsignedFormsOfTheSameBytes)
{
    // The first two pairs are the same bytes, read once as unsigned and once as signed. The 5
    // serves as a bool other than 1, and the two 9s are there to be skipped.
    const StreamBytes bytes = {0xFF, 0xFE, 0xFF, 0xFE, 0, 0, 0, 5, 9, 9, 0, 0, 0, 1};
    AIIStream in(bytes.data(), int(bytes.size()));
    EXPECT_EQ(in.ReadUInt16(), 65534);
    EXPECT_EQ(in.ReadInt16(), -2);
    EXPECT_TRUE(in.ReadBool()); // any non-zero value
    // A null destination moves the position past the bytes without copying them.
    in.ReadBytes(nullptr, 2);   // skipped
    EXPECT_EQ(in.ReadInt32(), 1);
}

// Doubles must not follow the host's locale: a German host writes a decimal comma with
// printf, which would make the state unreadable elsewhere.
TEST(AIIStream, DoublesIgnoreADecimalCommaLocale)
{
    // The locale belongs to the whole process, so each switch to German is undone before the
    // results are compared. The test stops here if the locale is not installed, as it would
    // otherwise prove nothing.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "the de_DE.UTF-8 locale is needed (package locales-all)";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 0.5);
    EXPECT_STREQ(printed, "0,5") << "the locale does not use a decimal comma";

    StreamBytes bytes = StreamWritten([](AIIStream& s) {
        s.WriteDouble(0.5);
        s.WriteDouble(-2.25);
        // A string and a double share the same layout, a length and then text, so this stands in
        // the stream as a double with a decimal comma.
        s.WriteString("0,75"); // as an older writer under this locale stored it
    });
    std::setlocale(LC_ALL, "C");
    const StreamBytes expected = {0, 0, 0, 12, '0', '.', '5', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
    // Sixteen bytes are the four of the length and the twelve characters of the first double.
    EXPECT_EQ(StreamBytes(bytes.begin(), bytes.begin() + 16), expected);

    // Reading is tried under the German locale too, where a parser that follows the locale would
    // stop at the point in 0.5000000000.
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    AIIStream in(bytes.data(), int(bytes.size()));
    double half = in.ReadDouble();
    double negative = in.ReadDouble();
    double comma = in.ReadDouble();
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(half, 0.5);
    EXPECT_EQ(negative, -2.25);
    EXPECT_EQ(comma, 0.75);
}

TEST(AIIStream, PeekingLeavesThePositionForTheRead)
{
    // The first four bytes are the letters OBJ1, the tag that opens an object.
    const StreamBytes bytes = {0x4F, 0x42, 0x4A, 0x31, 0, 0, 0, 2};
    AIIStream stream(bytes.data(), int(bytes.size()));
    EXPECT_EQ(uint32_t(stream.PeekInt32()), AIIStream::kTagObject);
    EXPECT_EQ(stream.GetPosition(), 0);
    EXPECT_EQ(uint32_t(stream.ReadInt32()), AIIStream::kTagObject);
    EXPECT_EQ(stream.PeekInt32(), 2);
    EXPECT_EQ(stream.ReadInt32(), 2);
}

TEST(AIIStream, TruncatedReadsFailWithCode2AndKeepThePosition)
{
    struct Case {
        const char* what;
        StreamBytes bytes;
        std::function<void(AIIStream&)> read;
        // Fixed-size reads check the length before moving, so they stay at 0. A string or double
        // has already consumed its four length bytes when the text proves too short, so it stays
        // at 4.
        int positionAfter;
    };
    const Case cases[] = {
        {"int32 from 3 bytes", {0, 0, 1}, [](AIIStream& s) { s.ReadInt32(); }, 0},
        {"int32 peeked from 3 bytes", {0, 0, 1}, [](AIIStream& s) { s.PeekInt32(); }, 0},
        {"int16 from 1 byte", {7}, [](AIIStream& s) { s.ReadInt16(); }, 0},
        {"int64 from 7 bytes", {0, 0, 0, 1, 0, 0, 0}, [](AIIStream& s) { s.ReadInt64(); }, 0},
        {"bool from nothing", {}, [](AIIStream& s) { s.ReadBool(); }, 0},
        {"raw bytes past the end", {1, 2}, [](AIIStream& s) { s.ReadBytes(nullptr, 3); }, 0},
        {"negative raw length", {1, 2}, [](AIIStream& s) { s.ReadBytes(nullptr, -1); }, 0},
        {"string longer than the rest", {0, 0, 0, 4, 'a', 'b', 'c'},
         [](AIIStream& s) { s.ReadString(); }, 4},
        {"negative string length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'},
         [](AIIStream& s) { s.ReadString(); }, 4},
        {"huge string length", {0x7F, 0xFF, 0xFF, 0xFF, 'a'}, [](AIIStream& s) { s.ReadString(); },
         4},
        {"double text cut short", {0, 0, 0, 12, '0', '.', '5'},
         [](AIIStream& s) { s.ReadDouble(); }, 4},
    };
    for (const Case& c : cases) {
        AIIStream stream(c.bytes.data(), int(c.bytes.size()));
        try {
            c.read(stream);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const KXException& e) {
            EXPECT_STREQ(e.GetContext(), "AIIStream") << c.what;
            EXPECT_EQ(e.GetCode(), 2) << c.what;
        }
        EXPECT_EQ(stream.GetPosition(), c.positionAfter) << c.what;
    }
}

TEST(AIIStream, CountsAreCheckedAgainstTheRemainingBytes)
{
    const StreamBytes bytes(16, 0);
    AIIStream in(bytes.data(), int(bytes.size()));
    EXPECT_NO_THROW(in.CheckAvailable(2, 8));
    EXPECT_NO_THROW(in.CheckAvailable(0, 1000));
    // 3 x 8 = 24 exceeds the 16 bytes and -1 is no count. INT64_MAX x 2 does not fit in 64 bits,
    // so a check that simply multiplies could be fooled by the wrapped result.
    for (auto [count, each] : {std::pair<int64_t, int64_t>{3, 8}, {-1, 1}, {INT64_MAX, 2}}) {
        EXPECT_THROW(in.CheckAvailable(count, each), KXException) << count << " x " << each;
    }
}

TEST(AIIStream, GrowsWithoutLosingData)
{
    AIIStream out;
    StreamBytes expected;
    // Single-byte writes up to 1025 step just past a power of two, where a growing buffer is
    // likely to be moved.
    for (int i = 0; i < 1025; ++i) {
        uint8_t byte = uint8_t(i * 7);
        out.WriteBytes(&byte, 1);
        expected.push_back(byte);
    }
    EXPECT_EQ(out.GetContents(), expected);

    // Many small writes of a large state, then one bigger than everything so far.
    for (int i = 0; i < 100000; ++i)
        out.WriteInt32(i);
    // 300000 bytes arrive in one write, so the growth must follow the size requested and not just
    // a fixed step.
    StreamBytes block(300000, 0xA5);
    out.WriteBytes(block.data(), int(block.size()));
    StreamBytes all = out.GetContents();
    ASSERT_EQ(all.size(), 1025u + 400000u + 300000u);
    AIIStream in(all.data(), int(all.size()));
    in.ReadBytes(nullptr, 1025);
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(in.ReadInt32(), i);
    StreamBytes back(block.size());
    in.ReadBytes(back.data(), int(back.size()));
    EXPECT_EQ(back, block);
}

TEST(AIIStream, RefusesANegativeOrImpossibleSize)
{
    EXPECT_EQ(FailureCode({}, [](AIIStream& s) { s.Reserve(-1); }), 1);
    EXPECT_EQ(FailureCode({}, [](AIIStream& s) { s.WriteBytes("", -3); }), 1);
    // Past the largest size a stream can address: refused before any allocation.
    EXPECT_EQ(FailureCode({}, [](AIIStream& s) {
                  // With four bytes already written, INT32_MAX more would exceed what an int
                  // position can express. The sum has to be checked without overflowing.
                  s.WriteInt32(0);
                  s.Reserve(INT32_MAX);
              }),
              1);
    try {
        AIIStream broken(nullptr, -5);
        ADD_FAILURE() << "a negative length was taken";
    } catch (const KXException& e) {
        EXPECT_EQ(e.GetCode(), 1);
    }
}

// --- Object graph ---------------------------------------------------------------------

struct Census {
    // Counts living nodes of either origin, those declared in a test and those made by the
    // factory, so a test with nodes of its own does not expect zero while they exist.
    int alive = 0;
    int created = 0;
    int deserialized = 0;
};

// A node with a value and one link; reading a negative value fails, like a part that
// finds its stored state invalid.
class Node : public AIISerializable {
public:
    explicit Node(Census& census, int value = 0) : mCensus(census), mValue(value)
    {
        ++mCensus.alive;
    }
    ~Node() override { --mCensus.alive; }

    void Serialize(AIIStream& stream) override
    {
        // Lets a test make a write fail from inside WriteObject by choosing this value.
        if (mValue == kUnwritable)
            throw KXException("Node", 1);
        stream.WriteInt32(mValue);
        // The linked object is written in place, so its bytes lie inside those of this node.
        // Deserialize has to read the value and the link in the same order.
        stream.WriteObject(mLink);
    }
    void Deserialize(AIIStream& stream) override
    {
        // Counted before anything is read, so failed attempts are included.
        ++mCensus.deserialized;
        mValue = stream.ReadInt32();
        // Throws before the link is read, which leaves the stream position right after the value.
        if (mValue < 0)
            throw KXException("Node", 2);
        // The cast is unchecked and relies on these streams holding nothing but Node objects; a
        // null link passes through unchanged.
        mLink = static_cast<Node*>(stream.ReadObject());
    }
    std::string GetClassName() const override { return "Node"; }

    static constexpr int kUnwritable = 999;
    Census& mCensus;
    int mValue;
    Node* mLink = nullptr; // not owned: the test owns every node
};

class NodeFactory : public AIIStreamFactory {
public:
    explicit NodeFactory(Census& census, const char* name = "Node") : mCensus(census), mName(name)
    {
    }
    AIISerializable* Create(const char* className) override
    {
        ++asked;
        // Null tells the stream that this factory does not know the class, and the next one is
        // asked.
        if (std::string(className) != mName)
            return nullptr;
        ++mCensus.created;
        // The new node belongs to the caller. The stream deletes it if reading fails; after a
        // successful read the test must do so.
        return new Node(mCensus);
    }
    int asked = 0;

private:
    Census& mCensus;
    std::string mName;
};

StreamBytes ObjectHeader(int32_t id, const char* className)
{
    // Produces the tag, identifier and class name only. The caller must append the body, for a
    // Node its value and then its link.
    return StreamWritten([&](AIIStream& s) {
        s.WriteInt32(int32_t(AIIStream::kTagObject));
        s.WriteInt32(id);
        s.WriteString(className);
    });
}

StreamBytes Concat(std::initializer_list<StreamBytes> parts)
{
    StreamBytes all;
    for (const StreamBytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

StreamBytes Int32(int32_t value)
{
    return StreamWritten([&](AIIStream& s) { s.WriteInt32(value); });
}

TEST(AIIStreamObjects, ASecondReferenceIsWrittenAsOREFAndReadAsTheSameObject)
{
    Census census;
    Node shared(census, 42);
    StreamBytes bytes = StreamWritten([&](AIIStream& s) {
        s.WriteObject(&shared);
        s.WriteObject(&shared);
    });

    // Walks through the raw bytes: a full object with its value 42 and an empty link, then only a
    // reference tag and the same identifier.
    AIIStream peek(bytes.data(), int(bytes.size()));
    EXPECT_EQ(uint32_t(peek.ReadInt32()), AIIStream::kTagObject);
    int32_t id = peek.ReadInt32();
    EXPECT_EQ(peek.ReadString(), "Node");
    EXPECT_EQ(peek.ReadInt32(), 42);
    EXPECT_EQ(uint32_t(peek.ReadInt32()), AIIStream::kTagNull);
    EXPECT_EQ(uint32_t(peek.ReadInt32()), AIIStream::kTagReference);
    EXPECT_EQ(peek.ReadInt32(), id);
    EXPECT_EQ(peek.GetRemaining(), 0);

    NodeFactory factory(census);
    AIIStream in(bytes.data(), int(bytes.size()));
    in.AddFactory(&factory);
    AIISerializable* first = in.ReadObject();
    AIISerializable* second = in.ReadObject();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(static_cast<Node*>(first)->mValue, 42);
    EXPECT_EQ(census.created, 1);
    EXPECT_EQ(census.deserialized, 1);
    // Both pointers name one node, so it is deleted once.
    delete first;
}

TEST(AIIStreamObjects, ACycleReadsBackAsTheSameCycle)
{
    Census census;
    Node a(census, 1), b(census, 2);
    a.mLink = &b;
    b.mLink = &a;
    // While a is being written, b refers back to it. This ends only because a already counts as
    // written before its own Serialize runs, so the inner link becomes a reference.
    StreamBytes bytes = StreamWritten([&](AIIStream& s) { s.WriteObject(&a); });

    NodeFactory factory(census);
    AIIStream in(bytes.data(), int(bytes.size()));
    in.AddFactory(&factory);
    Node* readA = static_cast<Node*>(in.ReadObject());
    ASSERT_NE(readA, nullptr);
    Node* readB = readA->mLink;
    ASSERT_NE(readB, nullptr);
    EXPECT_EQ(readB->mValue, 2);
    // When b is read, a is still in the middle of its Deserialize; its identifier must therefore
    // be known before its body has been read.
    EXPECT_EQ(readB->mLink, readA);
    EXPECT_EQ(census.deserialized, 2);
    delete readA;
    delete readB;
}

TEST(AIIStreamObjects, AnUnknownClassFailsWithCode5BeforeAnythingIsCreated)
{
    Census census;
    NodeFactory other(census, "Other");
    NodeFactory nodes(census);
    StreamBytes bytes = Concat({ObjectHeader(7, "Unknown"), Int32(1), Int32(int32_t(AIIStream::kTagNull))});
    int code = FailureCode(bytes, [&](AIIStream& s) {
        s.AddFactory(&other);
        s.AddFactory(&nodes);
        s.AddFactory(&other); // registered once
        s.ReadObject();
    });
    EXPECT_EQ(code, 5);
    // Added twice but asked once, so a repeated registration has no effect.
    EXPECT_EQ(other.asked, 1);
    EXPECT_EQ(nodes.asked, 1);
    EXPECT_EQ(census.created, 0);
}

TEST(AIIStreamObjects, TheFirstFactoryThatCreatesWins)
{
    Census first, second;
    NodeFactory a(first), b(second);
    AIIStream stream;
    stream.AddFactory(&a);
    stream.AddFactory(&b);
    delete stream.CreateObject("Node");
    EXPECT_EQ(first.created, 1);
    // Checked before the next request, because a class that the first factory declines is passed
    // on to the second.
    EXPECT_EQ(b.asked, 0);
    EXPECT_EQ(stream.CreateObject("Else"), nullptr);
}

TEST(AIIStreamObjects, TagsAndIdentifiersThatDoNotFitFailWithCode6)
{
    const StreamBytes node5 = Concat({ObjectHeader(5, "Node"), Int32(1), Int32(int32_t(AIIStream::kTagNull))});
    struct Case {
        const char* what;
        StreamBytes bytes;
        int objectsBefore;
    };
    // An identifier is taken from the moment its object starts: the third case reuses 5 inside
    // object 5 itself, before that read has finished, and fails like the second, where the first
    // object is complete.
    const Case cases[] = {
        {"OREF to an identifier never read",
         Concat({Int32(int32_t(AIIStream::kTagReference)), Int32(5)}), 0},
        {"OBJ1 with an identifier already read",
         Concat({node5, ObjectHeader(5, "Node"), Int32(2), Int32(int32_t(AIIStream::kTagNull))}), 1},
        {"OBJ1 inside itself with its own identifier",
         Concat({ObjectHeader(5, "Node"), Int32(1), ObjectHeader(5, "Node"), Int32(2),
                 Int32(int32_t(AIIStream::kTagNull))}),
         0},
        {"unknown tag", StreamBytes{'O', 'B', 'J', '2', 0, 0, 0, 5}, 0},
    };
    for (const Case& c : cases) {
        Census census;
        NodeFactory factory(census);
        std::vector<AIISerializable*> read;
        int code = FailureCode(c.bytes, [&](AIIStream& s) {
            s.AddFactory(&factory);
            // Reads the valid objects that lead up to the bad one; the next ReadObject is the one
            // that must fail.
            for (int i = 0; i < c.objectsBefore; ++i)
                read.push_back(s.ReadObject());
            s.ReadObject();
        });
        EXPECT_EQ(code, 6) << c.what;
        // Objects read successfully outlive the stream, which is gone by now, and are deleted
        // here. The count below then shows that the stream deleted the one that failed.
        for (AIISerializable* object : read)
            delete object;
        EXPECT_EQ(census.alive, 0) << c.what;
    }
}

TEST(AIIStreamObjects, AFailedReadDeletesTheObjectAndForgetsItsIdentifier)
{
    // Node 5 links to node 6, whose value is invalid: both fail, both are deleted, and a
    // later reference to either identifier is refused instead of reaching a deleted node.
    Census census;
    NodeFactory factory(census);
    StreamBytes bytes = Concat({ObjectHeader(5, "Node"), Int32(1), ObjectHeader(6, "Node"), Int32(-1)});
    AIIStream in(bytes.data(), int(bytes.size()));
    in.AddFactory(&factory);
    try {
        in.ReadObject();
        ADD_FAILURE() << "the invalid node was accepted";
    } catch (const KXException& e) {
        // The exception of the inner node passes through both levels of reading unchanged, which
        // is why FailureCode is not used here.
        EXPECT_STREQ(e.GetContext(), "Node");
    }
    EXPECT_EQ(census.created, 2);
    EXPECT_EQ(census.alive, 0);

    // Reading goes on in the same stream: a reference to the failed node is refused.
    StreamBytes more = Concat({bytes, Int32(int32_t(AIIStream::kTagReference)), Int32(5)});
    AIIStream again(more.data(), int(more.size()));
    again.AddFactory(&factory);
    // Node 6 stops right after its value of -1, before any link is read, so the next bytes in the
    // stream are the reference tag appended above.
    EXPECT_THROW(again.ReadObject(), KXException);
    try {
        again.ReadObject();
        ADD_FAILURE();
    } catch (const KXException& e) {
        EXPECT_EQ(e.GetCode(), 6);
    }
    EXPECT_EQ(census.alive, 0);
}

TEST(AIIStreamObjects, AFailedWriteLeavesTheObjectUnwritten)
{
    Census census;
    Node node(census, Node::kUnwritable);
    AIIStream out;
    EXPECT_THROW(out.WriteObject(&node), KXException);
    // Makes the same object writable, so the second attempt differs from the first in nothing but
    // its value.
    node.mValue = 3;
    // The failed attempt may have left bytes in the stream, so the check starts where the second
    // one begins.
    int before = out.GetPosition();
    out.WriteObject(&node);
    StreamBytes all = out.GetContents();
    AIIStream peek(all.data() + before, int(all.size()) - before);
    // A full object is expected here. If the failed attempt had kept the identifier, only a
    // reference would be written, pointing to an object that no reader could find.
    EXPECT_EQ(uint32_t(peek.ReadInt32()), AIIStream::kTagObject);
}

} // namespace

namespace {

TEST(AIIStreamObjects, NestingBeyondTheLimitFailsInsteadOfExhaustingTheStack)
{
    // A chain of nodes, each linking to the next; the last links to nothing.
    auto chain = [](int depth) {
        AIIStream out;
        // The body of each node ends with its link, so the next header simply follows its value.
        // One null tag closes the innermost node and with it the whole chain.
        for (int i = 0; i < depth; ++i) {
            out.WriteInt32(int32_t(AIIStream::kTagObject));
            out.WriteInt32(i + 1);
            out.WriteString("Node");
            out.WriteInt32(i);
        }
        out.WriteInt32(int32_t(AIIStream::kTagNull));
        return out.GetContents();
    };
    Census census;
    NodeFactory factory(census);
    {
        // A chain of exactly the permitted depth must still be read.
        StreamBytes bytes = chain(AIIStream::kMaxObjectDepth);
        AIIStream in(bytes.data(), int(bytes.size()));
        in.AddFactory(&factory);
        auto* node = static_cast<Node*>(in.ReadObject());
        while (node) {
            // The link has to be saved before the node that holds it is deleted.
            Node* next = node->mLink;
            delete node;
            node = next;
        }
        EXPECT_EQ(census.alive, 0);
    }
    StreamBytes bytes = chain(100000);
    int code = FailureCode(bytes, [&](AIIStream& s) {
        s.AddFactory(&factory);
        s.ReadObject();
    });
    EXPECT_EQ(code, 6);
    // The error unwinds through the nodes already begun, and each of them must be deleted on the
    // way out.
    EXPECT_EQ(census.alive, 0);
}

} // namespace
