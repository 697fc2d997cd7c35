#include "core/AIIDictionary.h"

#include "core/AIIStream.h"
#include "core/KXException.h"
#include "core/NumberText.h"

#include <cstdlib>

bool AIIDictionary::GetBool(const std::string& key, bool& out) const
{
    auto found = mEntries.find(key);
    if (found == mEntries.end())
        return false;
    out = found->second == "1";
    return true;
}

bool AIIDictionary::GetInt(const std::string& key, int& out) const
{
    auto found = mEntries.find(key);
    if (found == mEntries.end())
        return false;
    out = int(int32_t(std::strtol(found->second.c_str(), nullptr, 10)));
    return true;
}

bool AIIDictionary::GetDouble(const std::string& key, double& out) const
{
    auto found = mEntries.find(key);
    if (found == mEntries.end())
        return false;
    out = NumberText::ParseDouble(found->second);
    return true;
}

bool AIIDictionary::GetString(const std::string& key, std::string& out) const
{
    auto found = mEntries.find(key);
    if (found == mEntries.end())
        return false;
    out = found->second;
    return true;
}

void AIIDictionary::SetBool(const std::string& key, bool value)
{
    mEntries[key] = std::string(1, value ? '1' : '0');
}

void AIIDictionary::SetInt(const std::string& key, int value)
{
    mEntries[key] = std::to_string(value);
}

void AIIDictionary::SetDouble(const std::string& key, double value)
{
    mEntries[key] = NumberText::FormatFixed(value, 6);
}

void AIIDictionary::SetString(const std::string& key, const std::string& value)
{
    mEntries[key] = value;
}

void AIIDictionary::Remove(const std::string& key)
{
    mEntries.erase(key);
}

bool AIIDictionary::Contains(const std::string& key) const
{
    return mEntries.count(key) != 0;
}

void AIIDictionary::Serialize(AIIStream& stream) const
{
    stream.WriteInt32(1);
    stream.WriteInt32(int32_t(mEntries.size()));
    for (const auto& [key, value] : mEntries) {
        stream.WriteString(key);
        stream.WriteString(value);
    }
}

void AIIDictionary::Deserialize(AIIStream& stream)
{
    if (stream.ReadInt32() != 1)
        throw KXException("AIIComputerPart", 1);
    mEntries.clear();
    int32_t count = stream.ReadInt32();
    // Each entry takes at least its two string lengths.
    stream.CheckAvailable(count, 8);
    for (int32_t i = 0; i < count; ++i) {
        std::string key = stream.ReadString();
        std::string value = stream.ReadString();
        mEntries[std::move(key)] = std::move(value);
    }
}
