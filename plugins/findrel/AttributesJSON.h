#pragma once

#include "plugins/findrel/MetadataImporter.h"

#include <string>
#include <vector>

// JSON text (RFC 8259) of the importer's attributes: one object keyed by the attribute
// names, with only the attributes that were stored. Texts are UTF-8 (names from the image
// are 7-bit); control characters are escaped.
std::string AttributesToJSON(const DiskAttributes& attributes);
std::string JSONString(const std::string& text);
std::string JSONArray(const std::vector<std::string>& texts);
