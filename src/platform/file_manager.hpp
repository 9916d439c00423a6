#pragma once
#include <optional>
#include <string>

namespace nimbrel::platform {

// The desktop's file manager.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the file manager on the folder of the file or folder at the absolute path, with it
    // selected. Blocks for at most a few seconds (run it off the main thread); no value on
    // success, else the error text.
    virtual std::optional<std::string> show_item(const std::string& path) = 0;
};

}  // namespace nimbrel::platform
