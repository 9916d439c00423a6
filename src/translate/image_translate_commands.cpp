#include "translate/image_translate_commands.hpp"

#include <nlohmann/json.hpp>

#include "account/auth_manager.hpp"
#include "framework/command_context.hpp"
#include "i18n/system_locale.hpp"
#include "settings/settings.hpp"
#include "translate/image_blocks.hpp"
#include "translate/languages.hpp"
#include "translate/translate_client.hpp"

namespace nimbrel::translate {

nlohmann::json cmd_translate_image_blocks(framework::CommandContext& ctx) {
    auto auth = ctx.state<account::AuthManager>("auth");
    auto settings_state = ctx.state<settings::SettingsState>("settings");
    const auto texts = ctx.arg<std::vector<std::string>>("texts");
    if (texts.empty()) return nlohmann::json::array();
    if (auto checked = check_image_blocks(texts); !checked) throw framework::CommandError(checked.error());
    const auto session = account::current_session_id(*auth);
    if (!session) throw framework::CommandError("Not logged in. Please login in Settings first.");

    std::string model, system;
    {
        auto s = settings_state->lock();
        const auto first =
            resolve_first_locale(s->translate_first_language, s->language, i18n::system_ui_locale(*ctx.app().platform().env));
        const auto second = resolve_second_locale(s->translate_second_language, first);
        model = s->translate_model;
        system = image_blocks_system_prompt(locale_language_name(first), locale_language_name(second));
    }
    ClientConfig config;
    config.base = auth->service_base;
    auto result = translate_blocks(texts, system, [&](const std::string& prompt, const std::string& text) {
        return translate_blocking(config, *session, model, prompt, "", text);
    });
    if (!result) throw framework::CommandError(result.error());
    return *result;
}

}  // namespace nimbrel::translate
