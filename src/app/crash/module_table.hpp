#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace nimbrel::app {

// The executable file mappings of the process, read from /proc/self/maps outside any signal
// handler, so the handler can name the module an address lies in without calling the loader.
// Fixed-size storage: no allocation after construction.
class ModuleTable {
public:
    static constexpr std::size_t kMaxRanges = 2048;
    static constexpr std::size_t kPathPoolBytes = 96 * 1024;

    // Replaces the table with the executable, file-backed mappings of a maps text. Mappings past
    // the fixed limits are left out.
    void parse(std::string_view maps_text) noexcept;

    // The full path of the file mapped at the address; null when none is known.
    const char* find(std::uintptr_t address, std::size_t& path_length) const noexcept;

    std::size_t size() const noexcept { return count_; }

private:
    struct Range {
        std::uintptr_t start;
        std::uintptr_t end;
        std::uint32_t path_offset;
        std::uint32_t path_length;
    };
    Range ranges_[kMaxRanges];
    char pool_[kPathPoolBytes];
    std::size_t count_ = 0;
    std::size_t pool_used_ = 0;
};

// Reads /proc/self/maps again into the process-wide table the crash handler uses; call after
// libraries were loaded. Two tables alternate so a handler never reads one being rewritten.
void refresh_crash_module_table();

// The last path component of the module holding the address, from the process-wide table;
// async-signal-safe. `full_path` gets the whole path (null when none is known).
const char* crash_module_for(std::uintptr_t address, std::size_t& full_length, const char*& name,
                             std::size_t& name_length) noexcept;

}  // namespace nimbrel::app
