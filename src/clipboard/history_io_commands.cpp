#include "clipboard/history_io_commands.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <limits>

#include "base/atomic_write_file.hpp"
#include "settings/settings.hpp"
#include "clipboard/clip_images.hpp"
#include "clipboard/command_support.hpp"
#include "clipboard/history_export.hpp"
#include "clipboard/history_import.hpp"
#include "diagnostics/tracker.hpp"
#include "framework/log.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kHistoryIoCommandsTarget = "nimbrel_lib::commands";

// What was skipped and what the history limit will keep, in the log. The import does not prune:
// the next capture does, and the page tells the user from the same max_clips.
void report_import(framework::CommandContext& ctx, const ImportResult& result) {
    std::uint64_t max_clips = std::numeric_limits<std::uint64_t>::max();
    if (auto settings = ctx.app().state().try_get<settings::SettingsState>()) max_clips = settings->snapshot().max_clips;
    for (const auto& [level, line] : import_report_lines(result, max_clips)) framework::log::write(level, kHistoryIoCommandsTarget, line);
}

}  // namespace

nlohmann::json cmd_export_history(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    return or_reject([&] { return export_document(read_export_items(*db)); });
}

nlohmann::json cmd_export_history_to_file(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    std::string document;
    std::size_t count = 0;
    {
        auto items = or_reject([&] { return read_export_items(*db); });
        count = items.size();
        document = export_document(items);
    }
    auto& platform = ctx.app().platform();
    auto path = export_folder(*platform.env) / export_file_name(*platform.clock);
    // Written beside the target and renamed over it, so a failed export never leaves half a file
    // in place of an earlier one.
    if (auto written = base::atomic_write_file(path, document); !written) {
        throw framework::CommandError("Failed to write: " + written.error());
    }
    diagnostics::track(*tracker, "history_exported", {{"clip_count", count}});
    std::error_code ec;
    auto final_path = std::filesystem::canonical(path, ec);
    if (ec) final_path = path;
    framework::log::info(kHistoryIoCommandsTarget, fmt::format("[Export] Saved to {}", path_text(final_path)));
    return path_text(final_path);
}

nlohmann::json cmd_import_history(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto json = ctx.arg<std::string>("json");
    auto result = or_reject([&] { return import_history_document(*db, json); });
    diagnostics::track(*tracker, "history_imported", {{"clip_count", result.added}});
    report_import(ctx, result);
    return result.added;
}

nlohmann::json cmd_import_history_from_file(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto path = ctx.arg<std::string>("path");
    auto result = or_reject([&] { return import_history_document(*db, read_import_file(path)); });
    diagnostics::track(*tracker, "history_imported", {{"clip_count", result.added}});
    framework::log::info(kHistoryIoCommandsTarget, fmt::format("[Import] Imported {} clips from {}", result.added, path));
    report_import(ctx, result);
    return result.added;
}

}  // namespace nimbrel::clipboard
