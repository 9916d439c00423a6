#pragma once
#include <chrono>

#include "platform/process_table.hpp"

namespace nimbrel::platform::linux_backend {

// The process table read from /proc. The image is the file name of /proc/<pid>/exe (or the
// kernel's command name when that link cannot be read); the start time is field 22 of
// /proc/<pid>/stat. Open files come from /proc/<pid>/fd and /proc/<pid>/maps. Ending a process
// goes through a pidfd, after checking that the id still names the same process.
class ProcProcessTable final : public ProcessTable {
public:
    explicit ProcProcessTable(std::filesystem::path proc_root = "/proc") : root_(std::move(proc_root)) {}

    std::optional<std::vector<ProcessRow>> snapshot() override;
    std::optional<std::string> image_name(std::uint32_t pid) override;
    base::Result<bool> uses_folder(const ProcessRow& process, const std::filesystem::path& folder) override;
    base::Result<void> terminate(const ProcessRow& process) override;
    std::uint32_t own_pid() const override;

private:
    std::filesystem::path root_;
};

// Waits until the process has ended (an unreaped process counts as ended), at most `limit`.
// True when it ended or does not exist.
bool wait_for_process_exit(std::uint32_t pid, std::chrono::milliseconds limit);

}  // namespace nimbrel::platform::linux_backend
