#pragma once
#include <span>
#include <string_view>

#include "framework/command.hpp"

namespace nimbrel::framework {

// Routes page calls by exact name over a static table sorted with row_less. Matching compares
// only names of equal length and never allocates.
class Dispatcher {
public:
    explicit Dispatcher(std::span<const CommandRow> table) : table_(table) {}

    const CommandRow* find(std::string_view name) const noexcept;

    // True when the name is known and the command was started (synchronous ones have answered
    // by then); false leaves the Invocation unanswered for the bridge to reject.
    bool dispatch(Invocation&& invocation) const;

    std::span<const CommandRow> table() const { return table_; }

private:
    std::span<const CommandRow> table_;
};

// The bridge's text for a name that no table holds.
std::string command_not_found_text(std::string_view name);

}  // namespace nimbrel::framework
