#include "app/logging/frontend_log_command.hpp"

#include <nlohmann/json.hpp>

#include "base/sanitize.hpp"
#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::app {

void record_frontend_log(std::string_view level, std::string_view target, std::string_view message) {
    std::string clean_target = base::sanitize_single_line(target, 64);
    if (clean_target.empty()) clean_target = "frontend";
    std::string clean_message = base::mark_continuation_lines(base::sanitize_multi_line(message, 4096));

    framework::log::Level lvl = framework::log::Level::Info;
    if (level == "error") lvl = framework::log::Level::Error;
    else if (level == "warn") lvl = framework::log::Level::Warn;
    else if (level == "debug") lvl = framework::log::Level::Debug;
    else if (level == "trace") lvl = framework::log::Level::Trace;

    framework::log::write(lvl, "frontend", "[" + clean_target + "] " + clean_message);
}

nlohmann::json cmd_record_frontend_log(framework::CommandContext& ctx) {
    auto level = ctx.arg<std::string>("level");
    auto target = ctx.arg<std::string>("target");
    auto message = ctx.arg<std::string>("message");
    record_frontend_log(level, target, message);
    return nullptr;
}

}  // namespace nimbrel::app
