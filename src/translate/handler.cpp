#include "translate/handler.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <thread>

#include "account/auth_manager.hpp"
#include "i18n/system_locale.hpp"
#include "settings/settings.hpp"
#include "framework/cursor_screen.hpp"
#include "clipboard/clipboard_state.hpp"
#include "framework/log.hpp"
#include "translate/guards.hpp"
#include "translate/languages.hpp"
#include "translate/popup.hpp"
#include "translate/selection.hpp"
#include "translate/translate_client.hpp"
#include "translate/translate_commands.hpp"
#include "translate/translate_state.hpp"

namespace nimbrel::translate {
namespace {

using namespace std::chrono_literals;
constexpr const char* kHandlerTarget = "nimbrel_lib::translate";
constexpr std::string_view kTooLongPlaceholder = "(selection too long \u2014 see error below)";

std::chrono::milliseconds display_time(HudState state) {
    switch (state) {
        case HudState::Translating: return 90000ms;
        case HudState::Done: return 900ms;
        case HudState::NoSelection: return 2000ms;
        case HudState::TooLong: return 2500ms;
        case HudState::LoginRequired: return 2000ms;
        case HudState::Failed: return 2500ms;
        case HudState::PasteFailed: return 2500ms;
    }
    return 2500ms;
}

// The target takes the pasted text when it handles the paste keys, which a busy application does
// late; the clipboard is put back only once it has (or after kPasteReadLimit, or when another
// application copied meanwhile), and once it took every further form of the text it wanted.
constexpr auto kPasteReadLimit = 5000ms;

void wait_for_paste_read(platform::ClipboardWriter& writer, std::uint32_t reader_pid, std::uint64_t seen) {
    if (!clipboard::wait_for_paste_read(writer, reader_pid, seen, kPasteReadLimit) && writer.owns_content() != false) {
        framework::log::warn(kHandlerTarget, "[Translate] paste target did not read the clipboard within 5 s \u2014 restoring anyway");
    }
}

void emit_popup(framework::App& app, const char* event, const nlohmann::ordered_json& payload) {
    app.events().emit_to(kPopupLabel, event, payload);
}

void selection_translate_task(const std::shared_ptr<framework::App>& app, std::optional<std::string> name,
                              InFlightGuard flag) {
    (void)flag;  // held until the popup is open
    auto settings = app->state().try_get<settings::SettingsState>();
    if (name && settings && is_app_ignored(*settings, *name)) {
        framework::log::info(kHandlerTarget, fmt::format("[Translate] Skipping: frontmost app '{}' is on ignored list", *name));
        return;
    }
    const auto capture = get_selected_text(app->platform(), clipboard::clipboard_state(*app));
    if (!capture.text) {
        framework::log::info(kHandlerTarget, "[Translate] No selection \u2014 showing feedback popup");
        translate_state(*app).stream_generation.fetch_add(1);
        if (auto shown = show_with_text(app, std::nullopt); !shown) {
            framework::log::error(kHandlerTarget, "[Translate] popup::show_only failed: " + shown.error());
            return;
        }
        std::this_thread::sleep_for(50ms);
        emit_popup(*app, "translate:no_selection", nlohmann::ordered_json::object());
        return;
    }
    const auto& text = *capture.text;
    framework::log::info(kHandlerTarget, fmt::format("[Translate] Selection translate: got {} chars", char_count(text)));
    if (auto length = check_selection_length(text); !length) {
        // The placeholder is shown, never sent for translation.
        if (auto shown = show_with_text(app, std::string(kTooLongPlaceholder), true); !shown) {
            framework::log::error(kHandlerTarget, "[Translate] popup::show_with_text failed: " + shown.error());
            return;
        }
        std::this_thread::sleep_for(50ms);
        nlohmann::ordered_json payload;
        payload["message"] = length.error();
        emit_popup(*app, "translate:error", payload);
        return;
    }
    if (auto shown = show_with_text(app, text); !shown) {
        framework::log::error(kHandlerTarget, "[Translate] popup::show_with_text failed: " + shown.error());
    }
}

void silent_translate_task(const std::shared_ptr<framework::App>& app, std::optional<std::string> name,
                           InFlightGuard flag) {
    (void)flag;  // held to the end
    auto settings = app->state().try_get<settings::SettingsState>();
    auto auth = app->state().try_get<account::AuthManager>();
    if (!settings || !auth) return;
    const auto clear = [&] {
        translate_state(*app).hud_generation.fetch_add(1);
        clear_hud(*app);
    };
    if (name && is_app_ignored(*settings, *name)) {
        framework::log::info(kHandlerTarget, fmt::format("[Translate] Silent translate: skipped \u2014 frontmost app '{}' is on ignored list", *name));
        return;
    }
    if (!account::current_session_id(*auth)) {
        framework::log::info(kHandlerTarget, "[Translate] Silent translate: skipped \u2014 not logged in (open Settings to sign in)");
        show_hud(app, HudState::LoginRequired);
        return;
    }
    show_hud(app, HudState::Translating);
    const auto capture = get_selected_text(app->platform(), clipboard::clipboard_state(*app));
    if (!capture.text) {
        framework::log::warn(kHandlerTarget, "[Translate] Silent translate: no selected text found");
        show_hud(app, HudState::NoSelection);
        return;
    }
    const auto& text = *capture.text;
    framework::log::info(kHandlerTarget, fmt::format("[Translate] Silent translate: got {} chars", char_count(text)));
    if (auto length = check_selection_length(text); !length) {
        framework::log::warn(kHandlerTarget, "[Translate] Silent translate: " + length.error());
        show_hud(app, HudState::TooLong);
        return;
    }
    const auto session = account::current_session_id(*auth);
    if (!session) {
        framework::log::error(kHandlerTarget, "[Translate] Not logged in");
        show_hud(app, HudState::LoginRequired);
        return;
    }
    std::string model, system, user;
    {
        auto s = settings->lock();
        const auto first = resolve_first_locale(s->translate_first_language, s->language,
                                                i18n::system_ui_locale(*app->platform().env));
        const auto second = resolve_second_locale(s->translate_second_language, first);
        std::tie(system, user) = split_prompt(fill_prompt_template(s->translate_prompt, first, second));
        model = s->translate_model;
    }
    ClientConfig config;
    config.base = auth->service_base;
    auto translated = translate_blocking(config, *session, model, system, user, text);
    if (!translated) {
        framework::log::error(kHandlerTarget, "[Translate] Silent translate failed: " + translated.error());
        show_hud(app, HudState::Failed);
        return;
    }
    const auto& translation = *translated;
    framework::log::info(kHandlerTarget, fmt::format("[Translate] Silent translate done, {} chars", char_count(translation)));

    const auto& p = app->platform();
    const auto& state = clipboard::clipboard_state(*app);
    auto target = clipboard::previous_app_name(p, state);
    if (!target) target = foreground_app_name(p);
    if (target && is_app_ignored(*settings, *target)) {
        framework::log::warn(kHandlerTarget, fmt::format("[Translate] Silent translate: paste target '{}' is on ignored list \u2014 aborting paste", *target));
        clear();
        return;
    }
    if (!clipboard::previous_app_is_alive(p, state)) {
        framework::log::warn(kHandlerTarget, "[Translate] Silent translate: source app no longer alive \u2014 aborting paste before clipboard is touched");
        clear();
        return;
    }
    auto snapshot = clipboard::save_clipboard(p);
    if (!snapshot) {
        framework::log::error(kHandlerTarget, "[Translate] Silent translate: save_clipboard failed: " + snapshot.error());
        show_hud(app, HudState::PasteFailed);
        return;
    }
    const auto pasted = paste_over_selection(*app, translation, *snapshot);
    switch (pasted.outcome) {
        case PasteBack::Pasted: show_hud(app, HudState::Done); break;
        case PasteBack::NotPosted:
            framework::log::error(kHandlerTarget, "[Translate] Silent translate: simulate_paste could not post events");
            show_hud(app, HudState::PasteFailed);
            break;
        case PasteBack::NotInFront:
            framework::log::warn(kHandlerTarget, "[Translate] Silent translate: source app no longer alive or not foreground \u2014 skipping Ctrl+V, restoring clipboard");
            show_hud(app, HudState::PasteFailed);
            break;
        case PasteBack::WriteFailed:
            framework::log::error(kHandlerTarget, "[Translate] Silent translate: write failed: " + pasted.error);
            show_hud(app, HudState::PasteFailed);
            break;
    }
}

}  // namespace

const char* hud_state_name(HudState state) {
    switch (state) {
        case HudState::Translating: return "translating";
        case HudState::Done: return "done";
        case HudState::NoSelection: return "no_selection";
        case HudState::TooLong: return "too_long";
        case HudState::LoginRequired: return "login_required";
        case HudState::Failed: return "failed";
        case HudState::PasteFailed: return "paste_failed";
    }
    return "failed";
}

void clear_hud(framework::App& app) {
    app.events().emit_to(kHudLabel, "translate-hud-clear", nullptr);
    if (auto window = app.windows().get(kHudLabel)) (void)window->hide();
}

void show_hud(const std::shared_ptr<framework::App>& app, HudState state) {
    auto& hud_generation = translate_state(*app).hud_generation;
    const auto generation = hud_generation.fetch_add(1) + 1;
    if (auto window = app->windows().get(kHudLabel)) {
        (void)window->set_click_through(true);
        const auto screen = framework::get_cursor_screen(*app);
        const double s = screen.scale > 0 ? screen.scale : 1.0;
        const auto hw = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(420 * s)));
        const auto hh = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(64 * s)));
        const std::int32_t x = screen.physical_x + (screen.physical_width - hw) / 2;
        const std::int32_t y = screen.physical_y + static_cast<std::int32_t>(std::lround(screen.physical_height * 0.1));
        (void)window->set_outer_position({x, y});
        (void)window->set_inner_size({static_cast<std::uint32_t>(hw), static_cast<std::uint32_t>(hh)});
        (void)window->show();
    } else {
        framework::log::error(kHandlerTarget, "[TranslateHud] window not found");
    }
    app->spawn([app, &hud_generation, generation, state] {
        std::this_thread::sleep_for(40ms);
        if (hud_generation.load() != generation) return;
        nlohmann::ordered_json payload;
        payload["state"] = hud_state_name(state);
        app->events().emit_to(kHudLabel, "translate-hud-state", payload);
        const auto until = std::chrono::steady_clock::now() + display_time(state);
        // Wakes early when a newer state takes over, so no worker sleeps out 90 s for nothing.
        while (std::chrono::steady_clock::now() < until) {
            if (hud_generation.load() != generation) return;
            std::this_thread::sleep_for(50ms);
        }
        if (hud_generation.load() == generation) clear_hud(*app);
    });
}

