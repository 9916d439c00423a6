#include "clipboard/paste_commands.hpp"

#include "clipboard/panel_calls.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/command_support.hpp"
#include "clipboard/paste.hpp"
#include "clipboard/restore_clip.hpp"
#include "diagnostics/tracker.hpp"

namespace nimbrel::clipboard {
namespace {

constexpr const char* kNotFound = "Clip not found";

// A deleted clip has lost its picture and formats; it is not found, as for an unknown id.
void require_live(DbState& db, std::int64_t id) {
    if (!or_reject([&] { return is_live_clip(db, id); })) throw framework::CommandError(kNotFound);
}

// The clip's content type name, or the restore's error as the call's rejection.
std::string restore(DbState& db, framework::App& app, std::int64_t id) {
    auto result = restore_clip_to_clipboard(db, app.platform(), clipboard_state(app), id);
    if (!result) throw framework::CommandError(result.error());
    return *result;
}

// The panel goes away and the application that had the focus gets it back before anything is
// written, so that the paste lands there even when the call then fails.
void return_focus(framework::CommandContext& ctx) {
    auto& p = ctx.app().platform();
    auto& state = clipboard_state(ctx.app());
    hide_panel(ctx.app());
    activate_previous_app(p, state);
    // The keys go as soon as the desktop says the application has the focus; the fixed wait is
    // only the limit, for a desktop that never says so.
    auto window = state.previous_app().window;
    auto started = p.clock->steady_now();
    if (window != 0 && p.desktop_windows->wait_until_focused(window, kRefocusDelay)) return;
    auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(p.clock->steady_now() - started);
    if (waited < kRefocusDelay) p.clock->sleep_for(kRefocusDelay - waited);
}

// The paste keys into the application; a paste whose keys did not all go is a failed paste.
void send_paste_keys(const platform::Platform& p) {
    if (!simulate_paste(p)) throw framework::CommandError(kPasteKeysNotSent);
}

}  // namespace

nlohmann::json cmd_copy_clip(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto id = ctx.arg<std::int64_t>("id");
    require_live(*db, id);
    auto type = restore(*db, ctx.app(), id);
    diagnostics::track(*tracker, "clip_copied", {{"content_type", type}});
    return nullptr;
}

nlohmann::json cmd_paste_clip(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto id = ctx.arg<std::int64_t>("id");
    return_focus(ctx);
    require_live(*db, id);
    auto& p = ctx.app().platform();
    auto type = restore(*db, ctx.app(), id);
    send_paste_keys(p);
    diagnostics::track(*tracker, "clip_pasted", {{"content_type", type}});
    return nullptr;
}

nlohmann::json cmd_paste_clip_plain(framework::CommandContext& ctx) {
    auto db = ctx.state<DbState>("state");
    auto tracker = ctx.state<diagnostics::Tracker>("tracker");
    auto id = ctx.arg<std::int64_t>("id");
    return_focus(ctx);
    require_live(*db, id);
    auto clip = or_reject([&] { return get_clip_by_id(*db, id); });
    if (!clip) throw framework::CommandError(kNotFound);
    // Without text there is nothing to paste: the paste keys would paste whatever the clipboard holds.
    if (!clip->text_content) return nullptr;
    auto& p = ctx.app().platform();
    if (auto written = write_text_to_clipboard(p, clipboard_state(ctx.app()), *clip->text_content); !written) {
        throw framework::CommandError(written.error());
    }
    try {
        touch_clip(*db, id);
    } catch (const std::exception&) {
        // The text is pasted either way; a missed use count is no failure.
    }
    send_paste_keys(p);
    diagnostics::track(*tracker, "clip_pasted_plain");
    return nullptr;
}

}  // namespace nimbrel::clipboard
