#pragma once

#include <map>
#include <string>

class AIIStream;

// The options of the card in one slot: text keys to text values, ordered by byte-wise key
// comparison, with typed access. Numbers are stored as C-locale text so that a saved
// configuration reads back the same on every host.
class AIIDictionary {
public:
    AIIDictionary() = default;
    AIIDictionary(const AIIDictionary&) = default;
    AIIDictionary& operator=(const AIIDictionary&) = default;
    virtual ~AIIDictionary() = default;

    bool operator==(const AIIDictionary& other) const { return mEntries == other.mEntries; }
    bool operator!=(const AIIDictionary& other) const { return !(*this == other); }

    // Each getter returns whether the key exists and leaves `out` untouched when it does not.
    // A bool is true only for the exact text "1".
    bool GetBool(const std::string& key, bool& out) const;
    // strtol's reading in base 10, narrowed to 32 bits; text without a number gives 0.
    bool GetInt(const std::string& key, int& out) const;
    // strtod's reading in the C locale, also accepting a decimal comma.
    bool GetDouble(const std::string& key, double& out) const;
    bool GetString(const std::string& key, std::string& out) const;

    // Each setter inserts the key or replaces its value.
    void SetBool(const std::string& key, bool value);   // "1" or "0"
    void SetInt(const std::string& key, int value);     // "%d"
    void SetDouble(const std::string& key, double value); // "%f" in the C locale
    void SetString(const std::string& key, const std::string& value);

    void Remove(const std::string& key);
    bool Contains(const std::string& key) const;

    // Stream form: int32 version 1, int32 entry count, then key and value strings in key
    // order. Deserialize refuses another version with ("AIIComputerPart", 1) before it
    // changes anything; a damaged stream fails with the stream's error and leaves the
    // entries read so far.
    virtual void Serialize(AIIStream& stream) const;
    virtual void Deserialize(AIIStream& stream);

private:
    std::map<std::string, std::string> mEntries;
};
