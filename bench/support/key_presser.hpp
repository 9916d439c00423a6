#pragma once
#include <initializer_list>

// Declared here rather than through <X11/Xlib.h>, whose macros (None, Status, Bool) break the
// program's own headers included after this one.
using Display = struct _XDisplay;
using KeySym = unsigned long;

namespace nimbrel::bench {

// Presses the keys together through XTest: each down in the order given, then each up in the
// reverse order, and flushes the connection.
void press_keys(Display* display, std::initializer_list<KeySym> keys);

// Its own connection to $DISPLAY for pressing keys.
class KeyPresser {
public:
    KeyPresser();
    ~KeyPresser();
    KeyPresser(const KeyPresser&) = delete;
    KeyPresser& operator=(const KeyPresser&) = delete;

    bool ok() const { return display_ != nullptr; }
    void press(std::initializer_list<KeySym> keys) { press_keys(display_, keys); }

private:
    Display* display_;
};

}  // namespace nimbrel::bench
