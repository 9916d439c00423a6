#include "framework/dispatcher.hpp"

#include <memory>

#include "framework/app.hpp"
#include "framework/invocation.hpp"
#include "framework/log.hpp"

namespace nimbrel::framework {

const CommandRow* Dispatcher::find(std::string_view name) const noexcept {
    auto it = std::lower_bound(table_.begin(), table_.end(), name,
                               [](const CommandRow& row, std::string_view n) { return row_less(row.name, n); });
    if (it == table_.end() || it->name != name) return nullptr;
    return &*it;
}

bool Dispatcher::dispatch(Invocation&& invocation) const {
    const CommandRow* row = find(invocation.command);
    if (row == nullptr) return false;
    if (row->mode == CommandMode::Sync) {
        row->entry(invocation);
        return true;
    }
    auto app = invocation.app;
    auto owned = std::make_shared<Invocation>(std::move(invocation));
    app->spawn([owned, entry = row->entry] { entry(*owned); });
    return true;
}

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

void report_command_exception(const Invocation& invocation, const char* what) {
    log::error("nimbrel_lib", "[App] command " + invocation.command + " failed: " + what);
}

}  // namespace nimbrel::framework
