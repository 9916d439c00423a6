#include "framework/window_registry.hpp"

namespace nimbrel::framework {

void WindowRegistry::add(std::shared_ptr<Window> window) {
    std::lock_guard g(mutex_);
    auto label = window->label();
    windows_[label] = std::move(window);
}

void WindowRegistry::remove(const std::string& label) {
    std::lock_guard g(mutex_);
    windows_.erase(label);
}

std::shared_ptr<Window> WindowRegistry::get(const std::string& label) const {
    std::lock_guard g(mutex_);
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> WindowRegistry::labels() const {
    std::lock_guard g(mutex_);
    std::vector<std::string> out;
    for (auto& [label, w] : windows_) out.push_back(label);
    return out;
}

}  // namespace nimbrel::framework
