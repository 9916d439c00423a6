#include "capture/recording/recording_stream.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <array>
#include <limits>

#include "capture/recording/recording_log.hpp"
#include "capture/recording/recording_session.hpp"
#include "config/content_security_policy.hpp"
#include "config/local_file_scope.hpp"
#include "framework/app.hpp"
#include "framework/log.hpp"

namespace nimbrel::capture {
namespace {

// 128 random bits as 32 hex digits.
std::optional<std::string> fresh_token() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) return std::nullopt;
        got += static_cast<std::size_t>(n);
    }
    std::string hex;
    for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
    return hex;
}

// Equal texts, compared in a time that does not tell how much of a guess was right.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

platform::FileServerAnswer bare(int status) {
    platform::FileServerAnswer a;
    a.status = status;
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

}  // namespace

std::optional<std::string> RecordingStreams::share(const std::filesystem::path& canonical, std::string& error) {
    struct stat st {};
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return std::nullopt;
    }
    auto token = fresh_token();
    if (!token) {
        error = "no random source";
        return std::nullopt;
    }
    std::lock_guard g(mutex_);
    share_ = Share{*token, canonical, st.st_dev, st.st_ino, st.st_size, st.st_ctim, preview_};
    return fmt::format("/{}/{}", *token, canonical.filename().string());
}

std::uint64_t RecordingStreams::next_preview() {
    std::lock_guard g(mutex_);
    preview_open_ = true;
    return ++preview_;
}

bool RecordingStreams::preview_open() const {
    std::lock_guard g(mutex_);
    return preview_open_;
}

bool RecordingStreams::withdraw_for_preview(std::uint64_t preview) {
    std::lock_guard g(mutex_);
    if (preview == preview_) preview_open_ = false;
    if (!share_ || share_->preview != preview) return false;
    share_.reset();
    return true;
}

void RecordingStreams::withdraw() {
    std::lock_guard g(mutex_);
    share_.reset();
}

platform::FileServerAnswer RecordingStreams::answer(const platform::FileServerRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
        auto a = bare(405);
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    std::optional<Share> share;
    {
        std::lock_guard g(mutex_);
        share = share_;
    }
    if (!share) return bare(404);
    // Exactly "/<token>/<file name>": no other path, no listing.
    const std::string_view path = request.path;
    if (path.size() < 2 || path[0] != '/') return bare(404);
    const auto slash = path.find('/', 1);
    if (slash == std::string_view::npos) return bare(404);
    if (!same_secret(path.substr(1, slash - 1), share->token)) return bare(404);
    if (path.substr(slash + 1) != share->path.filename().string()) return bare(404);

    // The file checked when it was shared, and no other: a link put in its place is not
    // followed, and a file put in its place has another inode.
    platform::OwnedFd fd(::open(share->path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != share->device ||
        st.st_ino != share->inode || st.st_size != share->size || st.st_ctim.tv_sec != share->changed.tv_sec ||
        st.st_ctim.tv_nsec != share->changed.tv_nsec) {
        log::warn(kRecordingLog, "[Recording] the shared recording is no longer the file that was checked");
        return bare(404);
    }
    const auto size = static_cast<std::uintmax_t>(st.st_size);
    auto a = bare(200);
    a.headers.emplace_back("Accept-Ranges", "bytes");
    // The page draws frames into canvases: the player must load it as a CORS resource.
    a.headers.emplace_back("Access-Control-Allow-Origin", std::string(config::kAppOrigin));
    config::ByteRange range{0, size == 0 ? 0 : size - 1};
    const auto kind = request.range ? config::parse_byte_range(*request.range, size, range,
                                                               std::numeric_limits<std::uintmax_t>::max())
                                    : config::RangeKind::None;
    if (kind == config::RangeKind::Unsatisfiable) {
        a.status = 416;
        a.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
        return a;
    }
    if (kind == config::RangeKind::Satisfiable) {
        a.status = 206;
        a.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", range.first, range.last, size));
    }
    a.content_type = "video/mp4";
    a.file = std::move(fd);
    a.offset = range.first;
    a.length = size == 0 ? 0 : range.last - range.first + 1;
    return a;
}

std::optional<std::string> stream_recording(framework::App& app, const std::filesystem::path& canonical,
                                            const std::string& caller_label) {
    auto streams = app.state().try_get<RecordingStreams>();
    auto server = app.platform().file_server;
    if (!streams || !server) return std::nullopt;
    if (caller_label != kVideoPreviewLabel || !streams->preview_open()) return std::nullopt;
    std::string error;
    auto address = streams->share(canonical, error);
    std::optional<std::uint16_t> port;
    if (address) {
        std::weak_ptr<RecordingStreams> weak = streams;
        port = server->start(
            [weak](const platform::FileServerRequest& r) {
                auto s = weak.lock();
                return s ? s->answer(r) : platform::FileServerAnswer{};
            },
            error);
    }
    if (!address || !port) {
        streams->withdraw();
        log::warn(kRecordingLog, fmt::format("[Recording] the preview cannot stream the recording: {}", error));
        return std::nullopt;
    }
    return fmt::format("http://127.0.0.1:{}{}", *port, *address);
}

std::uint64_t recording_preview_opened(framework::App& app) {
    auto streams = app.state().try_get<RecordingStreams>();
    return streams ? streams->next_preview() : 0;
}

void close_recording_stream(framework::App& app, std::uint64_t preview) {
    auto streams = app.state().try_get<RecordingStreams>();
    if (!streams || !streams->withdraw_for_preview(preview)) return;
    if (auto server = app.platform().file_server) server->stop();
}

}  // namespace nimbrel::capture
