// Tells whether another X client holds the keyboard grab, as a menu does while it is open: a key
// sent before the grab goes to the window under it instead. Exits 0 when the keyboard is grabbed,
// 1 when it is free (the probe's own grab is let go at once), 2 without a display.
#include <X11/Xlib.h>

#include <cstdio>

int main() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fputs("keyboard_grab_probe: no display\n", stderr);
        return 2;
    }
    const int result =
        XGrabKeyboard(display, DefaultRootWindow(display), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (result == GrabSuccess) XUngrabKeyboard(display, CurrentTime);
    XCloseDisplay(display);
    return result == AlreadyGrabbed ? 0 : 1;
}
