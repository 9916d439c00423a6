#include "framework/page_theme.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/atomic_write_file.hpp"
#include "framework/log.hpp"
#include "platform/app_folders.hpp"

namespace nimbrel::framework {
namespace {

constexpr std::string_view kPageThemeTarget = "nimbrel_lib::tray";

constexpr std::uint32_t kLightPage = 0xffffff;
constexpr std::uint32_t kDarkPage = 0x1a1b1c;

// The theme the pages last reported: -1 unknown (not read yet), 0 light, 1 dark.
struct PageThemeState {
    std::atomic<int> dark{-1};
};

std::shared_ptr<PageThemeState> page_theme_state(App& app) {
    if (auto state = app.state().try_get<PageThemeState>()) return state;
    app.state().manage<PageThemeState>(std::make_shared<PageThemeState>());
    return app.state().try_get<PageThemeState>();
}

std::optional<std::filesystem::path> page_theme_file(App& app) {
    auto folder = platform::roaming_data_folder(*app.platform().env);
    if (!folder) return std::nullopt;
    return *folder / "page-theme";
}

}  // namespace

std::uint32_t page_background_rgb(App& app) {
    auto state = page_theme_state(app);
    int dark = state->dark.load();
    if (dark < 0) {
        std::string text;
        if (auto file = page_theme_file(app)) std::getline(std::ifstream(*file), text);
        dark = text == "dark" ? 1 : 0;
        int unknown = -1;
        state->dark.compare_exchange_strong(unknown, dark);
        dark = state->dark.load();
    }
    return dark == 1 ? kDarkPage : kLightPage;
}

bool remember_page_theme(App& app, bool dark) {
    auto state = page_theme_state(app);
    if (state->dark.exchange(dark ? 1 : 0) == (dark ? 1 : 0)) return false;
    if (auto file = page_theme_file(app)) {
        if (auto written = base::atomic_write_file(*file, dark ? "dark\n" : "light\n"); !written) {
            log::warn(kPageThemeTarget, "[Settings] Could not keep the page theme: " + written.error());
        }
    }
    return true;
}

}  // namespace nimbrel::framework
