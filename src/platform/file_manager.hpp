#pragma once
#include <string>

#include "base/result.hpp"

namespace nimbrel::platform {

// The desktop's file manager.
class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens the file manager on the folder of the file or folder at the absolute path, with it
    // selected. Blocks for at most a few seconds (run it off the main thread); fails with the
    // error text.
    virtual base::Result<void> show_item(const std::string& path) = 0;
};

}  // namespace nimbrel::platform
