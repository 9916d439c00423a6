#pragma once

typedef struct _XDisplay Display;

namespace nimbrel::platform::linux_backend {

// Installs the program's Xlib error handlers once, after GDK opened its display, keeping GDK's:
// protocol errors on our own connections (clipboard, input) are absorbed and remembered, all
// others go on to GDK's handler. Losing the display runs the display-lost work and ends the
// process with code 0; Xlib must never get control back from that handler.
void install_x_error_handlers();

void register_own_display(Display* display);
void unregister_own_display(Display* display);

// The error code of the last protocol error on an own connection since the last call (0: none).
int take_last_x_error(Display* display);

// Work to run when the X display goes away (the clean-exit work, without GTK).
void set_display_lost_handler(void (*handler)());

}  // namespace nimbrel::platform::linux_backend
