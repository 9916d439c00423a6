#include "translate/translate_commands.hpp"

#include <fmt/format.h>

#include "account/auth_manager.hpp"
#include "app/app_folders.hpp"
#include "app/i18n/system_locale.hpp"
#include "app/settings/settings.hpp"
#include "app/settings/settings_file.hpp"
#include "framework/log.hpp"
#include "translate/guards.hpp"
#include "translate/languages.hpp"
#include "translate/translate_client.hpp"

namespace nimbrel::translate {
namespace {

constexpr const char* kTarget = "nimbrel_lib::translate";

// Emits to the popup only while the stream is the current one.
void emit_if_current(framework::App& app, std::uint64_t id, const char* event, const nlohmann::ordered_json& payload) {
    if (stream_generation().load() != id) return;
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
    const auto s = ctx.state<app::SettingsState>("state")->snapshot();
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
    auto state = ctx.state<app::SettingsState>("state");
    auto settings = state->lock();
    settings->translate_model = model;
    auto folder = app::roaming_data_folder(*ctx.app().platform().env);
    if (!folder) throw framework::CommandError("unknown path: neither XDG_DATA_HOME nor HOME is set");
    if (auto error = app::save_settings_file(*settings, *folder)) throw framework::CommandError(*error);
    return nullptr;
}

nlohmann::ordered_json cmd_resolve_translate_languages(framework::CommandContext& ctx) {
    const auto first_arg = ctx.arg<std::string>("first");
    const auto second_arg = ctx.arg<std::string>("second");
    const auto language = ctx.state<app::SettingsState>("state")->lock()->language;
    const auto first = resolve_first_locale(first_arg, language, app::i18n::system_ui_locale(*ctx.app().platform().env));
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
    stream_generation().fetch_add(1);

    auto settings_state = ctx.state<app::SettingsState>("state");
    if (auto blocked = ensure_target_app_allowed(app, *settings_state)) throw framework::CommandError(*blocked);
    auto auth = ctx.state<account::AuthManager>("auth");
    const auto session = account::current_session_id(*auth);
    if (!session) throw framework::CommandError("Not logged in. Please login in Settings first.");

    std::string model, system, user;
    {
        auto s = settings_state->lock();
        model = model_arg.value_or(s->translate_model);
        const auto first =
            resolve_first_locale(s->translate_first_language, s->language, app::i18n::system_ui_locale(*app.platform().env));
        const auto second = resolve_second_locale(s->translate_second_language, first);
        std::tie(system, user) = split_prompt(fill_prompt_template(prompt_arg.value_or(s->translate_prompt), first, second));
    }
    const std::uint64_t id = stream_generation().fetch_add(1) + 1;
    log::debug(kTarget, fmt::format("[Translate] Starting stream id={} model={}", id, model));
    auto headers = build_translate_headers(*session);
    if (!headers) throw framework::CommandError(std::string(kInvalidSessionText));

    ClientConfig config;
    config.base = auth->service_base;
    auto app_handle = ctx.app_handle();
    auto result = stream_translation(config, *headers, model, system, user, text, id, stream_generation(),
                                     [&](const std::string& chunk) {
                                         nlohmann::ordered_json payload;
                                         payload["text"] = chunk;
                                         emit_if_current(*app_handle, id, "translate:chunk", payload);
                                     });
    switch (result.kind) {
        case StreamResult::Kind::Superseded: throw framework::CommandError(result.error);
        case StreamResult::Kind::Failed: {
            log::error(kTarget, "[Translate] " + result.error);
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

}  // namespace nimbrel::translate
