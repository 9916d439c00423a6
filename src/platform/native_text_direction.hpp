#pragma once

namespace nimbrel::platform {

// The reading direction of the program's native widgets (tray and context menus, message boxes).
// It follows the program's language, which may differ from the system locale the toolkit
// started with.
class NativeTextDirection {
public:
    virtual ~NativeTextDirection() = default;
    // Widgets built from now on, and those that have not chosen a direction, lay out right to
    // left when rtl is set. Any thread.
    virtual void set_right_to_left(bool rtl) = 0;
};

}  // namespace nimbrel::platform
