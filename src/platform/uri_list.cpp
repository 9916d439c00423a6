#include "platform/uri_list.hpp"

#include <glib.h>

#include <memory>

namespace nimbrel::platform {
namespace {

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

std::string_view strip_line(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    return line;
}

}  // namespace

std::vector<std::string> local_paths_from_uri_list(std::string_view list, std::string_view host_name) {
    std::vector<std::string> paths;
    std::size_t pos = 0;
    while (pos <= list.size()) {
        auto nl = list.find('\n', pos);
        auto line = strip_line(list.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
        pos = nl == std::string_view::npos ? list.size() + 1 : nl + 1;
        if (line.empty() || line.front() == '#') continue;
        std::string uri(line);
        if (uri.find('\0') != std::string::npos) continue;
        char* host = nullptr;
        GError* error = nullptr;
        std::unique_ptr<char, GFree> file(g_filename_from_uri(uri.c_str(), &host, &error));
        std::unique_ptr<char, GFree> host_owner(host);
        if (error != nullptr) g_error_free(error);
        if (!file) continue;
        if (host != nullptr) {
            std::string_view h(host);
            if (!h.empty() && h != "localhost" && h != host_name) continue;
        }
        paths.emplace_back(file.get());
    }
    return paths;
}

std::string uri_list_from_paths(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) {
        GError* error = nullptr;
        std::unique_ptr<char, GFree> uri(g_filename_to_uri(p.c_str(), nullptr, &error));
        if (error != nullptr) g_error_free(error);
        if (!uri) continue;
        out += uri.get();
        out += "\r\n";
    }
    return out;
}

}  // namespace nimbrel::platform
