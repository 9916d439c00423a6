#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_manager.hpp"

namespace nimbrel::platform::fake {

// Records the paths it was asked to show; answers with `error` when set.
class FakeFileManager final : public FileManager {
public:
    base::Result<void> show_item(const std::string& path) override {
        std::lock_guard g(mutex_);
        shown_.push_back(path);
        if (error) return base::failure(*error);
        return {};
    }
    std::vector<std::string> shown() const {
        std::lock_guard g(mutex_);
        return shown_;
    }
    std::optional<std::string> error;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> shown_;
};

}  // namespace nimbrel::platform::fake
