#pragma once

namespace nimbrel::base {

// The number of processors this process may run on (its affinity mask, which a container, a
// cgroup or taskset narrows), at least 1. std::thread::hardware_concurrency() counts every
// processor of the machine instead.
unsigned usable_cpu_count();

}  // namespace nimbrel::base
