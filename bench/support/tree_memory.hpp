#pragma once
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

namespace nimbrel::bench {

// The proportional set size (PSS) of a process and every process below it, split by kind: the
// program itself, its WebKit web processes and its network process.
struct TreeMemory {
    double total = 0;
    double program = 0;
    double web = 0;
    double network = 0;
    double other = 0;
    int web_processes = 0;
    // Private dirty memory (Private_Dirty of smaps_rollup) of the whole tree, in MiB: what the
    // tree alone holds and no other process could share or the kernel drop.
    double private_dirty = 0;
    // Each process of the tree: pid -> (name, PSS in MiB).
    std::map<pid_t, std::pair<std::string, double>> processes;
};

// The process's PSS in MiB; nothing for one that has ended (not yet reaped).
std::optional<double> pss_mib(pid_t pid);
// The process's private dirty memory in MiB; nothing for one that has ended.
std::optional<double> private_dirty_mib(pid_t pid);

TreeMemory measure_tree(pid_t root);

}  // namespace nimbrel::bench
