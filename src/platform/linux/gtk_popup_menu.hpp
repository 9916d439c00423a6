#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace nimbrel::platform::linux_backend {

// Pops up a GtkMenu of the items over the toplevel at (x, y), logical pixels of its client area,
// and returns without waiting: the menu runs in the program's own main loop. on_chosen gets the
// id of an activated item; on_closed runs once the menu is hidden, from an idle callback so that
// the activation (which GTK delivers right after the hide) has been heard first. The menu is
// destroyed after on_closed. Main thread.
base::Result<void> popup_gtk_menu(GtkWidget* toplevel, const std::vector<framework::MenuItem>& items, double x,
                                  double y, std::function<void(const std::string&)> on_chosen,
                                  std::function<void()> on_closed);

}  // namespace nimbrel::platform::linux_backend
