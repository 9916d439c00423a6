#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::platform {

// One running process as a snapshot saw it.
struct ProcessRow {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string image;             // file name of the process's executable
    std::uint64_t start_time = 0;  // tells this process from a later one with the same id (0: unknown)
};

// Whether a process holds a file below a folder (open or mapped), or why that cannot be told.
struct FolderUse {
    bool uses = false;
    std::optional<std::string> error;
};

// The system's processes, for finding and ending leftover helper processes.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process, in the system's order; no value when the list cannot be read.
    virtual std::optional<std::vector<ProcessRow>> snapshot() = 0;
    // The file name of the process's executable; no value when it is unknown (or pid is 0).
    virtual std::optional<std::string> image_name(std::uint32_t pid) = 0;
    virtual FolderUse uses_folder(const ProcessRow& process, const std::filesystem::path& folder) = 0;
    // Ends the process if it is still the one in the row; the error text when it could not.
    virtual std::optional<std::string> terminate(const ProcessRow& process) = 0;
    virtual std::uint32_t own_pid() const = 0;
};

}  // namespace nimbrel::platform
