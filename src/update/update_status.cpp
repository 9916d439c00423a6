#include "update/update_status.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "framework/command_context.hpp"
#include "framework/log.hpp"

namespace nimbrel::update {
namespace {

constexpr std::string_view kUpdateStatusTarget = "nimbrel_lib::update";

template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateStatus& s) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["checking"] = s.checking;
    j["available"] = s.available;
    j["downloading"] = s.downloading;
    j["downloaded"] = s.downloaded;
    j["version"] = or_null(s.version);
    j["progress"] = s.progress;
    j["error"] = or_null(s.error);
    j["last_check_at"] = or_null(s.last_check_at);
    j["release_notes"] = or_null(s.release_notes);
    j["downloaded_bytes"] = s.downloaded_bytes;
    j["total_bytes"] = or_null(s.total_bytes);
    j["error_step"] = or_null(s.error_step);
    return j;
}

UpdateStatus snapshot_update_status(UpdateService& service) { return service.status.snapshot(); }

std::string debug_optional_text(const std::optional<std::string>& text) {
    if (!text) return "None";
    std::string out = "Some(\"";
    for (unsigned char c : *text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\")";
}

std::string update_status_line(const UpdateStatus& s) {
    return fmt::format(
        "[Update] Status: checking={}, available={}, downloading={}, downloaded={}, version={}, progress={:.1f}%, "
        "error={}",
        s.checking, s.available, s.downloading, s.downloaded, debug_optional_text(s.version), s.progress,
        debug_optional_text(s.error));
}

void show_update_in_tray(framework::App& app, bool show_badge, bool update_ready,
                         const std::optional<std::string>& version) {
    auto calls = app.state().try_get<UpdateTrayCalls>();
    if (calls && calls->show) calls->show(app, show_badge, update_ready, version);
}

void emit_update_status(framework::App& app, const UpdateStatus& status) {
    app.events().emit("update-status", to_json(status));
}

void publish_update_status(framework::App& app, UpdateService& service) {
    auto status = snapshot_update_status(service);
    framework::log::info(kUpdateStatusTarget, update_status_line(status));
    show_update_in_tray(app, status.downloaded, status.downloaded, status.version);
    emit_update_status(app, status);
}

nlohmann::ordered_json cmd_get_update_status(framework::CommandContext& ctx) {
    auto service = ctx.state<UpdateService>("updateService");
    return to_json(snapshot_update_status(*service));
}

}  // namespace nimbrel::update
