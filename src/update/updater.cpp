#include "update/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <nlohmann/json.hpp>

#include "config/service_base.hpp"
#include "update/minisign.hpp"
#include "net/json_reply.hpp"

namespace nimbrel::update {
namespace {

bool has_header(const std::vector<net::Header>& headers, std::string_view name) {
    for (const auto& h : headers) {
        if (net::iequals(h.name, name)) return true;
    }
    return false;
}

bool absolute_http_url(std::string_view url) {
    for (std::string_view scheme : {"https://", "http://"}) {
        if (url.substr(0, scheme.size()) == scheme && url.size() > scheme.size() && url[scheme.size()] != '/') {
            return true;
        }
    }
    return false;
}

// The scheme and authority of an address ("https://host:port").
std::string origin_of(std::string_view url) {
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return {};
    auto path = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, path));
}

base::Result<void> check_installer_url(const UpdaterSettings& settings, const std::string& url) {
    if (url.rfind("https://", 0) == 0 && url.size() > 8) return {};
    if (settings.allow_loopback_http && config::is_loopback_http_base(origin_of(url))) return {};
    return base::failure("the installer address is not an https:// address");
}

bool body_is_blank(const std::string& body) {
    return std::all_of(body.begin(), body.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Makes room for more bytes by doubling, but not past the limit while the bytes fit in it: a
// download near the limit does not reserve twice its size.
void grow_within(std::vector<std::uint8_t>& bytes, std::size_t more, std::uint64_t limit) {
    const std::size_t needed = bytes.size() + more;
    if (needed <= bytes.capacity()) return;
    std::size_t target = std::max(needed, bytes.capacity() * 2);
    if (limit > 0 && needed <= limit) target = std::min<std::size_t>(target, static_cast<std::size_t>(limit));
    bytes.reserve(target);
}

base::Result<std::optional<std::string>> text_field(const nlohmann::json& doc, const char* key, bool required) {
    auto it = doc.find(key);
    if (it == doc.end() || it->is_null()) {
        if (required) return base::failure(std::string("the release description has no \"") + key + "\"");
        return std::optional<std::string>();
    }
    if (!it->is_string()) return base::failure(std::string("the release description's \"") + key + "\" is not a text");
    return it->get<std::string>();
}

// The texts of a release description, read in order; the first fault is the description's.
base::Result<Release> read_release_texts(const nlohmann::json& doc) {
    Release release;
    std::optional<std::string> version, url, signature;
    const std::tuple<const char*, bool, std::optional<std::string>*> fields[] = {
        {"version", true, &version},          {"url", true, &url},
        {"signature", true, &signature},      {"notes", false, &release.notes},
        {"pub_date", false, &release.pub_date},
    };
    for (const auto& [key, required, out] : fields) {
        auto text = text_field(doc, key, required);
        if (!text) return base::failure(std::move(text.error()));
        *out = std::move(*text);
    }
    release.version = std::move(*version);
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return release;
}

}  // namespace

UpdaterBuilder::UpdaterBuilder(UpdaterSettings settings, std::string current_version)
    : settings_(std::move(settings)), current_version_(std::move(current_version)) {}

base::Result<void> UpdaterBuilder::endpoint(const std::string& url) {
    if (!absolute_http_url(url)) return base::failure("the update endpoint is not an absolute http(s) URL: " + url);
    endpoint_ = url;
    return {};
}

base::Result<void> UpdaterBuilder::header(const std::string& name, const std::string& value) {
    if (!net::valid_header_name(name)) return base::failure("invalid HTTP header name");
    if (!net::valid_header_value(value)) return base::failure("invalid HTTP header value for " + name);
    headers_.push_back({name, value});
    return {};
}

base::Result<Updater> UpdaterBuilder::build() const {
    if (auto key = minisign::parse_public_key(settings_.pubkey); !key) {
        return base::failure("the updater's public key cannot be used: " + key.error());
    }
    if (endpoint_.empty()) return base::failure("the updater has no endpoint");
    Updater updater;
    updater.settings_ = settings_;
    updater.current_version_ = current_version_;
    updater.endpoint_ = endpoint_;
    updater.headers_ = headers_;
    return updater;
}

base::Result<CheckOutcome> Updater::check() const {
    CheckOutcome outcome;
    net::Request request;
    request.url = endpoint_;
    request.headers = headers_;
    if (!has_header(request.headers, "Accept")) request.headers.push_back({"Accept", "application/json"});
    request.policy = net::json_policy();
    request.policy.max_body_bytes = kReleaseDescriptionLimit;
    auto sent = net::send(request);
    if (!sent.ok()) {
        return base::failure(sent.failure == net::FailureKind::TooLarge
                                 ? "the update server's reply is too large: " + sent.error
                                 : "error sending request: " + sent.error);
    }
    const auto& reply = *sent.response;
    if (reply.status == 204) return outcome;
    if (reply.status < 200 || reply.status > 299) {
        return base::failure("the update server answered " + net::status_text(reply.status));
    }
    // An empty or non-JSON 2xx body is the service's other way of saying "nothing new".
    if (body_is_blank(reply.body)) return outcome;
    nlohmann::json doc = nlohmann::json::parse(reply.body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        if (doc.is_discarded()) return outcome;
        return base::failure("the release description is not a JSON object");
    }
    auto release = read_release_texts(doc);
    if (!release) return base::failure(std::move(release.error()));
    auto order = semver_compare(release->version, current_version_);
    if (!order) {
        return base::failure("the release's version is not a semantic version: " + net::service_text(release->version));
    }
    if (*order == 0) {
        outcome.kind = CheckKind::UpToDate;
        return outcome;
    }
    release->headers = headers_;
    outcome.kind = CheckKind::Offered;
    outcome.release = std::move(*release);
    return outcome;
}

base::Result<std::vector<std::uint8_t>> download(const UpdaterSettings& settings, const Release& release,
                                                 const ChunkCallback& on_chunk,
                                                 const std::function<void()>& on_finished) {
    auto key = minisign::parse_public_key(settings.pubkey);
    if (!key) {
        return base::failure("the updater's public key cannot be used: " + key.error());
    }
    if (auto address = check_installer_url(settings, release.url); !address) {
        return base::failure(std::move(address.error()));
    }
    net::Request request;
    request.url = release.url;
    // The session cookie belongs to the service's own requests, never to a download address.
    for (const auto& h : release.headers) {
        if (!net::iequals(h.name, "Cookie")) request.headers.push_back(h);
    }
    if (!has_header(request.headers, "Accept")) request.headers.push_back({"Accept", "application/octet-stream"});
    request.policy = net::guarded_policy();
    request.policy.max_body_bytes = settings.max_installer_bytes;
    request.policy.min_average_rate = settings.min_download_rate;
    request.policy.min_rate_after = settings.min_download_rate_after;

    long status = 0;
    std::optional<std::uint64_t> total;
    std::vector<std::uint8_t> bytes;
    auto head = [&](long code, const std::vector<net::Header>& headers) {
        status = code;
        if (code < 200 || code > 299) return false;
        // The announced length only checks the end; memory follows what has arrived.
        for (const auto& h : headers) {
            if (!net::iequals(h.name, "Content-Length")) continue;
            if (auto length = net::content_length_value(h.value)) total = length;
        }
        return true;
    };
    auto reader = [&](std::string_view piece) {
        grow_within(bytes, piece.size(), settings.max_installer_bytes);
        bytes.insert(bytes.end(), piece.begin(), piece.end());
        if (on_chunk) on_chunk(piece.size(), total);
        return true;
    };
    auto sent = net::send(request, nullptr, reader, head);
    if (status != 0 && (status < 200 || status > 299)) {
        return base::failure("the installer download answered " + net::status_text(status));
    }
    if (!sent.ok()) {
        return base::failure("error downloading the installer: " + sent.error);
    }
    if (sent.response->status < 200 || sent.response->status > 299) {
        return base::failure("the installer download answered " + net::status_text(sent.response->status));
    }
    if (total && bytes.size() != *total) {
        return base::failure("the installer download ended early");
    }
    if (on_finished) on_finished();
    if (auto genuine = minisign::verify(*key, bytes, release.signature); !genuine) {
        return base::failure("signature verification failed: " + genuine.error());
    }
    return bytes;
}

base::Result<std::filesystem::path> install(const Release& release, const std::vector<std::uint8_t>& bytes,
                                            const InstallSpec& spec, platform::Processes& processes) {
    if (spec.folder_parent.empty() || !spec.folder_parent.is_absolute()) {
        return base::failure("there is no data folder to write the installer to");
    }
    std::error_code ec;
    std::filesystem::create_directories(spec.folder_parent, ec);
    std::string folder_template = (spec.folder_parent / "update-XXXXXX").string();
    // mkdtemp makes the folder 0700: nobody else can swap the installer before it starts.
    if (::mkdtemp(folder_template.data()) == nullptr) {
        return base::failure("cannot make a folder for the installer: " + std::string(std::strerror(errno)));
    }
    std::string safe_version;
    for (char c : release.version) safe_version += (std::isalnum(static_cast<unsigned char>(c)) || c == '.') ? c : '_';
    const auto path = std::filesystem::path(folder_template) / ("nimbrel-" + safe_version + "-installer");
    const std::filesystem::path folder(folder_template);
    // A failed install leaves no folder behind; a started installer keeps its own until the
    // stale-folder sweep of a later start.
    auto discard_folder = [&folder] {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    };
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    if (fd < 0) {
        std::string error = "cannot write the installer: " + std::string(std::strerror(errno));
        discard_folder();
        return base::failure(std::move(error));
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    const bool complete = written == bytes.size() && ::fchmod(fd, 0700) == 0 && ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!complete) {
        discard_folder();
        return base::failure("cannot write the installer: " + std::string(std::strerror(saved)));
    }
    if (spec.before_start) spec.before_start();
    // In a session of its own: the installer outlives this process; it gets its arguments one by
    // one and none of this process's descriptors.
    if (!processes.spawn_in_new_session(path.string(), spec.args)) {
        discard_folder();
        return base::failure("the installer could not be started");
    }
    return path;
}

std::size_t remove_stale_installer_folders(const std::filesystem::path& parent,
                                           std::filesystem::file_time_type::duration max_age) {
    std::error_code ec;
    std::filesystem::directory_iterator it(parent, ec);
    if (ec) return 0;
    const auto now = std::filesystem::file_time_type::clock::now();
    std::size_t removed = 0;
    for (const auto& entry : it) {
        const std::string name = entry.path().filename().string();
        // mkdtemp's shape: the prefix and six letters or digits.
        if (name.size() != 13 || !name.starts_with("update-")) continue;
        if (!std::all_of(name.begin() + 7, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); }))
            continue;
        std::error_code status_ec;
        if (!entry.is_directory(status_ec) || entry.is_symlink(status_ec)) continue;
        const auto changed = entry.last_write_time(status_ec);
        if (status_ec || now - changed < max_age) continue;
        if (std::filesystem::remove_all(entry.path(), status_ec) != static_cast<std::uintmax_t>(-1) && !status_ec) {
            ++removed;
        }
    }
    return removed;
}

}  // namespace nimbrel::update
