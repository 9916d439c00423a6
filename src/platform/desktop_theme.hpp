#pragma once

namespace nimbrel::platform {

// The desktop's colour scheme as far as the program's tray icon cares about it.
class DesktopTheme {
public:
    virtual ~DesktopTheme() = default;
    // True only when the desktop says it prefers a dark scheme; any failure to read it counts as
    // light. May block briefly (a D-Bus round trip): not for the main thread in a loop.
    virtual bool panel_is_dark() = 0;
};

}  // namespace nimbrel::platform
