// Another X client for the tests: grabs one key combination on the root window, the way a
// hotkey program does, says "held" (or "failed") and keeps the grab until its input closes.
//   x11_grab_holder <keysym> [control] [shift] [alt] [super]
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace {
int g_error = 0;
int on_error(Display*, XErrorEvent* e) {
    g_error = e->error_code;
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s keysym [control] [shift] [alt] [super]\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::puts("failed: no display");
        return 1;
    }
    XSetErrorHandler(on_error);
    KeySym keysym = XStringToKeysym(argv[1]);
    KeyCode keycode = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (keycode == 0) {
        std::puts("failed: unknown key");
        return 1;
    }
    unsigned modifiers = 0;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "control") == 0) modifiers |= ControlMask;
        if (std::strcmp(argv[i], "shift") == 0) modifiers |= ShiftMask;
        if (std::strcmp(argv[i], "alt") == 0) modifiers |= Mod1Mask;
        if (std::strcmp(argv[i], "super") == 0) modifiers |= Mod4Mask;
    }
    Window root = DefaultRootWindow(display);
    // With and without Caps Lock and Num Lock, as hotkey programs grab.
    for (unsigned extra : {0u, unsigned{LockMask}, unsigned{Mod2Mask}, unsigned{LockMask | Mod2Mask}}) {
        XGrabKey(display, keycode, modifiers | extra, root, False, GrabModeAsync, GrabModeAsync);
    }
    XSync(display, False);
    if (g_error != 0) {
        std::printf("failed: X error %d\n", g_error);
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    XCloseDisplay(display);
    return 0;
}
