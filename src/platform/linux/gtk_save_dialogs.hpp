#pragma once
#include "platform/save_dialogs.hpp"

namespace nimbrel::platform::linux_backend {

// GtkFileChooserNative in save mode. Without a desktop portal it is an in-process GTK dialog:
// shown with gtk_native_dialog_show, answered on "response", so the main loop keeps running.
class GtkSaveDialogs final : public SaveDialogs {
public:
    void show_save_dialog(const SaveDialogRequest& request, std::shared_ptr<framework::Window> owner,
                          std::function<void(SaveDialogAnswer)> done) override;
};

}  // namespace nimbrel::platform::linux_backend
