#pragma once

#include <QString>

#include <string>

#include "platform/LocalizedStrings.h"

// The application's text for a key, as the widgets take it.
inline QString LocalizedQText(const std::string& key)
{
    return QString::fromStdString(LocalizedText(key));
}
