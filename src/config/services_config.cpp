#include "config/services_config.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace nimbrel::config {

nlohmann::ordered_json services_section() {
    nlohmann::ordered_json section;
    section["deep-link"]["desktop"]["schemes"] = nlohmann::ordered_json::array({std::string(kDeepLinkScheme)});
    section["updater"]["endpoints"] = nlohmann::ordered_json::array({std::string(kUpdaterEndpoint)});
    section["updater"]["pubkey"] = std::string(kUpdaterPublicKey);
    return section;
}

}  // namespace nimbrel::config
