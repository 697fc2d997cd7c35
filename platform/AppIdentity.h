#pragma once

#include <string>

// Quenby's application identifier: the document class name of its archives, the desktop
// file id ("<id>.desktop") and the D-Bus name all use it, so that one rename reaches all.
inline constexpr const char* kApplicationIdentifier = "nl.fernhill.kx.quenby";

// Machine documents: the type identifier of a configuration file.
inline constexpr const char* kConfigurationTypeIdentifier = "nl.fernhill.kx.quenby.config";

// The desktop file of the application.
inline std::string DesktopFileId() { return std::string(kApplicationIdentifier) + ".desktop"; }

// Our type identifiers (DiskTypes.h and kConfigurationTypeIdentifier) as MIME types, the
// form freedesktop's shared MIME database registers vendor types in.
inline std::string MimeTypeForTypeIdentifier(const std::string& identifier)
{
    return "application/vnd." + identifier;
}
