#include "config/local_file_scope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>

#include "platform/app_folders.hpp"
#include "base/sanitize.hpp"
#include "config/content_security_policy.hpp"
#include "config/content_type.hpp"
#include "framework/log.hpp"

namespace nimbrel::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLogTarget = "nimbrel_lib::asset_protocol";

// True when child lies strictly below folder; both are absolute and normal.
bool strictly_below(const fs::path& child, const fs::path& folder) {
    auto c = child.begin();
    for (auto f = folder.begin(); f != folder.end(); ++f, ++c) {
        if (f->empty()) continue;  // a trailing separator
        if (c == child.end() || *c != *f) return false;
    }
    for (; c != child.end(); ++c) {
        if (!c->empty()) return true;
    }
    return false;
}

bool is_home_or_above(const fs::path& dir, const fs::path& home) {
    const fs::path d = dir.lexically_normal();
    const fs::path h = home.lexically_normal();
    return d == h || strictly_below(h, d) || d.relative_path().empty();
}

AssetResponse bare(int status) {
    AssetResponse r;
    r.status = status;
    r.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAppOrigin));
    return r;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

std::optional<std::uintmax_t> number(std::string_view s) {
    std::uintmax_t v = 0;
    if (s.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

RangeKind parse_byte_range(std::string_view header, std::uintmax_t size, ByteRange& out, std::uintmax_t open_limit) {
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size()) return RangeKind::None;
    for (std::size_t i = 0; i < kUnit.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(header[i])) != kUnit[i]) return RangeKind::None;
    }
    const std::string_view ranges = trim(header.substr(kUnit.size()));
    if (ranges.find(',') != std::string_view::npos) return RangeKind::None;
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) return RangeKind::None;
    const std::string_view a = trim(ranges.substr(0, dash));
    const std::string_view b = trim(ranges.substr(dash + 1));
    if (a.empty()) {
        auto suffix = number(b);
        if (!suffix) return RangeKind::None;
        if (*suffix == 0 || size == 0) return RangeKind::Unsatisfiable;
        out.first = size - std::min(*suffix, size);
        out.last = size - 1;
        return RangeKind::Satisfiable;
    }
    auto first = number(a);
    if (!first) return RangeKind::None;
    std::optional<std::uintmax_t> last;
    if (!b.empty()) {
        last = number(b);
        if (!last || *last < *first) return RangeKind::None;
    }
    if (*first >= size) return RangeKind::Unsatisfiable;
    out.first = *first;
    // Without an end, at most open_limit bytes (written so that no limit cannot overflow).
    const std::uintmax_t to_end = size - 1 - *first;
    out.last = last ? std::min(*last, size - 1) : *first + std::min(to_end, open_limit == 0 ? 0 : open_limit - 1);
    return RangeKind::Satisfiable;
}

LocalFileScope::LocalFileScope(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

LocalFileScope LocalFileScope::from_environment(const platform::Environment& env) {
    std::vector<fs::path> folders;
    auto add = [&](const fs::path& p) {
        if (std::find(folders.begin(), folders.end(), p) == folders.end()) folders.push_back(p);
    };
    if (auto roaming = app::roaming_data_folder(env)) add(*roaming / "recordings");
    if (auto local = app::local_data_folder(env)) {
        add(*local / "screenshots-tmp");
        add(*local / "clip-images-tmp");
    }
    const auto home = app::home_folder(env);
    const std::pair<app::UserDir, const char*> user_folders[] = {{app::UserDir::Desktop, "Desktop"},
                                                                 {app::UserDir::Downloads, "Downloads"},
                                                                 {app::UserDir::Documents, "Documents"},
                                                                 {app::UserDir::Videos, "Movies"}};
    for (const auto& [which, literal] : user_folders) {
        if (auto dir = app::user_dir(env, which); dir && !(home && is_home_or_above(*dir, *home))) {
            add(dir->lexically_normal());
        }
        if (home) add(*home / literal);
    }
    return LocalFileScope(std::move(folders));
}

std::optional<fs::path> LocalFileScope::resolve(const fs::path& path) const {
    if (!path.is_absolute()) return std::nullopt;
    std::error_code ec;
    const fs::path target = fs::weakly_canonical(path, ec);
    if (ec) return std::nullopt;
    for (const auto& folder : folders_) {
        if (!folder.is_absolute()) continue;
        const fs::path root = fs::weakly_canonical(folder, ec);
        if (ec) continue;
        if (strictly_below(target, root)) return target;
    }
    return std::nullopt;
}

AssetResponse serve_local_file(const LocalFileScope& scope, std::string_view request_path,
                               std::optional<std::string_view> range_header) {
    const auto cut = request_path.find('?');
    const std::string_view raw = cut == std::string_view::npos ? request_path : request_path.substr(0, cut);
    auto decoded = percent_decode(raw);
    if (!decoded) return bare(400);
    // "/%2Fhome%2Fu%2Fa.png" decodes to "//home/u/a.png": the host's slash and the path's own.
    std::string path = std::move(*decoded);
    std::size_t lead = 0;
    while (lead + 1 < path.size() && path[lead] == '/' && path[lead + 1] == '/') ++lead;
    path.erase(0, lead);

    const auto resolved = scope.resolve(fs::path(path));
    if (!resolved) {
        log::warn(kLogTarget, "asset protocol not configured to allow the path: " + app::sanitize_single_line(path, 4096));
        return bare(403);
    }

    std::error_code ec;
    if (!fs::is_regular_file(*resolved, ec)) return bare(404);
    const std::uintmax_t size = fs::file_size(*resolved, ec);
    if (ec) return bare(404);
    std::ifstream in(*resolved, std::ios::binary);
    if (!in) return bare(404);

    AssetResponse r = bare(200);
    r.headers.emplace_back("Accept-Ranges", "bytes");
    ByteRange range{0, size == 0 ? 0 : size - 1};
    const RangeKind kind = range_header ? parse_byte_range(*range_header, size, range) : RangeKind::None;
    if (kind == RangeKind::Unsatisfiable) {
        r.status = 416;
        r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return r;
    }
    const std::uintmax_t length = size == 0 ? 0 : range.last - range.first + 1;
    // The body is read from the file while it is sent, never whole into memory.
    r.file = AssetResponse::FilePart{resolved->string(), range.first, length};

    // The signature is read from the file's start even when the range starts later.
    std::vector<std::uint8_t> head(16);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    r.content_type = content_type_for(resolved->string(), head);
    if (kind == RangeKind::Satisfiable) {
        r.status = 206;
        r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
    }
    return r;
}

}  // namespace nimbrel::config
