#pragma once

// The attributes' names, as the index and the disk search know them.
inline constexpr const char* kAppleFileNameAttribute = "nl_fernhill_kx_findrel_appleiifilename";
inline constexpr const char* kFileSystemTypeAttribute = "nl_fernhill_kx_findrel_filesystemtype";
inline constexpr const char* kTitleAttribute = "nl_fernhill_kx_findrel_title";
inline constexpr const char* kPublisherAttribute = "nl_fernhill_kx_findrel_publisher";
inline constexpr const char* kOtherMetadataAttribute = "nl_fernhill_kx_findrel_othermetadata";

// The file-system values.
inline constexpr const char* kFileSystemDOS = "AppleII-DOS";
inline constexpr const char* kFileSystemPascal = "AppleII-Pascal";
inline constexpr const char* kFileSystemProDos = "AppleII-ProDos";
inline constexpr const char* kFileSystemCPM = "AppleII-CP/M";
inline constexpr const char* kFileSystemCustom = "AppleII-Custom";
