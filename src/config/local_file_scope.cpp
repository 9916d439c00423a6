#include "config/local_file_scope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "platform/app_folders.hpp"
#include "base/sanitize.hpp"
#include "config/content_security_policy.hpp"
#include "config/content_type.hpp"
#include "framework/log.hpp"

namespace nimbrel::config {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLocalFileScopeTarget = "nimbrel_lib::asset_protocol";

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

}  // namespace

LocalFileScope::LocalFileScope(std::vector<fs::path> folders) : folders_(std::move(folders)) {}

LocalFileScope LocalFileScope::from_environment(const platform::Environment& env) {
    std::vector<fs::path> folders;
    auto add = [&](const fs::path& p) {
        if (std::find(folders.begin(), folders.end(), p) == folders.end()) folders.push_back(p);
    };
    if (auto roaming = platform::roaming_data_folder(env)) add(*roaming / "recordings");
    if (auto local = platform::local_data_folder(env)) {
        add(*local / "screenshots-tmp");
        add(*local / "clip-images-tmp");
    }
    const auto home = platform::home_folder(env);
    const std::pair<platform::UserDir, const char*> user_folders[] = {{platform::UserDir::Desktop, "Desktop"},
                                                                 {platform::UserDir::Downloads, "Downloads"},
                                                                 {platform::UserDir::Documents, "Documents"},
                                                                 {platform::UserDir::Videos, "Movies"}};
    for (const auto& [which, literal] : user_folders) {
        if (auto dir = platform::user_dir(env, which); dir && !(home && is_home_or_above(*dir, *home))) {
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
        framework::log::warn(kLocalFileScopeTarget, "asset protocol not configured to allow the path: " + base::sanitize_single_line(path, 4096));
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
