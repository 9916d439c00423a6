#pragma once
#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string_view>

#include "framework/command_context.hpp"
#include "framework/invocation.hpp"

namespace nimbrel::framework {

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

// The entry of a body written as `nlohmann::json body(CommandContext&)` (or returning an
// `nlohmann::ordered_json` when the key order of the answer is part of its form). Argument
// failures and the body's CommandError become the rejection text; any result resolves the call.
template <auto Body>
void command_entry(Invocation& invocation) {
    CommandContext context(invocation);
    try {
        auto result = Body(context);
        if (!context.deferred()) {
            if constexpr (std::is_same_v<decltype(result), nlohmann::ordered_json>) {
                invocation.reply.resolve_ordered(result);
            } else {
                invocation.reply.resolve(std::move(result));
            }
        }
    } catch (const ArgError& e) {
        invocation.reply.reject(e.what());
    } catch (const CommandError& e) {
        invocation.reply.reject(e.what());
    } catch (const std::exception& e) {
        report_command_exception(invocation, e.what());
        invocation.reply.reject(e.what());
    }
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
