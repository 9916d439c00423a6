#pragma once
#include <string>
#include <string_view>

#include "base/identity.hpp"

namespace nimbrel::config {

// What the program tells the maker's service about the platform it runs on. The service was
// first built for the Windows program; this one tells the truth about itself, and every
// platform word on the wire comes from this table.
struct WireValues {
    std::string_view channel;   // VR-Channel of the product headers
    std::string_view os;        // usage events, device registration, User-Agent
    std::string_view arch;      // usage events, User-Agent
};

inline constexpr WireValues kWindowsWire{"windows", "windows", "x86_64"};
inline constexpr WireValues kLinuxWire{"linux", "linux", "x86_64"};
// The values this build sends.
inline constexpr const WireValues& kWire = kLinuxWire;

inline constexpr std::string_view kProductAppId = "nimbrel";

// "Nimbrel/0.19.74 (linux; x86_64)".
inline std::string user_agent() {
    return std::string(base::kProductName) + "/" + base::kVersion + " (" + std::string(kWire.os) + "; " + std::string(kWire.arch) +
           ")";
}

}  // namespace nimbrel::config
