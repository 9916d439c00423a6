#include "translate/translate_commands.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <future>

#include "account/auth_manager.hpp"
#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "i18n/system_locale.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "framework/log.hpp"
#include "clipboard/clip_records.hpp"
#include "clipboard/clip_store.hpp"
#include "clipboard/clipboard_state.hpp"
#include "clipboard/content_hash.hpp"
#include "clipboard/paste.hpp"
#include "translate/guards.hpp"
#include "translate/handler.hpp"
#include "translate/popup.hpp"
#include "translate/languages.hpp"
#include "translate/translate_client.hpp"
#include "translate/translate_state.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kTranslateCommandsTarget = "nimbrel_lib::translate";

// Emits to the popup only while the stream is the current one.
void emit_if_current(framework::App& app, std::uint64_t id, const char* event, const nlohmann::ordered_json& payload) {
    if (translate_state(app).stream_generation.load() != id) return;
    app.events().emit_to(kPopupLabel, event, payload);
}

}  // namespace

nlohmann::ordered_json cmd_translate_get_models(framework::CommandContext&) {
    auto list = nlohmann::ordered_json::array();
    for (const auto& m : kModels) {
        nlohmann::ordered_json row;
        row["id"] = m.id;
        row["name"] = m.name;
        row["provider"] = m.provider;
        row["cost_multiplier"] = static_cast<float>(m.cost_tenths) / 10.0f;
        list.push_back(std::move(row));
    }
    return list;
}

nlohmann::ordered_json cmd_translate_get_settings(framework::CommandContext& ctx) {
    const auto s = ctx.state<settings::SettingsState>("state")->snapshot();
    nlohmann::ordered_json view;
    view["first_language"] = s.translate_first_language;
    view["model"] = s.translate_model;
    view["prompt"] = s.translate_prompt;
    view["second_language"] = s.translate_second_language;
    view["selection_hotkey"] = s.translate_selection_hotkey;
    view["silent_hotkey"] = s.translate_silent_hotkey;
    return view;
}

nlohmann::json cmd_translate_save_model(framework::CommandContext& ctx) {
    const auto model = ctx.arg<std::string>("model");
    auto state = ctx.state<settings::SettingsState>("state");
    auto settings = state->lock();
    settings->translate_model = model;
    auto folder = platform::roaming_data_folder(*ctx.app().platform().env);
    if (!folder) throw framework::CommandError("unknown path: neither XDG_DATA_HOME nor HOME is set");
    if (auto saved = settings::save_settings_file(*settings, *folder); !saved) throw framework::CommandError(saved.error());
    return nullptr;
}

nlohmann::ordered_json cmd_resolve_translate_languages(framework::CommandContext& ctx) {
    const auto first_arg = ctx.arg<std::string>("first");
    const auto second_arg = ctx.arg<std::string>("second");
    const auto language = ctx.state<settings::SettingsState>("state")->lock()->language;
    const auto first = resolve_first_locale(first_arg, language, i18n::system_ui_locale(*ctx.app().platform().env));
    const auto second = resolve_second_locale(second_arg, first);
    nlohmann::ordered_json out;
    out["first_locale"] = first;
    out["first_name"] = locale_language_name(first);
    out["second_locale"] = second;
    out["second_name"] = locale_language_name(second);
    return out;
}

nlohmann::json cmd_translate_start(framework::CommandContext& ctx) {
    const auto text = ctx.arg<std::string>("text");
    const auto model_arg = ctx.optional_arg<std::string>("model");
    const auto prompt_arg = ctx.optional_arg<std::string>("prompt");
    auto& app = ctx.app();
    auto& stream_generation = translate_state(app).stream_generation;
    stream_generation.fetch_add(1);

    auto settings_state = ctx.state<settings::SettingsState>("state");
    if (auto allowed = ensure_target_app_allowed(app, *settings_state); !allowed) {
        throw framework::CommandError(allowed.error());
    }
    auto auth = ctx.state<account::AuthManager>("auth");
    const auto session = account::current_session_id(*auth);
    if (!session) throw framework::CommandError("Not logged in. Please login in Settings first.");

    std::string model, system, user;
    {
        auto s = settings_state->lock();
        model = model_arg.value_or(s->translate_model);
        const auto first =
            resolve_first_locale(s->translate_first_language, s->language, i18n::system_ui_locale(*app.platform().env));
        const auto second = resolve_second_locale(s->translate_second_language, first);
        std::tie(system, user) = split_prompt(fill_prompt_template(prompt_arg.value_or(s->translate_prompt), first, second));
    }
    const std::uint64_t id = stream_generation.fetch_add(1) + 1;
    framework::log::debug(kTranslateCommandsTarget, fmt::format("[Translate] Starting stream id={} model={}", id, model));
    auto headers = build_translate_headers(*session);
    if (!headers) throw framework::CommandError(std::string(kInvalidSessionText));

    ClientConfig config;
    config.base = auth->service_base;
    auto app_handle = ctx.app_handle();
    auto result = stream_translation(config, *headers, model, system, user, text, id, stream_generation,
                                     [&](const std::string& chunk) {
                                         nlohmann::ordered_json payload;
                                         payload["text"] = chunk;
                                         emit_if_current(*app_handle, id, "translate:chunk", payload);
                                     });
    switch (result.kind) {
        case StreamResult::Kind::Superseded: throw framework::CommandError(result.error);
        case StreamResult::Kind::Failed: {
            framework::log::error(kTranslateCommandsTarget, "[Translate] " + result.error);
            nlohmann::ordered_json payload;
            payload["message"] = result.error;
            emit_if_current(*app_handle, id, "translate:error", payload);
            throw framework::CommandError(result.error);
        }
        case StreamResult::Kind::Finished: break;
    }
    nlohmann::ordered_json payload;
    payload["text"] = result.text;
    emit_if_current(*app_handle, id, "translate:done", payload);
    return result.text;
}

