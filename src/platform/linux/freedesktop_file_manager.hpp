#pragma once
#include "platform/file_manager.hpp"

namespace nimbrel::platform::linux_backend {

// The freedesktop file-manager interface: org.freedesktop.FileManager1.ShowItems on the session
// bus with the file's URI, when a file manager owns the name or can be started for it; otherwise
// the parent folder opened through GIO's default handler for folders. Never a shell.
class FreedesktopFileManager final : public FileManager {
public:
    base::Result<void> show_item(const std::string& path) override;
};

}  // namespace nimbrel::platform::linux_backend
