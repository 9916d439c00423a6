#include "platform/app_folders.hpp"

#include <fstream>
#include <string>

#include "base/identity.hpp"

namespace nimbrel::platform {
namespace {

std::optional<std::filesystem::path> absolute_var(const platform::Environment& env, const char* name) {
    auto v = env.get(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return std::filesystem::path(*v);
}

}  // namespace

std::optional<std::filesystem::path> home_folder(const platform::Environment& env) { return absolute_var(env, "HOME"); }

std::optional<std::filesystem::path> data_home(const platform::Environment& env) {
    if (auto d = absolute_var(env, "XDG_DATA_HOME")) return d;
    if (auto h = home_folder(env)) return *h / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> config_home(const platform::Environment& env) {
    if (auto d = absolute_var(env, "XDG_CONFIG_HOME")) return d;
    if (auto h = home_folder(env)) return *h / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> roaming_data_folder(const platform::Environment& env) {
    auto d = data_home(env);
    if (!d) return std::nullopt;
    return *d / base::kIdentifier;
}

std::optional<std::filesystem::path> local_data_folder(const platform::Environment& env) {
    return roaming_data_folder(env);
}

std::filesystem::path temp_folder(const platform::Environment& env) {
    if (auto t = absolute_var(env, "TMPDIR")) return *t;
    return "/tmp";
}

std::filesystem::path log_folder(const platform::Environment& env) {
    if (auto d = local_data_folder(env)) return *d / "logs";
    return temp_folder(env) / "nimbrel-logs";
}

std::optional<std::filesystem::path> user_dir(const platform::Environment& env, UserDir which) {
    auto home = home_folder(env);
    const char* key = nullptr;
    const char* literal = nullptr;
    switch (which) {
        case UserDir::Desktop: key = "XDG_DESKTOP_DIR"; literal = "Desktop"; break;
        case UserDir::Downloads: key = "XDG_DOWNLOAD_DIR"; literal = "Downloads"; break;
        case UserDir::Documents: key = "XDG_DOCUMENTS_DIR"; literal = "Documents"; break;
        case UserDir::Videos: key = "XDG_VIDEOS_DIR"; literal = "Videos"; break;
        case UserDir::Pictures: key = "XDG_PICTURES_DIR"; literal = "Pictures"; break;
    }
    if (auto cfg = config_home(env)) {
        std::ifstream in(*cfg / "user-dirs.dirs");
        std::string line;
        while (std::getline(in, line)) {
            // Lines read: XDG_DOWNLOAD_DIR="$HOME/Downloads" (or an absolute path).
            if (line.rfind(key, 0) != 0) continue;
            auto eq = line.find('=', std::char_traits<char>::length(key));
            if (eq != std::char_traits<char>::length(key)) continue;
            std::string value = line.substr(eq + 1);
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (value.rfind("$HOME", 0) == 0) {
                if (!home) continue;
                std::string rest = value.substr(5);
                while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
                // "$HOME/" alone means the user turned the folder off: it is the home folder.
                return rest.empty() ? *home : *home / rest;
            }
            if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
        }
    }
    if (home) return *home / literal;
    return std::nullopt;
}

}  // namespace nimbrel::platform
