#include "app/deep_links.hpp"

#include <stdexcept>
#include <string>

#include "platform/app_folders.hpp"
#include "base/identity.hpp"
#include "config/services_config.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {

std::optional<framework::DeepLinkRegistration> deep_link_registration(const platform::Environment& env,
                                                                      const std::filesystem::path& executable) {
    const auto data = platform::data_home(env);
    const auto config = platform::config_home(env);
    if (!data || !config) return std::nullopt;
    framework::DeepLinkRegistration r;
    r.applications_folder = *data / "applications";
    r.mimeapps_list = *config / "mimeapps.list";
    r.desktop_file_name = std::string(base::kInternalPackageName) + ".desktop";
    r.app_name = base::kProductName;
    r.scheme = std::string(config::kDeepLinkScheme);
    r.executable = executable;
    return r;
}

void register_deep_links_at_start(const platform::Environment& env) {
    const auto exe = framework::current_executable();
    const auto registration = exe ? deep_link_registration(env, *exe) : std::nullopt;
    if (!registration) {
        framework::log::warn("nimbrel_lib::deep_link", "[DeepLink] Scheme not registered: no home or data folder");
        return;
    }
    const auto outcome = framework::register_deep_link_scheme(*registration);
    if (!outcome) {
        framework::log::warn("nimbrel_lib::deep_link", "[DeepLink] Scheme not registered: " + outcome.error());
        return;
    }
    if (outcome->desktop_entry_written || outcome->default_written) {
        framework::log::info("nimbrel_lib::deep_link", "[DeepLink] Registered as handler of " + registration->scheme + " links");
    }
}

}  // namespace nimbrel::app
