#include "app/crash/module_table.hpp"

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

namespace nimbrel::app {
namespace {

bool parse_hex(std::string_view text, std::uintptr_t& value) noexcept {
    if (text.empty()) return false;
    value = 0;
    for (char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
        else return false;
        value = (value << 4) | digit;
    }
    return true;
}

// Splits off the next blank-separated field.
std::string_view next_field(std::string_view& line) noexcept {
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    auto field = line.substr(i, j - i);
    line.remove_prefix(j);
    return field;
}

}  // namespace

void ModuleTable::parse(std::string_view maps_text) noexcept {
    count_ = 0;
    pool_used_ = 0;
    std::string_view last_path;
    std::uint32_t last_offset = 0;
    while (!maps_text.empty()) {
        std::size_t eol = maps_text.find('\n');
        std::string_view line = maps_text.substr(0, eol);
        maps_text.remove_prefix(eol == std::string_view::npos ? maps_text.size() : eol + 1);

        // "start-end perms offset dev inode   path"
        std::string_view range = next_field(line);
        std::string_view perms = next_field(line);
        next_field(line);
        next_field(line);
        next_field(line);
        std::size_t p = 0;
        while (p < line.size() && line[p] == ' ') ++p;
        std::string_view path = line.substr(p);
        if (perms.size() < 3 || perms[2] != 'x' || path.empty() || path[0] != '/') continue;
        std::size_t dash = range.find('-');
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        if (dash == std::string_view::npos || !parse_hex(range.substr(0, dash), start) ||
            !parse_hex(range.substr(dash + 1), end) || end <= start) {
            continue;
        }
        if (count_ == kMaxRanges) break;
        if (path != last_path) {
            if (pool_used_ + path.size() > kPathPoolBytes) break;
            for (std::size_t k = 0; k < path.size(); ++k) pool_[pool_used_ + k] = path[k];
            last_offset = static_cast<std::uint32_t>(pool_used_);
            pool_used_ += path.size();
            last_path = path;
        }
        ranges_[count_++] = Range{start, end, last_offset, static_cast<std::uint32_t>(path.size())};
    }
}

const char* ModuleTable::find(std::uintptr_t address, std::size_t& path_length) const noexcept {
    for (std::size_t i = 0; i < count_; ++i) {
        if (address >= ranges_[i].start && address < ranges_[i].end) {
            path_length = ranges_[i].path_length;
            return pool_ + ranges_[i].path_offset;
        }
    }
    path_length = 0;
    return nullptr;
}

namespace {

// Two tables made at first use (outside any handler); `g_active` names the one handlers read.
ModuleTable* g_tables[2] = {nullptr, nullptr};
std::atomic<int> g_active{-1};
std::mutex g_refresh_mutex;

}  // namespace

void refresh_crash_module_table() {
    std::lock_guard g(g_refresh_mutex);
    if (g_tables[0] == nullptr) {
        // Live for the process: a handler may read them at any moment until the end.
        g_tables[0] = new ModuleTable();
        g_tables[1] = new ModuleTable();
    }
    std::ifstream in("/proc/self/maps", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int next = g_active.load() == 0 ? 1 : 0;
    g_tables[next]->parse(text);
    g_active.store(next, std::memory_order_release);
}

const char* crash_module_for(std::uintptr_t address, std::size_t& full_length, const char*& name,
                             std::size_t& name_length) noexcept {
    full_length = 0;
    name = nullptr;
    name_length = 0;
    int active = g_active.load(std::memory_order_acquire);
    if (active < 0) return nullptr;
    const char* path = g_tables[active]->find(address, full_length);
    if (path == nullptr) return nullptr;
    std::size_t slash = 0;
    for (std::size_t i = 0; i < full_length; ++i) {
        if (path[i] == '/') slash = i + 1;
    }
    name = path + slash;
    name_length = full_length - slash;
    return path;
}

}  // namespace nimbrel::app
