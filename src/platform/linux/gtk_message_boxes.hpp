#pragma once
#include "platform/message_box.hpp"

namespace nimbrel::platform::linux_backend {

// GTK message dialogs without an owner window; without a display the text goes to standard
// error and the answer is Closed.
class GtkMessageBoxes final : public MessageBoxes {
public:
    MessageAnswer show(const std::string& caption, const std::string& text, MessageIcon icon,
                       MessageButtons buttons) override;
};

}  // namespace nimbrel::platform::linux_backend
