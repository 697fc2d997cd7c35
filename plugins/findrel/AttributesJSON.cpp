#include "plugins/findrel/AttributesJSON.h"

#include <cstdio>

std::string JSONString(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(static_cast<unsigned char>(c)));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string JSONArray(const std::vector<std::string>& texts)
{
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i)
        out += (i ? ", " : "") + JSONString(texts[i]);
    return out + "]";
}

std::string AttributesToJSON(const DiskAttributes& attributes)
{
    std::vector<std::string> members;
    auto add = [&](const char* key, const std::string& value) { members.push_back(JSONString(key) + ": " + value); };
    if (attributes.appleFileNames)
        add(kAppleFileNameAttribute, JSONArray(*attributes.appleFileNames));
    if (attributes.fileSystemType)
        add(kFileSystemTypeAttribute, JSONString(*attributes.fileSystemType));
    if (attributes.title)
        add(kTitleAttribute, JSONString(*attributes.title));
    if (attributes.publisher)
        add(kPublisherAttribute, JSONString(*attributes.publisher));
    if (attributes.otherMetadata)
        add(kOtherMetadataAttribute, JSONArray(*attributes.otherMetadata));
    if (members.empty())
        return "{}\n";
    std::string out = "{\n";
    for (size_t i = 0; i < members.size(); ++i)
        out += "  " + members[i] + (i + 1 < members.size() ? ",\n" : "\n");
    return out + "}\n";
}
