#include "core/AIIStream.h"

#include "core/AIISerializable.h"
#include "core/AIIStreamFactory.h"
#include "core/KXException.h"
#include "core/NumberText.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr int32_t kInitialCapacity = 1024;
constexpr int64_t kMaxCapacity = std::numeric_limits<int32_t>::max();

[[noreturn]] void Fail(int32_t code)
{
    throw KXException("AIIStream", code);
}

} // namespace

AIIStream::AIIStream()
    : mBuffer(static_cast<uint8_t*>(std::malloc(kInitialCapacity)))
{
    if (!mBuffer)
        Fail(1);
    mCapacity = kInitialCapacity;
}

AIIStream::AIIStream(const void* bytes, int length)
{
    if (length < 0 || (length > 0 && bytes == nullptr))
        Fail(1);
    mBuffer.reset(static_cast<uint8_t*>(std::malloc(length > 0 ? size_t(length) : 1)));
    if (!mBuffer)
        Fail(1);
    if (length > 0)
        std::memcpy(mBuffer.get(), bytes, size_t(length));
    mCapacity = length;
}

AIIStream::~AIIStream() = default;

std::vector<uint8_t> AIIStream::GetContents() const
{
    return std::vector<uint8_t>(mBuffer.get(), mBuffer.get() + mPosition);
}

void AIIStream::AddFactory(AIIStreamFactory* factory)
{
    if (std::find(mFactories.begin(), mFactories.end(), factory) == mFactories.end())
        mFactories.push_back(factory);
}

void AIIStream::Reserve(int n)
{
    if (n < 0)
        Fail(1);
    int64_t needed = int64_t(mPosition) + n;
    if (needed <= mCapacity)
        return;
    if (needed > kMaxCapacity)
        Fail(1);
    // At least 1024 bytes beyond the need, and doubling, so that a large state written in
    // many small pieces is copied a logarithmic number of times.
    int64_t grown = std::max<int64_t>(needed + kInitialCapacity, int64_t(mCapacity) * 2);
    grown = std::min(grown, kMaxCapacity);
    void* block = std::realloc(mBuffer.get(), size_t(grown));
    if (!block)
        Fail(1);
    (void)mBuffer.release(); // realloc took it over
    mBuffer.reset(static_cast<uint8_t*>(block));
    mCapacity = int32_t(grown);
}

void AIIStream::Require(int64_t n) const
{
    if (n < 0 || n > int64_t(mCapacity) - mPosition)
        Fail(2);
}

void AIIStream::CheckAvailable(int64_t count, int64_t bytesEach) const
{
    if (count < 0 || bytesEach < 0)
        Fail(2);
    if (bytesEach > 0 && count > (int64_t(mCapacity) - mPosition) / bytesEach)
        Fail(2);
}

const uint8_t* AIIStream::Take(int n)
{
    Require(n);
    const uint8_t* at = mBuffer.get() + mPosition;
    mPosition += n;
    return at;
}

void AIIStream::WriteBytes(const void* bytes, int n)
{
    Reserve(n);
    if (n > 0)
        std::memcpy(mBuffer.get() + mPosition, bytes, size_t(n));
    mPosition += n;
}

void AIIStream::ReadBytes(void* target, int n)
{
    const uint8_t* source = Take(n);
    if (target && n > 0)
        std::memcpy(target, source, size_t(n));
}

void AIIStream::WriteInt16(int16_t value)
{
    uint16_t v = uint16_t(value);
    const uint8_t bytes[2] = {uint8_t(v >> 8), uint8_t(v)};
    WriteBytes(bytes, 2);
}

uint16_t AIIStream::ReadUInt16()
{
    const uint8_t* b = Take(2);
    return uint16_t((b[0] << 8) | b[1]);
}

int16_t AIIStream::ReadInt16()
{
    return int16_t(ReadUInt16());
}

void AIIStream::WriteInt32(int32_t value)
{
    uint32_t v = uint32_t(value);
    const uint8_t bytes[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    WriteBytes(bytes, 4);
}

int32_t AIIStream::ReadInt32()
{
    const uint8_t* b = Take(4);
    return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                   uint32_t(b[3]));
}

int32_t AIIStream::PeekInt32() const
{
    Require(4);
    const uint8_t* b = mBuffer.get() + mPosition;
    return int32_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                   uint32_t(b[3]));
}

