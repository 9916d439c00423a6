#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"

namespace nimbrel::platform {

// One running process as a snapshot saw it.
struct ProcessRow {
    std::uint32_t pid = 0;
    std::uint32_t parent_pid = 0;
    std::string image;             // file name of the process's executable
    std::uint64_t start_time = 0;  // tells this process from a later one with the same id (0: unknown)
};

// The system's processes, for finding and ending leftover helper processes.
class ProcessTable {
public:
    virtual ~ProcessTable() = default;
    // Every process, in the system's order; no value when the list cannot be read.
    virtual std::optional<std::vector<ProcessRow>> snapshot() = 0;
    // The file name of the process's executable; no value when it is unknown (or pid is 0).
    virtual std::optional<std::string> image_name(std::uint32_t pid) = 0;
    // Whether the process holds a file below the folder (open or mapped); fails with the reason
    // when that cannot be told.
    virtual base::Result<bool> uses_folder(const ProcessRow& process, const std::filesystem::path& folder) = 0;
    // Ends the process if it is still the one in the row; fails with the reason when it could not.
    virtual base::Result<void> terminate(const ProcessRow& process) = 0;
    virtual std::uint32_t own_pid() const = 0;
};

// The process and every process below it in a snapshot: the root first, each process before its
// children. A snapshot is not taken in one instant, so a reused id could close a loop; each
// process is taken once.
inline std::vector<std::uint32_t> process_tree(const std::vector<ProcessRow>& rows, std::uint32_t root) {
    std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> children;
    for (const auto& row : rows) children[row.parent_pid].push_back(row.pid);
    std::vector<std::uint32_t> tree{root};
    std::unordered_set<std::uint32_t> seen{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto it = children.find(tree[i]);
        if (it == children.end()) continue;
        for (std::uint32_t child : it->second) {
            if (seen.insert(child).second) tree.push_back(child);
        }
    }
    return tree;
}

}  // namespace nimbrel::platform
