#include "diagnostics/diagnostics_upload_commands.hpp"

#include <nlohmann/json.hpp>

#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "config/service_base.hpp"
#include "diagnostics/diagnostics_upload.hpp"

namespace nimbrel::diagnostics {

nlohmann::ordered_json cmd_upload_diagnostics(framework::CommandContext& ctx) {
    auto message = ctx.optional_arg<std::string>("message");
    auto& app = ctx.app();
    const auto& env = *app.platform().env;

    UploadInput input;
    input.service_base = config::service_base_from(env.get(config::kServiceBaseVariable));
    if (auto calls = app.state().try_get<UploadSessionCalls>(); calls && calls->current_session_id) {
        input.session_id = calls->current_session_id(app);
    }
    input.message = message.value_or("");
    input.log_folder = platform::log_folder(env);
    // This platform writes no crash dumps; the folder is where they would be, and is empty.
    if (auto local = platform::local_data_folder(env)) input.dump_folder = *local / "CrashDumps";
    input.facts = current_system_facts(env);
    input.host_name = read_host_name();

    auto handle = ctx.app_handle();
    try {
        return run_diagnostics_upload(
            input,
            [handle](const nlohmann::ordered_json& payload) { handle->events().emit(kDiagnosticsProgressEvent, payload); },
            [handle](std::function<void()> job) { handle->spawn_blocking(std::move(job)); });
    } catch (const UploadError& e) {
        throw framework::CommandError(e.what());
    }
}

}  // namespace nimbrel::diagnostics
