#pragma once
#include "platform/environment.hpp"

namespace nimbrel::platform::linux_backend {

class LinuxEnvironment final : public Environment {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

}  // namespace nimbrel::platform::linux_backend
