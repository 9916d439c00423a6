#include "framework/command.hpp"

#include <exception>
#include <nlohmann/json.hpp>
#include <type_traits>

#include "framework/command_context.hpp"
#include "framework/invocation.hpp"

namespace nimbrel::framework {
namespace {

template <class Result>
void run_body(Invocation& invocation, Result (*body)(CommandContext&)) {
    CommandContext context(invocation);
    try {
        auto result = body(context);
        if (!context.deferred()) {
            if constexpr (std::is_same_v<Result, nlohmann::ordered_json>) {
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

}  // namespace

void run_command_body(Invocation& invocation, nlohmann::json (*body)(CommandContext&)) { run_body(invocation, body); }

void run_command_body(Invocation& invocation, nlohmann::ordered_json (*body)(CommandContext&)) {
    run_body(invocation, body);
}

}  // namespace nimbrel::framework
