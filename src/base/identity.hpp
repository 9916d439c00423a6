#pragma once

namespace nimbrel::base {

inline constexpr const char* kProductName = "Nimbrel";
inline constexpr const char* kVersion = "0.19.74";
inline constexpr int kVersionMajor = 0;
inline constexpr int kVersionMinor = 19;
inline constexpr int kVersionPatch = 74;
inline constexpr const char* kIdentifier = "com.tarnwick.nimbrel";
inline constexpr const char* kPackageDescription = "A lightweight clipboard manager for macOS, Windows and Linux";
inline constexpr const char* kInternalPackageName = "nimbrel";
inline constexpr const char* kAuthors = "Tarnwick";
// The operating system and architecture names the program reports about itself.
inline constexpr const char* kOsName = "linux";
inline constexpr const char* kArchName = "x86_64";

}  // namespace nimbrel::base
