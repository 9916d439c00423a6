#include "framework/autostart_service.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "framework/deep_link_registration.hpp"
#include "framework/log.hpp"

namespace nimbrel::framework {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kAutostartServiceTarget = "nimbrel_lib::autostart";

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A key of the [Desktop Entry] group, as written.
std::optional<std::string> entry_value(std::istream& in, const std::string& key) {
    std::string line;
    bool in_group = false;
    while (std::getline(in, line)) {
        const std::string t = trim(line);
        if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
            in_group = t == "[Desktop Entry]";
            continue;
        }
        const auto eq = t.find('=');
        if (in_group && eq != std::string::npos && trim(t.substr(0, eq)) == key) return trim(t.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace

std::string autostart_entry_text(const AutostartEntry& entry, const std::string& exec_value) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + entry.app_name + "\n";
    text += "Comment=Starts " + entry.app_name + " when you log in\n";
    text += "Exec=" + exec_value + "\n";
    text += "Terminal=false\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

AutostartService::AutostartService(AutostartEntry entry) : entry_(std::move(entry)) {}

void AutostartService::enable() {
    const auto exec = desktop_exec_program(entry_.executable);
    if (!exec) throw AutostartError("the program's path cannot be written into a desktop entry");
    std::error_code ec;
    fs::create_directories(entry_.folder, ec);
    if (ec) throw AutostartError("cannot create " + entry_.folder.string() + ": " + ec.message());
    // Written beside the entry and renamed over it: the session never reads half a file.
    const fs::path target = entry_path();
    const fs::path tmp = target.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << autostart_entry_text(entry_, *exec);
        out.flush();
        if (!out) {
            fs::remove(tmp, ec);
            throw AutostartError("cannot write " + tmp.string());
        }
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        const auto reason = ec.message();
        fs::remove(tmp, ec);
        throw AutostartError("cannot write " + target.string() + ": " + reason);
    }
    log::info(kAutostartServiceTarget, "[Autostart] Enabled: " + target.string());
}

void AutostartService::disable() {
    std::error_code ec;
    const bool removed = fs::remove(entry_path(), ec);
    if (ec) throw AutostartError("cannot remove " + entry_path().string() + ": " + ec.message());
    if (removed) log::info(kAutostartServiceTarget, "[Autostart] Disabled: " + entry_path().string());
}

bool AutostartService::is_enabled() const {
    std::ifstream in(entry_path(), std::ios::binary);
    if (!in) return false;
    std::stringstream text;
    text << in.rdbuf();
    std::istringstream hidden_in(text.str());
    std::istringstream enabled_in(text.str());
    if (entry_value(hidden_in, "Hidden") == "true") return false;
    return entry_value(enabled_in, "X-GNOME-Autostart-enabled") != "false";
}

nlohmann::json AutostartService::operation(std::string_view name) {
    if (name == "enable") {
        enable();
        return nullptr;
    }
    if (name == "disable") {
        disable();
        return nullptr;
    }
    if (name == "is_enabled") return is_enabled();
    throw AutostartError("Command plugin:autostart|" + std::string(name) + " not available");
}

}  // namespace nimbrel::framework
