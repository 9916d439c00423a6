#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/window.hpp"

namespace nimbrel::framework {

// Windows by label. Callers look a window up at each use; a missing window turns their step
// into nothing.
class WindowRegistry {
public:
    void add(std::shared_ptr<Window> window);
    void remove(const std::string& label);
    std::shared_ptr<Window> get(const std::string& label) const;
    std::vector<std::string> labels() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Window>> windows_;
};

}  // namespace nimbrel::framework
