#pragma once
#include <map>
#include <mutex>

#include "platform/environment.hpp"

namespace nimbrel::platform::fake {

class FakeEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override {
        std::lock_guard g(mutex_);
        auto it = values_.find(std::string(name));
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& name, const std::string& value) {
        std::lock_guard g(mutex_);
        values_[name] = value;
    }
    void unset(const std::string& name) {
        std::lock_guard g(mutex_);
        values_.erase(name);
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> values_;
};

}  // namespace nimbrel::platform::fake
