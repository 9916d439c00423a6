#include "platform/linux/gtk_native_text_direction.hpp"

#include <gtk/gtk.h>

namespace nimbrel::platform::linux_backend {

void GtkNativeTextDirection::set_right_to_left(bool rtl) {
    loop_->post([rtl] { gtk_widget_set_default_direction(rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR); });
}

}  // namespace nimbrel::platform::linux_backend
