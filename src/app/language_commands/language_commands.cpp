#include "app/language_commands/language_commands.hpp"

#include "framework/command_context.hpp"
#include "platform/app_folders.hpp"
#include "i18n/locale_tags.hpp"
#include "i18n/localize.hpp"
#include "settings/settings.hpp"
#include "settings/settings_file.hpp"
#include "app/tray/tray.hpp"

namespace nimbrel::app {

void emit_language_changed(framework::App& app, const std::string& language) {
    app.events().emit("language-changed", nlohmann::json(language));
}

void follow_language_direction(framework::App& app) {
    auto direction = app.platform().text_direction;
    if (!direction) return;
    auto state = app.state().try_get<i18n::I18nState>();
    if (!state) state = i18n::process_i18n();
    direction->set_right_to_left(i18n::is_right_to_left(state->current_tag().value_or(std::string(i18n::kFallbackLocale))));
}

void switch_language(framework::App& app, const std::string& language) {
    auto state = app.state().try_get<i18n::I18nState>();
    if (!state) state = i18n::process_i18n();
    state->apply_locale(language);
    follow_language_direction(app);
    // The tray's texts are taken when its menu is built: rebuild it before anyone hears of it.
    tray::refresh_tray_menu(app);
    emit_language_changed(app, language);
}

nlohmann::json cmd_set_language(framework::CommandContext& ctx) {
    auto language = ctx.arg<std::string>("language");
    auto settings = ctx.state<settings::SettingsState>("settings");
    {
        auto guard = settings->lock();
        if (guard->language == language) return nullptr;
        // The record takes the new value only once settings.json holds it: a failed save
        // changes nothing.
        auto folder = platform::roaming_data_folder(*ctx.app().platform().env);
        if (!folder) throw framework::CommandError("unknown path: neither XDG_DATA_HOME nor HOME is set");
        settings::Settings next = *guard;
        next.language = language;
        if (auto saved = settings::save_settings_file(next, *folder); !saved) throw framework::CommandError(saved.error());
        guard->language = language;
    }
    switch_language(ctx.app(), language);
    return nullptr;
}

}  // namespace nimbrel::app
