#include "support/key_presser.hpp"

#include <X11/extensions/XTest.h>

#include <vector>

namespace nimbrel::bench {

void press_keys(Display* display, std::initializer_list<KeySym> keys) {
    std::vector<KeyCode> codes;
    for (auto k : keys) codes.push_back(XKeysymToKeycode(display, k));
    for (auto c : codes) XTestFakeKeyEvent(display, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XFlush(display);
}

KeyPresser::KeyPresser() : display_(XOpenDisplay(nullptr)) {}

KeyPresser::~KeyPresser() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

}  // namespace nimbrel::bench
