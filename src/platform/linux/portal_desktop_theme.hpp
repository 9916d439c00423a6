#pragma once
#include "platform/desktop_theme.hpp"

namespace nimbrel::platform::linux_backend {

// The colour scheme from the desktop portal's org.freedesktop.appearance color-scheme (1 means
// the user prefers dark), else from GNOME's org.gnome.desktop.interface color-scheme
// ("prefer-dark") when that schema is installed. Anything else, or any failure, is light.
class PortalDesktopTheme final : public DesktopTheme {
public:
    bool panel_is_dark() override;
};

// The portal's answer: 1 dark, 0 or 2 not dark; no value when the portal could not be asked.
// Exposed for tests.
struct PortalScheme {
    bool answered = false;
    unsigned value = 0;
};
PortalScheme read_portal_color_scheme(int timeout_ms);
// GNOME's setting; *known says whether the schema and its key are installed at all.
bool gsettings_prefers_dark(bool* known);

}  // namespace nimbrel::platform::linux_backend