nlohmann::json cmd_translate_hide_popup(framework::CommandContext& ctx) {
    translate_state(ctx.app()).stream_generation.fetch_add(1);
    hide_popup(ctx.app());
    return nullptr;
}

nlohmann::json cmd_translate_popup_ready(framework::CommandContext& ctx) {
    translate_state(ctx.app()).popup.ready = true;
    return nullptr;
}

nlohmann::json cmd_translate_set_pinned(framework::CommandContext& ctx) {
    translate_state(ctx.app()).popup.pinned = ctx.arg<bool>("pinned");
    return nullptr;
}

nlohmann::json cmd_translate_resize(framework::CommandContext& ctx) {
    const auto width = ctx.arg<double>("width");
    const auto height = ctx.arg<double>("height");
    popup_resize(ctx.app(), width, height);
    return nullptr;
}

nlohmann::json cmd_start_dragging(framework::CommandContext& ctx) {
    auto window = ctx.app().windows().get(ctx.window_label());
    if (!window || !window->start_dragging()) throw framework::CommandError("this window cannot be moved");
    return nullptr;
}

nlohmann::json cmd_translate_copy(framework::CommandContext& ctx) {
    const auto text = ctx.arg<std::string>("text");
    auto& app = ctx.app();
    if (auto written = clipboard::write_text_to_clipboard(app.platform(), clipboard::clipboard_state(app), text); !written) {
        throw framework::CommandError("Clipboard write error: " + written.error());
    }
    auto db = ctx.state<clipboard::DbState>("db");
    try {
        clipboard::NewClip clip;
        clip.content_type = clipboard::ContentType::Text;
        clip.text_content = text;
        clip.source_app = "Translation";
        clip.content_hash = clipboard::text_content_hash(text);
        if (auto found = clipboard::find_by_hash(*db, clip.content_hash)) {
            try {
                clipboard::touch_clip(*db, found->id);
            } catch (const std::exception&) {
            }
        } else {
            try {
                auto record = clipboard::insert_clip(*db, std::move(clip));
                clipboard::emit_clipboard_changed(app.events(), clipboard::clip_summary_from_record(record));
            } catch (const std::exception& e) {
                framework::log::error(kTranslateCommandsTarget, std::string("[Translate] copy: insert_clip failed: ") + e.what());
            }
        }
    } catch (const std::exception& e) {
        framework::log::error(kTranslateCommandsTarget, std::string("[Translate] copy: find_by_hash failed: ") + e.what());
    }
    return nullptr;
}

nlohmann::json cmd_translate_replace(framework::CommandContext& ctx) {
    const auto text = ctx.arg<std::string>("text");
    auto& app = ctx.app();
    auto settings = ctx.state<settings::SettingsState>("state");
    if (auto allowed = ensure_target_app_allowed(app, *settings); !allowed) {
        throw framework::CommandError(allowed.error());
    }
    const auto flag = hold_in_flight(app);
    // The running operation keeps its flag; this call only steps aside.
    if (!flag) throw framework::CommandError("Another translate operation is in progress.");
    const auto& p = app.platform();
    if (!clipboard::previous_app_is_alive(p, clipboard::clipboard_state(app))) {
        throw framework::CommandError("Source app is no longer available. Copy the translation and paste it manually.");
    }
    note_popup_hidden(app);
    {
        auto hidden = std::make_shared<std::promise<void>>();
        auto done = hidden->get_future();
        app.run_on_main([&app, hidden] {
            if (auto window = app.windows().get(kPopupLabel)) (void)window->hide();
            hidden->set_value();
        });
        done.wait_for(std::chrono::seconds(2));
    }
    auto snapshot = clipboard::save_clipboard(p);
    if (!snapshot) throw framework::CommandError(snapshot.error());
    const auto pasted = paste_over_selection(app, text, *snapshot);
    const auto show_again = [&app] {
        app.run_on_main([&app] {
            if (auto window = app.windows().get(kPopupLabel)) (void)window->present();
        });
    };
    switch (pasted.outcome) {
        case PasteBack::Pasted:
        case PasteBack::NotPosted: return nullptr;
        case PasteBack::WriteFailed:
            show_again();
            throw framework::CommandError(pasted.error);
        case PasteBack::NotInFront:
            framework::log::warn(kTranslateCommandsTarget, "[Translate] Replace: source app no longer alive or not foreground \u2014 skipping Ctrl+V, "
                               "restoring clipboard");
            // The popup comes back with the translation, so the user can still copy it.
            show_again();
            throw framework::CommandError(
                "Couldn't bring the source app back to the front. Copy the translation and paste it manually.");
    }
    return nullptr;
}

}  // namespace nimbrel::translate
