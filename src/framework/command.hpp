#pragma once
#include <algorithm>
#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

namespace nimbrel::framework {

class CommandContext;
struct Invocation;

enum class CommandMode { Sync, Async };

// Runs one command for an Invocation: takes the arguments, runs the body, answers.
using CommandEntry = void (*)(Invocation&);

struct CommandRow {
    std::string_view name;
    CommandMode mode;
    CommandEntry entry;
};

// Logs a body that ended with an unexpected exception; such a call is rejected with its text.
void report_command_exception(const Invocation& invocation, const char* what);

// Runs a body for an Invocation: argument failures and the body's CommandError become the
// rejection text; any result resolves the call (an nlohmann::ordered_json keeps its key order).
// Compiled once here, so that the tables' entries below cost a call each, not a copy of this.
void run_command_body(Invocation& invocation, nlohmann::json (*body)(CommandContext&));
void run_command_body(Invocation& invocation, nlohmann::ordered_json (*body)(CommandContext&));

// The entry of a body written as `nlohmann::json body(CommandContext&)` (or returning an
// `nlohmann::ordered_json` when the key order of the answer is part of its form).
template <auto Body>
void command_entry(Invocation& invocation) {
    run_command_body(invocation, Body);
}

// Orders rows by name length, then by bytes: the order the dispatcher's lookup relies on.
constexpr bool row_less(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

template <std::size_t... N>
constexpr auto make_command_table(const std::array<CommandRow, N>&... parts) {
    std::array<CommandRow, (N + ... + 0)> table{};
    std::size_t i = 0;
    ((std::copy(parts.begin(), parts.end(), table.begin() + static_cast<std::ptrdiff_t>(i)), i += N), ...);
    std::sort(table.begin(), table.end(), [](const CommandRow& a, const CommandRow& b) { return row_less(a.name, b.name); });
    return table;
}

template <std::size_t N>
constexpr bool names_unique(const std::array<CommandRow, N>& table) {
    for (std::size_t i = 1; i < N; ++i) {
        if (table[i - 1].name == table[i].name) return false;
    }
    return true;
}

}  // namespace nimbrel::framework