PasteBackResult paste_over_selection(framework::App& app, const std::string& text,
                                     const clipboard::ClipboardSnapshot& snapshot) {
    const auto& p = app.platform();
    auto& state = clipboard::clipboard_state(app);
    PasteBackResult result;
    if (auto written = clipboard::write_text_to_clipboard(p, state, text); !written) {
        // Nothing is pasted: Ctrl+V would put whatever the clipboard held over the selection.
        result = {PasteBack::WriteFailed, written.error()};
        clipboard::restore_clipboard(p, state, snapshot);
        settle_self_writes(state);
        return result;
    }
    std::this_thread::sleep_for(50ms);
    clipboard::activate_previous_app(p, state);
    const auto previous = state.previous_app();
    if (previous.window != 0) (void)p.desktop_windows->wait_until_focused(previous.window, 300ms);
    if (clipboard::previous_app_is_alive(p, state) && clipboard::previous_app_is_foreground(p, state)) {
        const auto reads_before = p.clipboard_writer->content_reads(previous.pid);
        result.outcome = clipboard::simulate_paste(p) ? PasteBack::Pasted : PasteBack::NotPosted;
        if (reads_before && result.outcome == PasteBack::Pasted) {
            wait_for_paste_read(*p.clipboard_writer, previous.pid, *reads_before);
        } else {
            // The clipboard cannot tell when the target read it: give it a moment.
            std::this_thread::sleep_for(200ms);
        }
    } else {
        result.outcome = PasteBack::NotInFront;
    }
    if (p.clipboard_writer->owns_content() == false) {
        // Another application copied meanwhile: that newer copy stays, the snapshot is dropped.
        framework::log::info(kHandlerTarget, "[Translate] clipboard taken by another application during paste-back \u2014 not restoring");
    } else {
        clipboard::restore_clipboard(p, state, snapshot);
    }
    settle_self_writes(state);
    return result;
}

