#pragma once
// The growth of this process's peak resident memory while some work runs: the check that a
// transfer never buffers without bound. Used with generous limits, as a correctness check of
// "flat", never as a measure of speed.
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>

namespace nimbrel::testing {

// A "Vm...:  1234 kB" line of /proc/self/status, in bytes.
inline std::uint64_t status_bytes(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
    throw std::runtime_error("/proc/self/status has no " + field);
}

// The peak is reset to the present size first (Linux's clear_refs), so a larger peak of an
// earlier test in this process cannot hide the growth.
template <class Work>
std::uint64_t peak_memory_growth(Work&& work) {
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        if (!clear.flush()) throw std::runtime_error("cannot reset the peak resident size");
    }
    const std::uint64_t before = status_bytes("VmRSS");
    work();
    const std::uint64_t peak = status_bytes("VmHWM");
    return peak > before ? peak - before : 0;
}

inline constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

}  // namespace nimbrel::testing
