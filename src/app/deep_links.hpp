#pragma once
#include <filesystem>
#include <optional>

#include "framework/deep_link_registration.hpp"
#include "platform/environment.hpp"

namespace nimbrel::app {

// The program's link registration: $XDG_DATA_HOME/applications/nimbrel.desktop (default
// ~/.local/share/applications) and $XDG_CONFIG_HOME/mimeapps.list (default ~/.config), for the
// "nimbrel" scheme. Nothing when neither the XDG variables nor HOME name a folder.
std::optional<framework::DeepLinkRegistration> deep_link_registration(const platform::Environment& env,
                                                                      const std::filesystem::path& executable);

// The start-up step: registers the running executable as the scheme's handler. A failure is
// logged and the start goes on; links then simply do not reach the program.
void register_deep_links_at_start(const platform::Environment& env);

}  // namespace nimbrel::app
