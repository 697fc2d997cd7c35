#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class AIISerializable;
class AIIStreamFactory;

// The serialisation medium of the machine state: a growable buffer with one position,
// written front to back and read front to back. Integers are big-endian and doubles are
// C-locale text, so a state reads back on any host. A stream read from a document file is
// outside input: every read checks the bytes that remain and fails with a KXException
// ("AIIStream", code) rather than passing the end:
//   1  the buffer cannot be allocated or grown
//   2  a read would pass the end (also a negative or impossible stored length or count)
//   5  an object names a class that no registered factory creates
//   6  an object tag or identifier does not fit the objects read so far, or objects
//      nest deeper than kMaxObjectDepth
class AIIStream {
public:
    // For writing: an empty stream with room for 1024 bytes.
    AIIStream();
    // For reading: a copy of the bytes; the end of the copy is the read limit.
    AIIStream(const void* bytes, int length);
    virtual ~AIIStream();
    AIIStream(const AIIStream&) = delete;
    AIIStream& operator=(const AIIStream&) = delete;

    // The bytes from the start up to the position (for a writing stream: all written).
    std::vector<uint8_t> GetContents() const;

    // Registers a factory for ReadObject (once; not owned).
    void AddFactory(AIIStreamFactory* factory);

    // Makes room for n more bytes at the position.
    void Reserve(int n);

    int GetPosition() const { return mPosition; }
    // Bytes between the position and the end of a reading stream's data.
    int GetRemaining() const { return mCapacity - mPosition; }
    // For readers of a stored count: fails with code 2 unless count items of at least
    // bytesEach bytes could still follow (a negative count never can).
    void CheckAvailable(int64_t count, int64_t bytesEach) const;

    void WriteBytes(const void* bytes, int n);
    // With a null target the n bytes are skipped.
    void ReadBytes(void* target, int n);

    void WriteInt16(int16_t value);
    uint16_t ReadUInt16();
    int16_t ReadInt16();
    void WriteInt32(int32_t value);
    int32_t ReadInt32();
    // The next 32-bit value without moving the position (fails like ReadInt32), for a
    // reader that must know whether an object follows before it commits to a layout.
    int32_t PeekInt32() const;
    void WriteInt64(int64_t value);
    int64_t ReadInt64();
    void WriteBool(bool value);
    bool ReadBool();
    // A null string is written as the empty string.
    void WriteString(const char* text);
    // All of the text's bytes, so that a string read back writes out unchanged.
    void WriteString(const std::string& text);
    std::string ReadString();
    void WriteDouble(double value);
    double ReadDouble();

    // Object graph: a null reference, a reference to an object written earlier in this
    // stream, or the object itself with its class name. The caller owns an object that
    // ReadObject created; a second reference reads back as the same object.
    void WriteObject(AIISerializable* object);
    AIISerializable* ReadObject();
    // Asks the factories in order of registration; null when none creates one.
    AIISerializable* CreateObject(const char* className);

    static constexpr uint32_t kTagNull = 0x4F4E554C;      // "ONUL"
    static constexpr uint32_t kTagReference = 0x4F524546; // "OREF"
    static constexpr uint32_t kTagObject = 0x4F424A31;    // "OBJ1"

    // Reading an object inside an object recurses; a document could otherwise nest objects
    // until the stack runs out. The deepest real graph (a ProDOS catalog) is a few dozen.
    static constexpr int kMaxObjectDepth = 1000;

private:
    // Fails with code 2 unless n bytes remain at the position.
    void Require(int64_t n) const;
    const uint8_t* Take(int n);
    void WriteStringBytes(const char* text, size_t length);
    int32_t IdentifierFor(const AIISerializable* object);

    struct FreeBlock {
        void operator()(uint8_t* block) const { std::free(block); }
    };
    // A malloc block, so that growth is a realloc: a large block is moved by remapping
    // rather than copied, and nothing is zero-filled.
    std::unique_ptr<uint8_t, FreeBlock> mBuffer;
    int32_t mPosition = 0;
    int32_t mCapacity = 0;
    std::vector<AIIStreamFactory*> mFactories;
    std::unordered_map<const AIISerializable*, int32_t> mWritten;
    std::unordered_set<int32_t> mWrittenIdentifiers;
    std::unordered_map<int32_t, AIISerializable*> mRead;
    std::vector<int32_t> mReadOrder;
    int mReadDepth = 0;
};
