#include "translate/guards.hpp"

#include <chrono>
#include <filesystem>

#include "settings/ignored_apps.hpp"
#include "clipboard/paste.hpp"

namespace nimbrel::translate {

std::int64_t monotonic_ms() {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
    return now <= 0 ? 1 : now;
}

std::optional<std::int64_t> InFlight::try_acquire(std::int64_t now_ms) {
    std::int64_t expected = 0;
    if (holder_.compare_exchange_strong(expected, now_ms)) return now_ms;
    if (now_ms - expected > kStaleAfterMs && holder_.compare_exchange_strong(expected, now_ms)) return now_ms;
    return std::nullopt;
}

void InFlight::release(std::int64_t token) {
    std::int64_t expected = token;
    holder_.compare_exchange_strong(expected, 0);
}

bool InFlight::held(std::int64_t now_ms) const {
    const auto holder = holder_.load();
    return holder != 0 && now_ms - holder <= kStaleAfterMs;
}

std::optional<std::string> foreground_app_name(const platform::Platform& p) {
    const auto window = p.desktop_windows->foreground_window();
    if (window == 0) return std::nullopt;
    const auto pid = p.desktop_windows->window_process_id(window);
    if (pid == 0) return std::nullopt;
    auto image = p.desktop_windows->process_image_path(pid);
    if (!image) return std::nullopt;
    auto stem = std::filesystem::path(*image).stem().string();
    if (stem.empty()) return std::nullopt;
    return stem;
}

bool is_app_ignored(settings::SettingsState& settings, const std::string& name) {
    auto locked = settings.lock();
    return settings::matches_ignored_app(locked->ignored_apps, name);
}

base::Result<void> ensure_target_app_allowed(framework::App& app, settings::SettingsState& settings) {
    auto name = clipboard::previous_app_name(app.platform(), clipboard::clipboard_state(app));
    if (!name) name = foreground_app_name(app.platform());
    if (!name) return {};
    if (is_app_ignored(settings, *name)) return base::failure("Translation blocked for ignored app: " + *name);
    return {};
}

}  // namespace nimbrel::translate
