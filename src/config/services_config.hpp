#pragma once
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace nimbrel::config {

// Links of this scheme ("nimbrel:...") are handed to the program by the desktop.
inline constexpr std::string_view kDeepLinkScheme = "nimbrel";

// The update address of the configuration. The update service builds its own address for every
// check, so this one is never requested; it is kept with the key as the updater's entry.
inline constexpr std::string_view kUpdaterEndpoint =
    "https://api.nimbrel.app/api/clipboard/checkupdate/win-x64/stable-win-x64.yml";

// The minisign public key every downloaded update must verify against: the standard Base64 form
// of the two-line public-key file (comment line naming the key id, key line). A public key is
// not a secret, but it is the root of trust of updates, so it is compiled in and nothing the
// user can write (settings, environment, files) replaces it.
inline constexpr std::string_view kUpdaterPublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQURBQTA4QjdGNzkwQTg3NQpSV1IxcUpEM3R3aXFyVFJSMkt0M0xn"
    "UVErSDZoYUFqaE9SdjBYZlpJM21TY3p5K3d0STJaWktMTwo=";

// The services section of the configuration: exactly "deep-link" and "updater", in this order.
nlohmann::ordered_json services_section();

}  // namespace nimbrel::config
