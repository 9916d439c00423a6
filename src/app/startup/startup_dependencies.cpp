#include "app/startup/startup_dependencies.hpp"

#include <fmt/format.h>

#include "base/sanitize.hpp"

namespace nimbrel::app {
namespace {

std::string_view trim_blanks(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string utf16_to_utf8(const std::u16string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::uint32_t cp = s[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

}  // namespace

const std::vector<std::string> kWebView2ClientKeys = {
    "HKLM\\SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "HKLM\\SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
    "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
};

std::vector<std::string> missing_dependencies(const std::vector<StartupDependency>& deps) {
    std::vector<std::string> missing;
    for (const auto& d : deps) {
        if (!d.present()) missing.push_back(d.missing_text);
    }
    return missing;
}

std::string missing_dependencies_box_text(const std::vector<std::string>& missing) {
    std::string items;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) items += "\n\n";
        items += missing[i];
    }
    return "Nimbrel requires the following components:\n\n" + items + "\n\nThe app may not work correctly without them.";
}

std::vector<StartupDependency> windows_startup_dependencies(platform::Processes& processes,
                                                           const platform::Environment& env, FileExists file_exists) {
    std::vector<StartupDependency> deps;
    deps.push_back(StartupDependency{
        "Microsoft Edge WebView2 Runtime\nDownload: https://developer.microsoft.com/microsoft-edge/webview2/",
        [&processes] {
            for (const auto& key : kWebView2ClientKeys) {
                auto out = processes.run("reg", {"query", key, "/v", "pv"});
                if (!out || out->exit_code != 0) continue;
                if (base::to_valid_utf8(out->out).find("0.0.0.0") != std::string::npos) continue;
                return true;
            }
            return false;
        }});
    deps.push_back(StartupDependency{
        "Microsoft Visual C++ Redistributable\nDownload: https://aka.ms/vs/17/release/vc_redist.x64.exe",
        [&env, file_exists] {
            std::string root = env.get("SystemRoot").value_or("C:\\Windows");
            return file_exists(root + "\\System32\\vcruntime140.dll");
        }});
    return deps;
}

std::vector<StartupDependency> linux_startup_dependencies(const std::string& webkit_helper_dir,
                                                          FileExists file_exists) {
    std::vector<StartupDependency> deps;
    deps.push_back(StartupDependency{
        "WebKitGTK runtime (package libwebkit2gtk-4.1-0)\nInstall: sudo apt install libwebkit2gtk-4.1-0",
        [webkit_helper_dir, file_exists] {
            return file_exists(webkit_helper_dir + "/WebKitWebProcess") &&
                   file_exists(webkit_helper_dir + "/WebKitNetworkProcess");
        }});
    return deps;
}

EngineProbeResult evaluate_webview2_version_query(std::int32_t hresult, const std::u16string* value) {
    if (hresult < 0) {
        return base::failure(fmt::format("HRESULT 0x{:08X}", static_cast<std::uint32_t>(hresult)));
    }
    if (value == nullptr) return base::failure("null version string");
    std::u16string bounded = value->substr(0, std::min<std::size_t>(value->size(), 1024));
    auto nul = bounded.find(u'\0');
    if (nul != std::u16string::npos) bounded.resize(nul);
    return evaluate_engine_version(utf16_to_utf8(bounded));
}

EngineProbeResult evaluate_engine_version(EngineProbeResult probed) {
    if (probed && trim_blanks(*probed).empty()) return base::failure("empty version string");
    return probed;
}

}  // namespace nimbrel::app
