#include "support/tree_memory.hpp"

#include <cstdint>
#include <fstream>
#include <vector>

#include "platform/linux/proc_process_table.hpp"

namespace nimbrel::bench {

namespace {

// One "<Key>: <kB> kB" line of the process's smaps_rollup, in MiB.
std::optional<double> rollup_mib(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
    }
    return std::nullopt;
}

}  // namespace

std::optional<double> pss_mib(pid_t pid) { return rollup_mib(pid, "Pss:"); }

std::optional<double> private_dirty_mib(pid_t pid) { return rollup_mib(pid, "Private_Dirty:"); }

TreeMemory measure_tree(pid_t root) {
    TreeMemory m;
    const auto root_pid = static_cast<std::uint32_t>(root);
    const auto rows = platform::linux_backend::ProcProcessTable().snapshot().value_or(std::vector<platform::ProcessRow>{});
    std::map<std::uint32_t, std::string> image;
    for (const auto& row : rows) image[row.pid] = row.image;
    for (std::uint32_t p : platform::process_tree(rows, root_pid)) {
        auto pss = pss_mib(static_cast<pid_t>(p));
        if (!pss && p != root_pid) continue;
        const double mib = pss.value_or(0);
        m.total += mib;
        m.private_dirty += private_dirty_mib(static_cast<pid_t>(p)).value_or(0);
        // Matched on the first 15 characters: all of the name the kernel keeps when the
        // executable cannot be read.
        const std::string& name = image[p];
        m.processes[static_cast<pid_t>(p)] = {name, mib};
        if (p == root_pid) {
            m.program += mib;
        } else if (name.rfind("WebKitWebProces", 0) == 0) {
            m.web += mib;
            ++m.web_processes;
        } else if (name.rfind("WebKitNetworkPr", 0) == 0) {
            m.network += mib;
        } else {
            m.other += mib;
        }
    }
    return m;
}

}  // namespace nimbrel::bench
