#include "framework/deep_link_registration.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace nimbrel::framework {
namespace fs = std::filesystem;
namespace {

std::optional<std::string> read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes beside the target and renames over it, so the desktop never reads half a file.
base::Result<void> write_replacing(const fs::path& target, const std::string& text) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return base::failure("cannot create " + target.parent_path().string() + ": " + ec.message());
    const fs::path tmp = target.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) return base::failure("cannot write " + tmp.string());
    }
    fs::rename(tmp, target, ec);
    if (ec) {
        fs::remove(tmp, ec);
        return base::failure("cannot replace " + target.string());
    }
    return {};
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string trim_spaces(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

bool is_group_header(const std::string& line) {
    const std::string t = trim_spaces(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']';
}

// The value of Key in the [Desktop Entry] group, as written in the file.
std::optional<std::string> desktop_entry_value(const std::string& text, const std::string& key) {
    bool in_group = false;
    for (const auto& line : split_lines(text)) {
        if (is_group_header(line)) {
            in_group = trim_spaces(line) == "[Desktop Entry]";
            continue;
        }
        if (!in_group) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || trim_spaces(line.substr(0, eq)) != key) continue;
        return trim_spaces(line.substr(eq + 1));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> desktop_exec_program(const fs::path& executable) {
    const std::string path = executable.string();
    if (path.empty() || path.front() != '/') return std::nullopt;
    bool quote = false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;  // no control characters in a key's value
        if (std::string_view(" \t\"'\\><~|&;$*?#()`=").find(static_cast<char>(c)) != std::string_view::npos) quote = true;
    }
    // Inside quotes '"', '`', '$' and '\' take a backslash; then the string value escapes every
    // backslash once more. '%' is a field code everywhere and is doubled.
    std::string arg;
    for (char c : path) {
        if (c == '%') {
            arg += "%%";
        } else if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) {
            arg += '\\';
            arg += c;
        } else {
            arg += c;
        }
    }
    if (quote) arg = "\"" + arg + "\"";
    std::string value;
    for (char c : arg) {
        if (c == '\\') value += "\\\\";
        else value += c;
    }
    return value;
}

std::optional<std::string> desktop_exec_value(const fs::path& executable) {
    auto program = desktop_exec_program(executable);
    if (!program) return std::nullopt;
    return *program + " %u";
}

std::string desktop_entry_text(const DeepLinkRegistration& registration, const std::string& exec_value) {
    std::string text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + registration.app_name + "\n";
    text += "Comment=Opens " + registration.scheme + ": links in " + registration.app_name + "\n";
    text += "Exec=" + exec_value + "\n";
    text += "Terminal=false\n";
    // Only the link handler: the menu keeps whatever entry installed the program.
    text += "NoDisplay=true\n";
    text += "MimeType=x-scheme-handler/" + registration.scheme + ";\n";
    return text;
}

std::string with_default_handler(const std::string& mimeapps_text, const std::string& mime_type,
                                 const std::string& desktop_file_name) {
    const std::string entry = mime_type + "=" + desktop_file_name + ";";
    std::vector<std::string> lines = split_lines(mimeapps_text);
    std::vector<std::string> out;
    bool in_defaults = false;
    bool seen_defaults = false;
    bool written = false;
    // A new entry goes at the end of the group, before the blank lines that close it.
    auto append_to_group = [&] {
        std::size_t at = out.size();
        while (at > 0 && trim_spaces(out[at - 1]).empty()) --at;
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), entry);
        written = true;
    };
    for (const auto& line : lines) {
        if (is_group_header(line)) {
            if (in_defaults && !written) append_to_group();
            in_defaults = trim_spaces(line) == "[Default Applications]";
            seen_defaults = seen_defaults || in_defaults;
            out.push_back(line);
            continue;
        }
        if (in_defaults) {
            const auto eq = line.find('=');
            if (eq != std::string::npos && trim_spaces(line.substr(0, eq)) == mime_type) {
                if (!written) out.push_back(entry);
                written = true;
                continue;
            }
        }
        out.push_back(line);
    }
    if (in_defaults && !written) append_to_group();
    if (!seen_defaults) {
        if (!out.empty() && !trim_spaces(out.back()).empty()) out.push_back("");
        out.push_back("[Default Applications]");
        out.push_back(entry);
    }
    std::string text;
    for (const auto& l : out) text += l + "\n";
    return text;
}

base::Result<DeepLinkRegistrationOutcome> register_deep_link_scheme(const DeepLinkRegistration& registration) {
    DeepLinkRegistrationOutcome outcome;
    const auto exec = desktop_exec_value(registration.executable);
    if (!exec) return base::failure("the program's path cannot be written into a desktop entry");

    const fs::path desktop_file = registration.applications_folder / registration.desktop_file_name;
    const auto existing = read_text(desktop_file);
    if (!existing || desktop_entry_value(*existing, "Exec") != *exec) {
        if (auto written = write_replacing(desktop_file, desktop_entry_text(registration, *exec)); !written) {
            return base::failure(written.error());
        }
        outcome.desktop_entry_written = true;
    }

    const std::string mime_type = "x-scheme-handler/" + registration.scheme;
    const std::string current = read_text(registration.mimeapps_list).value_or("");
    const std::string wanted = with_default_handler(current, mime_type, registration.desktop_file_name);
    if (wanted != current) {
        if (auto written = write_replacing(registration.mimeapps_list, wanted); !written) return base::failure(written.error());
        outcome.default_written = true;
    }
    return outcome;
}

std::optional<fs::path> current_executable() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.is_absolute()) return std::nullopt;
    return exe;
}

}  // namespace nimbrel::framework
