#pragma once
#include "platform/processes.hpp"

namespace nimbrel::platform::linux_backend {

class PosixProcesses final : public Processes {
public:
    std::optional<ProcessOutput> run(const std::string& program, const std::vector<std::string>& args) override;
    bool spawn_detached(const std::string& program, const std::vector<std::string>& args) override;
    bool spawn_in_new_session(const std::string& program, const std::vector<std::string>& args) override;
    int current_pid() const override;
};

}  // namespace nimbrel::platform::linux_backend