void on_selection_translate_hotkey(framework::App& app) {
    auto flag = hold_in_flight(app);
    if (!flag) {
        // The running operation keeps the flag and clears it itself; this press only cancels the
        // stream that fills the popup.
        framework::log::info(kHandlerTarget, "[Translate] Selection translate already in flight \u2014 superseding (press hotkey again to "
                           "start a new translation)");
        translate_state(app).stream_generation.fetch_add(1);
        emit_popup(app, "translate:abort", nlohmann::ordered_json::object());
        return;
    }
    clipboard::remember_previous_app(app.platform(), clipboard::clipboard_state(app));
    auto name = foreground_app_name(app.platform());
    auto handle = app.shared_from_this();
    auto shared_flag = std::make_shared<InFlightGuard>(std::move(*flag));
    app.spawn_blocking([handle, name, shared_flag]() mutable {
        selection_translate_task(handle, name, std::move(*shared_flag));
    });
}

void on_silent_translate_hotkey(framework::App& app) {
    auto flag = hold_in_flight(app);
    if (!flag) {
        framework::log::info(kHandlerTarget, "[Translate] Silent translate already in flight, ignoring");
        return;
    }
    clipboard::remember_previous_app(app.platform(), clipboard::clipboard_state(app));
    auto name = foreground_app_name(app.platform());
    auto handle = app.shared_from_this();
    auto shared_flag = std::make_shared<InFlightGuard>(std::move(*flag));
    app.spawn_blocking([handle, name, shared_flag]() mutable {
        silent_translate_task(handle, name, std::move(*shared_flag));
    });
}

void start_translation(framework::App& app) {
    if (auto hud = app.windows().get(kHudLabel)) (void)hud->set_click_through(true);
}

}  // namespace nimbrel::translate