void AIIStream::WriteInt64(int64_t value)
{
    uint64_t v = uint64_t(value);
    WriteInt32(int32_t(uint32_t(v >> 32)));
    WriteInt32(int32_t(uint32_t(v)));
}

int64_t AIIStream::ReadInt64()
{
    Require(8);
    uint64_t high = uint32_t(ReadInt32());
    uint64_t low = uint32_t(ReadInt32());
    return int64_t((high << 32) | low);
}

void AIIStream::WriteBool(bool value)
{
    WriteInt32(value ? 1 : 0);
}

bool AIIStream::ReadBool()
{
    return ReadInt32() != 0;
}

void AIIStream::WriteString(const char* text)
{
    WriteStringBytes(text, text ? std::strlen(text) : 0);
}

void AIIStream::WriteString(const std::string& text)
{
    WriteStringBytes(text.data(), text.size());
}

void AIIStream::WriteStringBytes(const char* text, size_t length)
{
    if (length > size_t(kMaxCapacity - 4))
        Fail(1);
    Reserve(int(length) + 4);
    WriteInt32(int32_t(length));
    WriteBytes(text, int(length));
}

std::string AIIStream::ReadString()
{
    int32_t length = ReadInt32();
    const uint8_t* bytes = Take(length);
    return std::string(reinterpret_cast<const char*>(bytes), size_t(length));
}

void AIIStream::WriteDouble(double value)
{
    WriteString(NumberText::FormatFixed(value, 10).c_str());
}

double AIIStream::ReadDouble()
{
    return NumberText::ParseDouble(ReadString());
}

int32_t AIIStream::IdentifierFor(const AIISerializable* object)
{
    // The exclusive-or of the address halves, moved on when another object of this stream
    // already has it, since the identifier only has to be unique within one stream.
    uint64_t address = reinterpret_cast<uintptr_t>(object);
    uint32_t identifier = uint32_t(address >> 32) ^ uint32_t(address);
    while (mWrittenIdentifiers.count(int32_t(identifier)))
        ++identifier;
    return int32_t(identifier);
}

void AIIStream::WriteObject(AIISerializable* object)
{
    if (!object) {
        WriteInt32(int32_t(kTagNull));
        return;
    }
    if (auto found = mWritten.find(object); found != mWritten.end()) {
        WriteInt32(int32_t(kTagReference));
        WriteInt32(found->second);
        return;
    }
    int32_t identifier = IdentifierFor(object);
    WriteInt32(int32_t(kTagObject));
    WriteInt32(identifier);
    WriteString(object->GetClassName().c_str());
    mWritten.emplace(object, identifier);
    mWrittenIdentifiers.insert(identifier);
    try {
        object->Serialize(*this);
    } catch (...) {
        mWritten.erase(object);
        mWrittenIdentifiers.erase(identifier);
        throw;
    }
}

AIISerializable* AIIStream::ReadObject()
{
    uint32_t tag = uint32_t(ReadInt32());
    if (tag == kTagNull)
        return nullptr;
    if (tag == kTagReference) {
        auto found = mRead.find(ReadInt32());
        if (found == mRead.end())
            Fail(6);
        return found->second;
    }
    if (tag != kTagObject)
        Fail(6);

    int32_t identifier = ReadInt32();
    if (mRead.count(identifier))
        Fail(6);
    std::string className = ReadString();
    AIISerializable* object = CreateObject(className.c_str());
    if (!object)
        Fail(5);
    size_t mark = mReadOrder.size();
    mRead.emplace(identifier, object);
    mReadOrder.push_back(identifier);
    try {
        if (mReadDepth >= kMaxObjectDepth)
            Fail(6);
        ++mReadDepth;
        try {
            object->Deserialize(*this);
        } catch (...) {
            --mReadDepth;
            throw;
        }
        --mReadDepth;
    } catch (...) {
        // The object and everything entered while it was read are gone with it: a later
        // reference to any of them must fail rather than reach a deleted object.
        for (size_t i = mark; i < mReadOrder.size(); ++i)
            mRead.erase(mReadOrder[i]);
        mReadOrder.resize(mark);
        delete object;
        throw;
    }
    return object;
}

AIISerializable* AIIStream::CreateObject(const char* className)
{
    for (AIIStreamFactory* factory : mFactories) {
        if (AIISerializable* object = factory->Create(className))
            return object;
    }
    return nullptr;
}
