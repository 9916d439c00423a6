#include "settings/ignored_apps.hpp"

#include <glib.h>

#include <memory>

namespace nimbrel::settings {
namespace {

struct GFreeDeleter {
    void operator()(char* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

std::string lower(std::string_view s) {
    GString_ out(g_utf8_strdown(s.data(), static_cast<gssize>(s.size())));
    return out ? std::string(out.get()) : std::string();
}

std::string_view trim_unicode_space(std::string_view s) {
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    while (begin < end) {
        gunichar c = g_utf8_get_char_validated(begin, end - begin);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        const char* prev = g_utf8_find_prev_char(begin, end);
        if (prev == nullptr) break;
        gunichar c = g_utf8_get_char_validated(prev, end - prev);
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !g_unichar_isspace(c)) break;
        end = prev;
    }
    return std::string_view(begin, static_cast<std::size_t>(end - begin));
}

}  // namespace

bool matches_ignored_app(const std::vector<std::string>& entries, std::string_view app_name) {
    if (app_name.empty() || entries.empty()) return false;
    if (!g_utf8_validate(app_name.data(), static_cast<gssize>(app_name.size()), nullptr)) return false;
    std::string name = lower(app_name);
    for (const auto& entry : entries) {
        if (!g_utf8_validate(entry.data(), static_cast<gssize>(entry.size()), nullptr)) continue;
        std::string needle = lower(trim_unicode_space(entry));
        if (g_utf8_strlen(needle.c_str(), static_cast<gssize>(needle.size())) < 3) continue;
        if (name.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace nimbrel::settings
