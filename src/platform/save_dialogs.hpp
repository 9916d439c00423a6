#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace nimbrel::framework {
class Window;
}

namespace nimbrel::platform {

// One save-file dialog as the caller wants it: one filter of one extension, an optional start
// folder, the suggested name, and overwrite confirmation always on.
struct SaveDialogRequest {
    std::string suggested_name;
    std::optional<std::filesystem::path> start_folder;
    // "PNG image", "MP4 video", ...
    std::string filter_name;
    // Without the dot, lower case.
    std::string extension;
};

// The chosen path; no value when the user cancelled.
using SaveDialogAnswer = std::optional<std::filesystem::path>;

// Native save-file dialogs.
class SaveDialogs {
public:
    virtual ~SaveDialogs() = default;
    // Shows the dialog over the owner (when given and still there) and returns at once; done runs
    // exactly once with the answer, on the main thread. Main thread.
    virtual void show_save_dialog(const SaveDialogRequest& request, std::shared_ptr<framework::Window> owner,
                                  std::function<void(SaveDialogAnswer)> done) = 0;
};

}  // namespace nimbrel::platform
