#pragma once
#include "platform/child_processes.hpp"

namespace nimbrel::platform::linux_backend {

class PosixChildProcesses final : public ChildProcesses {
public:
    base::Result<std::unique_ptr<ChildProcess>> start_with_input_pipe(const std::string& program,
                                                                      const std::vector<std::string>& args) override;
};

}  // namespace nimbrel::platform::linux_backend
